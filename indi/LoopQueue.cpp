/*
 * Post writes a wake-up byte only when it finds the queue empty, and RunQueued takes the whole
 * queue at once, so one callback can serve many posts.
 */
#include "LoopQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <libindi/indidevapi.h>

namespace ccdlink::indi {

LoopQueue::LoopQueue() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("cannot make the event loop's pipe: ") + std::strerror(errno));
  }
  read_ = ends[0];
  write_ = ends[1];
  callback_ = IEAddCallback(read_, &LoopQueue::Readable, this);
}

LoopQueue::~LoopQueue() {
  // Removed before the pipe closes, so the loop never watches a closed descriptor.
  if (callback_ >= 0) IERmCallback(callback_);
  ::close(read_);
  ::close(write_);
}

void LoopQueue::Post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = queue_.empty();
    queue_.push_back(std::move(fn));
  }
  // One byte wakes the loop for everything queued until it runs; a full pipe has woken it
  // already.
  if (wake) {
    const char byte = 1;
    while (::write(write_, &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

void LoopQueue::Readable(int, void* self) { static_cast<LoopQueue*>(self)->RunQueued(); }

void LoopQueue::RunQueued() {
  char bytes[64];
  // Drained before the swap: drained after it, the byte of newly queued work could be lost, and
  // later posts, finding the queue non-empty, would not wake the loop.
  while (::read(read_, bytes, sizeof bytes) > 0) {
  }
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(queue_);
  }
  for (auto& fn : work) fn();
}

}  // namespace ccdlink::indi
