#pragma once
// Keeps a flood of connections from filling the log: the first event from an address is told
// at once, later ones are counted and told at most once a minute per address.

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ccdlink::tools {

class FloodLog {
 public:
  using Clock = std::chrono::steady_clock;

  /// Counted events of one address, told together.
  struct Count {
    std::string address;
    uint64_t events = 0;
    double seconds = 0;  ///< since the address's last line
  };

  /// At most `addresses` addresses are kept apart; events from further addresses are counted
  /// together under kOtherAddresses until entries expire.
  explicit FloodLog(Clock::duration interval = std::chrono::minutes(1), std::size_t addresses = 1024);

  /// Notes one event from the address; true when it is to be told at once, as the first from it
  /// (or the first after a quiet interval).
  bool Note(const std::string& address, Clock::time_point now);

  /// The counts due at `now`: those whose address's last line is an interval old. With `all`,
  /// every count not yet told (when serving ends).
  std::vector<Count> Due(Clock::time_point now, bool all = false);

  static constexpr const char* kOtherAddresses = "other addresses";

 private:
  struct Entry {
    Clock::time_point told;
    uint64_t untold = 0;
  };
  Clock::duration interval_;
  std::size_t addresses_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point nextDue_ = Clock::time_point::max();
};

}  // namespace ccdlink::tools
