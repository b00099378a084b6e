#pragma once
// Timing, CPU-time and statistics helpers shared by the benchmark's parts.

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ccdlink::bench {

/// Seconds on the monotonic clock.
inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// CPU time, in seconds, that the calling thread has used.
inline double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// CPU time, in seconds, that another thread of this process has used.
inline double ThreadCpu(pthread_t thread) {
  clockid_t id{};
  if (pthread_getcpuclockid(thread, &id) != 0) return 0.0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// One timed run of a number of request/reply exchanges.
struct ExchangeRun {
  double seconds = 0;     ///< wall time of the measured stretch
  double clientCpu = 0;   ///< CPU seconds of the client thread in that stretch
  double serverCpu = 0;   ///< CPU seconds of the server thread in that stretch
  int64_t exchanges = 0;  ///< request/reply pairs in that stretch
  double aside = 0;       ///< seconds of the camera's own work, left out of `seconds`
};

/// Median, smallest and largest of a set of figures.
struct Summary {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Summary Summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.min = values.front();
  s.max = values.back();
  return s;
}

}  // namespace ccdlink::bench
