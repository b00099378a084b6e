#pragma once
// A request to stop, made by the user (Ctrl-C) and looked at by every long wait.

#include <atomic>
#include <stdexcept>

namespace ccdlink::tools {

/// Counted requests to stop, made from a signal handler and read by the waits it is handed to.
/// Work that must not be cut short by a single Ctrl-C (a download, the files being written)
/// runs as a finishing stretch: there the first request only brings up the stretch's notice,
/// and the second one stops it.
class Cancellation {
 public:
  /// Counts one request; safe in a signal handler. Returns the notice to show for it (the first
  /// request within a finishing stretch), or nullptr.
  const char* Request() noexcept {
    const int n = requests_.fetch_add(1, std::memory_order_relaxed) + 1;
    const char* notice = notice_.load(std::memory_order_relaxed);
    return notice != nullptr && n + 1 == stopAt_.load(std::memory_order_relaxed) ? notice : nullptr;
  }
  /// True once the work under way should stop.
  bool Requested() const noexcept {
    return requests_.load(std::memory_order_relaxed) >= stopAt_.load(std::memory_order_relaxed);
  }
  /// True once any request has been made, even one that only brought up a notice.
  bool AnyRequest() const noexcept { return requests_.load(std::memory_order_relaxed) > 0; }

  /// Starts a finishing stretch, or changes the notice of the one under way. A stretch started
  /// after a request that already stops keeps stopping.
  void Finishing(const char* notice) noexcept {
    const int n = requests_.load(std::memory_order_relaxed);
    if (notice_.load(std::memory_order_relaxed) == nullptr && n < stopAt_.load(std::memory_order_relaxed)) {
      stopAt_.store(n + 2, std::memory_order_relaxed);
    }
    notice_.store(notice, std::memory_order_relaxed);
  }
  /// Ends the finishing stretch: a request made during it now stops the work.
  void EndFinishing() noexcept {
    notice_.store(nullptr, std::memory_order_relaxed);
    stopAt_.store(1, std::memory_order_relaxed);
  }

 private:
  std::atomic<int> requests_{0};
  std::atomic<int> stopAt_{1};
  std::atomic<const char*> notice_{nullptr};
  static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
                "a signal handler uses them");
};

/// Thrown when a wait is ended by the user.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

}  // namespace ccdlink::tools
