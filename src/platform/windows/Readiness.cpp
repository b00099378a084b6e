// The pump's wait on Windows: WSAPoll over the sockets and a loopback datagram socket, connected
// to itself, that the waker sends a byte to (WSAPoll waits for sockets only).

#include "platform/Readiness.h"

#include <system_error>

namespace ccdlink::platform {
namespace {

// Reads the thread's last Winsock error, so it must directly follow the failed call, before
// another Winsock call can replace the code.
[[noreturn]] void Fail(const char* what) { throw std::system_error(::WSAGetLastError(), std::system_category(), what); }

}  // namespace

Waker::Waker() {
  // Asio's headers have started Winsock for this process.
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) Fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  u_long nonBlocking = 1;
  // The order matters: bind with port 0 lets the system pick a free port, getsockname writes that
  // port into addr, and connect then aims the socket at its own address.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    // Saved first, because closesocket can overwrite the last error.
    const int error = ::WSAGetLastError();
    ::closesocket(s);
    throw std::system_error(error, std::system_category(), "wake-up socket");
  }
  // Both fields hold the same socket, so the destructor closes just one of them.
  read_ = s;
  write_ = s;
}

Waker::~Waker() { ::closesocket(read_); }

void Waker::Wake() {
  const char byte = 1;
  ::send(write_, &byte, 1, 0);
}

void Waker::Drain() {
  char bytes[64];
  // Each recv takes one datagram; the loop ends because the non-blocking socket returns an error
  // once its queue is empty.
  while (::recv(read_, bytes, sizeof bytes, 0) > 0) {
  }
}

std::size_t WaitForReadiness(std::vector<ReadyEntry>& entries, Waker& waker, std::chrono::milliseconds timeout) {
  thread_local std::vector<WSAPOLLFD> fds;
  // The extra last slot is the waker's, so fds[i] matches entries[i].
  fds.resize(entries.size() + 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ReadyEntry& e = entries[i];
    fds[i] = WSAPOLLFD{e.socket, static_cast<SHORT>((e.wantRead ? POLLRDNORM : 0) | (e.wantWrite ? POLLWRNORM : 0)), 0};
  }
  fds.back() = WSAPOLLFD{waker.read_, POLLRDNORM, 0};
  const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(timeout.count()));
  std::size_t ready = 0;
  if (n <= 0) {
    for (ReadyEntry& e : entries) e.readable = e.writable = false;
    return 0;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ReadyEntry& e = entries[i];
    const SHORT r = fds[i].revents;
    // A failure counts as readiness in the wanted directions: POLLHUP with only wantRead set gives
    // readable true, writable false.
    const bool failed = (r & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    e.readable = e.wantRead && ((r & POLLRDNORM) != 0 || failed);
    e.writable = e.wantWrite && ((r & POLLWRNORM) != 0 || failed);
    if (e.readable || e.writable) ++ready;
  }
  // The waker is not counted, so a wake-up alone returns 0, as a timeout does.
  if (fds.back().revents != 0) waker.Drain();
  return ready;
}

}  // namespace ccdlink::platform
