// POSIX systems other than Linux (which has linux/Processors.cpp) have no common call for the
// processors a thread may run on: the machine's count stands for them.

#include "platform/Processors.h"

namespace ccdlink::platform {

int UsableProcessors() { return MachineProcessors(); }

}  // namespace ccdlink::platform
