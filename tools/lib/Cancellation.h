#pragma once
// A request to stop, made by the user (Ctrl-C) and looked at by every long wait.

#include <atomic>
#include <stdexcept>

namespace ccdlink::tools {

/// Set from a signal handler, read by the waits it is handed to.
class Cancellation {
 public:
  /// Safe to call from a signal handler.
  void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool Requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
};

/// Thrown when a wait is ended by the user.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

}  // namespace ccdlink::tools
