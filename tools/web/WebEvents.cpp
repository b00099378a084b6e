/*
 * Keeps a short numbered list of events that viewers read by position. Publish numbers and stores
 * an event, drops the oldest beyond keep_, then wakes both the threads blocked in Wait and the
 * listener set with Listen.
 */
#include "WebEvents.h"

namespace ccdlink::tools {

std::string EventHub::Message(const std::string& name, const std::string& json) {
  return "event: " + name + "\ndata: " + json + "\n\n";
}

uint64_t EventHub::Publish(const std::string& name, const std::string& json) {
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++last_;
    // The number lets a page that joins later skip what the state it was given already holds.
    events_.push_back("id: " + std::to_string(number) + "\n" + Message(name, json));
    if (events_.size() > keep_) events_.pop_front();
  }
  changed_.notify_all();
  Notify();
  return number;
}

uint64_t EventHub::Last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

EventHub::Batch EventHub::Wait(uint64_t after, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || last_ > after; });
  Batch b;
  b.last = after;
  b.closed = closed_;
  if (closed_ || last_ <= after) return b;
  // events_ holds the numbers last_ - size + 1 .. last_.
  const uint64_t first = last_ - events_.size() + 1;
  // With last_ at 600 and 512 events kept, first is 89: a viewer at 88 still gets 89 to 600, while
  // one at 87 has lost 88 and is told so.
  if (after + 1 < first) {
    b.missed = true;
    b.last = last_;
    return b;
  }
  for (uint64_t n = after + 1; n <= last_; ++n) b.messages.push_back(events_[n - first]);
  b.last = last_;
  return b;
}

void EventHub::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  Notify();
}

void EventHub::Listen(std::function<void()> wake) {
  std::lock_guard lock(listenMutex_);
  wake_ = std::move(wake);
}

void EventHub::Notify() {
  // wake_ runs under this lock, so it must not call Listen itself.
  std::lock_guard lock(listenMutex_);
  if (wake_) wake_();
}

}  // namespace ccdlink::tools
