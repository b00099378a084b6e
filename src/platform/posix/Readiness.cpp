// The pump's wait on POSIX systems: poll over the sockets and the read end of a pipe that the
// waker writes to.

#include "platform/Readiness.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ccdlink::platform {
namespace {

void NonBlockingCloseOnExec(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

Waker::Waker() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  NonBlockingCloseOnExec(fds[0]);
  NonBlockingCloseOnExec(fds[1]);
  read_ = fds[0];
  write_ = fds[1];
}

Waker::~Waker() {
  ::close(read_);
  ::close(write_);
}

void Waker::Wake() {
  const char byte = 1;
  // A full pipe holds wake-ups enough.
  [[maybe_unused]] const auto written = ::write(write_, &byte, 1);
}

void Waker::Drain() {
  char bytes[64];
  while (::read(read_, bytes, sizeof bytes) > 0) {
  }
}

std::size_t WaitForReadiness(std::vector<ReadyEntry>& entries, Waker& waker, std::chrono::milliseconds timeout) {
  // Kept between calls: the wait runs once per pass.
  thread_local std::vector<pollfd> fds;
  fds.resize(entries.size() + 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ReadyEntry& e = entries[i];
    fds[i] = pollfd{e.socket, static_cast<short>((e.wantRead ? POLLIN : 0) | (e.wantWrite ? POLLOUT : 0)), 0};
  }
  fds.back() = pollfd{waker.read_, POLLIN, 0};
  const int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(timeout.count()));
  std::size_t ready = 0;
  if (n <= 0) {
    for (ReadyEntry& e : entries) e.readable = e.writable = false;
    return 0;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ReadyEntry& e = entries[i];
    const short r = fds[i].revents;
    const bool failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    e.readable = e.wantRead && ((r & POLLIN) != 0 || failed);
    e.writable = e.wantWrite && ((r & POLLOUT) != 0 || failed);
    if (e.readable || e.writable) ++ready;
  }
  if (fds.back().revents != 0) waker.Drain();
  return ready;
}

}  // namespace ccdlink::platform
