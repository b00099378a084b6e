#pragma once
// The processors a part of the benchmark runs on: a set of the processors this process may use,
// given to the calling thread for as long as a row lives (threads started meanwhile inherit
// it), and optionally a loop that keeps one of them busy.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace ccdlink::bench {

struct RowSetting {
  std::string name;
  int cpus = 0;       ///< processors to run on, the first ones this process may use; 0: all
  bool busy = false;  ///< a busy loop on the last of them
};

/// The rows: free cores, the first two, the first two with one kept busy, the first alone.
/// Rows that need more processors than this process may use are left out.
std::vector<RowSetting> StandardRows();

class ProcessorRow {
 public:
  explicit ProcessorRow(const RowSetting& setting);
  ~ProcessorRow();
  ProcessorRow(const ProcessorRow&) = delete;
  ProcessorRow& operator=(const ProcessorRow&) = delete;

 private:
  cpu_set_t saved_;
  std::atomic<bool> stop_{false};
  std::thread busy_;
};

}  // namespace ccdlink::bench
