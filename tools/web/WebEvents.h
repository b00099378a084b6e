#pragma once
// The events that every open page receives: one numbered list, kept short, that each viewer
// reads at its own pace. A viewer that falls behind the list is given the whole state again
// instead of what it missed, so a slow browser never holds up the camera or the others.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ccdlink::tools {

class EventHub {
 public:
  /// Keeps the last `keep` events for viewers that are behind.
  explicit EventHub(std::size_t keep = 512) : keep_(keep) {}

  /// Adds an event (a name and its JSON data) and wakes every waiting viewer; returns its number.
  uint64_t Publish(const std::string& name, const std::string& json);

  /// The number of the last event published (0 before the first).
  uint64_t Last() const;

  struct Batch {
    std::vector<std::string> messages;  ///< whole Server-Sent Events ("id: N\nevent: ...\ndata: ...\n\n")
    uint64_t last = 0;                  ///< the number of the last one in messages, or `after`
    bool missed = false;                ///< events after `after` are no longer kept
    bool closed = false;                ///< the hub is closing: the viewer should end
  };
  /// The events after number `after`, waiting up to `timeout` for one if there is none yet.
  Batch Wait(uint64_t after, std::chrono::milliseconds timeout);

  /// Wakes every viewer for good; Wait returns closed from now on.
  void Close();

  /// Called (on the publishing thread, without the hub's lock) after every event and at the
  /// close, for viewers that do not wait in Wait; an empty function stops the calls. Returns
  /// once no call of the previous one runs.
  void Listen(std::function<void()> wake);

  /// One Server-Sent Event: "event: NAME\ndata: JSON\n\n" (JSON on one line).
  static std::string Message(const std::string& name, const std::string& json);

 private:
  void Notify();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> events_;
  uint64_t last_ = 0;
  std::size_t keep_;
  bool closed_ = false;
  std::mutex listenMutex_;  ///< held while the listener runs, so that Listen can replace it
  std::function<void()> wake_;
};

}  // namespace ccdlink::tools
