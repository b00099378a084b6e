#pragma once
// Work handed to the INDI event loop from other threads: queued under a lock, and the loop
// woken through a pipe that it watches, so that it runs the work between its own events.

#include <deque>
#include <functional>
#include <mutex>

namespace ccdlink::indi {

class LoopQueue {
 public:
  /// Makes the pipe and has INDI's event loop watch it.
  LoopQueue();
  ~LoopQueue();
  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;

  /// Queues fn, from any thread; the event loop runs it, in the order posted.
  void Post(std::function<void()> fn);

 private:
  static void Readable(int fd, void* self);
  void RunQueued();

  int read_ = -1;
  int write_ = -1;
  int callback_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace ccdlink::indi
