#pragma once
// How many processors the pump's thread may run on, which decides whether a wait may spin. One
// implementation per platform: linux/, windows/, and posix/ for the other POSIX systems.

#include <thread>

namespace ccdlink::platform {

/// Processors the calling thread may run on, at least 1.
int UsableProcessors();

/// The machine's processors, at least 1: for a system that does not say which of them a
/// thread may use.
inline int MachineProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace ccdlink::platform
