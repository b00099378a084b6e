// The processors of the thread's affinity mask on Linux.

#include <sched.h>

#include <algorithm>

#include "platform/Processors.h"

namespace ccdlink::platform {

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return MachineProcessors();
}

}  // namespace ccdlink::platform
