/*
 * Gives tests a bare TCP connection and two process gauges. The client runs its own io_context by
 * hand: Read and ClosedByPeer each start one asynchronous read, run the loop for a limited time,
 * and cancel the read if nothing came. Send and AwaitAcknowledged work on the same socket
 * directly. The constructor does not throw on a refused connection, so callers check Connected
 * first.
 */
#include "support/RawClient.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <time.h>
#endif

#include <chrono>
#include <filesystem>
#include <thread>

namespace ccdlink::test {

using asio::ip::tcp;

RawClient::RawClient(int16_t port) {
  asio::error_code ec;
  // The cast undoes the sign of a port above 32767: -15536 becomes 50000 again.
  socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)), ec);
  connected_ = !ec;
}

void RawClient::Send(const std::vector<uint8_t>& bytes) {
  asio::error_code ec;
  const std::size_t sent = asio::write(socket_, asio::buffer(bytes), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(sent, bytes.size());
}

std::vector<uint8_t> RawClient::Read(std::size_t n, int waitMs) {
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  while (out.size() < n) {
    // One read at a time, bounded by running the loop for the wait at most.
    bool done = false;
    std::size_t got = 0;
    asio::error_code error;
    // Capped at what is still wanted, so surplus bytes stay in the socket for the next Read. For n
    // = 70000 the first read takes at most 65536 bytes.
    socket_.async_read_some(asio::buffer(buffer, std::min(sizeof buffer, n - out.size())),
                            [&](const asio::error_code& ec, std::size_t k) {
                              done = true;
                              error = ec;
                              got = k;
                            });
    // The loop counts as stopped once it has run out of work, and would return at once without a
    // restart.
    io_.restart();
    io_.run_for(std::chrono::milliseconds(waitMs));
    if (!done) {
      asio::error_code ignored;
      // The handler refers to locals of this pass, so the cancelled read must complete here,
      // before they go out of scope.
      socket_.cancel(ignored);
      io_.restart();
      io_.run();
      break;
    }
    if (error || got == 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

bool RawClient::AwaitAcknowledged() {
#ifdef _WIN32
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
#else
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    int unacknowledged = -1;
    // TIOCOUTQ gives the bytes still in the send queue, which TCP keeps there until they are
    // acknowledged.
    if (::ioctl(socket_.native_handle(), TIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
#endif
}

bool RawClient::ClosedByPeer() {
  bool done = false;
  asio::error_code error;
  uint8_t byte = 0;
  // A byte that arrives is consumed, completes the read without error, and so gives false.
  socket_.async_read_some(asio::buffer(&byte, 1), [&](const asio::error_code& ec, std::size_t) {
    done = true;
    error = ec;
  });
  io_.restart();
  io_.run_for(std::chrono::seconds(2));
  if (!done) {
    asio::error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    io_.run();
    return false;
  }
  return error == asio::error::eof || error == asio::error::connection_reset;
}

#ifdef _WIN32

int OpenHandles() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

double ThreadCpuSeconds() {
  FILETIME creation{}, exit{}, kernel{}, user{};
  ::GetThreadTimes(::GetCurrentThread(), &creation, &exit, &kernel, &user);
  auto seconds = [](const FILETIME& f) {
    // FILETIME counts units of 100 ns in two 32-bit halves: 10,000,000 units make 1 second.
    return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
}

#else

int OpenHandles() {
  int n = 0;
  // The descriptor that the iteration itself opens is counted too, so compare two counts rather
  // than trust one.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

#endif

}  // namespace ccdlink::test
