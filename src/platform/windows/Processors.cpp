// The processors of the process's affinity mask on Windows.

#include <windows.h>

#include <algorithm>

#include "platform/Processors.h"

namespace ccdlink::platform {

int UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
    int n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return std::max(1, n);
  }
  return MachineProcessors();
}

}  // namespace ccdlink::platform
