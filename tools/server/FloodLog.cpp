/*
 * Note answers true for an event to tell at once or adds it to its address's count; Due, which has
 * to be called regularly, hands the counts over.
 */
#include "FloodLog.h"

namespace ccdlink::tools {

FloodLog::FloodLog(Clock::duration interval, std::size_t addresses) : interval_(interval), addresses_(addresses) {}

bool FloodLog::Note(const std::string& address, Clock::time_point now) {
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= addresses_) {
      // Make room with the entries that have nothing left to tell; else count with the rest.
      for (auto e = entries_.begin(); e != entries_.end();) {
        // An entry with an untold count stays, or its events would be lost.
        e = e->second.untold == 0 && now - e->second.told >= interval_ ? entries_.erase(e) : std::next(e);
      }
    }
    if (entries_.size() < addresses_) {
      entries_.emplace(address, Entry{now, 0});
      return true;
    }
    // This shared entry may take the map one past addresses_.
    const auto [other, inserted] = entries_.try_emplace(kOtherAddresses, Entry{now, 0});
    if (inserted) return true;
    it = other;
  }
  Entry& e = it->second;
  if (e.untold == 0 && now - e.told >= interval_) {
    // Quiet for an interval: told again as a first.
    e.told = now;
    return true;
  }
  ++e.untold;
  // Due skips its scan before nextDue_, so it must not be later than the earliest held count.
  if (e.told + interval_ < nextDue_) nextDue_ = e.told + interval_;
  return false;
}

std::vector<FloodLog::Count> FloodLog::Due(Clock::time_point now, bool all) {
  std::vector<Count> due;
  if (!all && now < nextDue_) return due;
  nextDue_ = Clock::time_point::max();
  for (auto& [address, e] : entries_) {
    if (e.untold == 0) continue;
    if (all || now - e.told >= interval_) {
      due.push_back({address, e.untold, std::chrono::duration<double>(now - e.told).count()});
      // With a 60 s interval, events at 0, 10 and 20 s give a count of 2 at 60 s, and the next
      // interval starts here.
      e.told = now;
      e.untold = 0;
    } else if (e.told + interval_ < nextDue_) {
      nextDue_ = e.told + interval_;
    }
  }
  return due;
}

}  // namespace ccdlink::tools
