/*
 * Lists the processor settings that a benchmark is repeated under and applies one of them to the
 * calling thread for the lifetime of an object. Both halves number processors from the thread's
 * current affinity mask, so a row's printed name matches the set applied as long as the mask is
 * unchanged between them.
 */
#include "Rows.h"

#include <pthread.h>

#include <stdexcept>

namespace ccdlink::bench {
namespace {

/// The processors this process may use, in order.
std::vector<int> UsableCpus(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  }
  return cpus;
}

cpu_set_t CurrentSet() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
  return set;
}

}  // namespace

std::vector<RowSetting> StandardRows() {
  const std::vector<int> cpus = UsableCpus(CurrentSet());
  std::vector<RowSetting> rows;
  rows.push_back({"free cores (" + std::to_string(cpus.size()) + ")", 0, false});
  // With usable processors 2, 3 and 5 the pair is "taskset -c 2,3", and the busy variant loads 3.
  if (cpus.size() >= 2) {
    const std::string two = "taskset -c " + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
    rows.push_back({two, 2, false});
    rows.push_back({two + ", " + std::to_string(cpus[1]) + " busy", 2, true});
  }
  rows.push_back({"taskset -c " + std::to_string(cpus[0]), 1, false});
  return rows;
}

// The mask is saved before any change, and a row with cpus 0 returns with it untouched.
ProcessorRow::ProcessorRow(const RowSetting& setting) : saved_(CurrentSet()) {
  if (setting.cpus == 0) return;
  const std::vector<int> cpus = UsableCpus(saved_);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < setting.cpus && i < static_cast<int>(cpus.size()); ++i)
    CPU_SET(cpus[static_cast<size_t>(i)], &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
  if (!setting.busy) return;
  const int last = cpus[static_cast<size_t>(setting.cpus - 1)];
  // The new thread inherits the whole row's mask, so it narrows itself to the one processor it
  // must load.
  busy_ = std::thread([this, last] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    volatile unsigned long spins = 0;
    while (!stop_.load(std::memory_order_relaxed)) spins = spins + 1;
  });
}

ProcessorRow::~ProcessorRow() {
  // The flag must be set before the join, since the loop has no other exit.
  stop_ = true;
  if (busy_.joinable()) busy_.join();
  sched_setaffinity(0, sizeof saved_, &saved_);
}

}  // namespace ccdlink::bench
