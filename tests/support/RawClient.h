#pragma once
// Test helpers whose workings differ between POSIX systems and Windows: a plain TCP client that
// puts raw bytes on the wire, and what the process holds (descriptors or handles, CPU time).

#include <asio.hpp>

#include <cstdint>
#include <vector>

namespace ccdlink::test {

/// A blocking TCP client of the test itself, connected to a loopback port.
class RawClient {
 public:
  explicit RawClient(int16_t port);
  bool Connected() const { return connected_; }
  /// Sends all the bytes (a test failure if it cannot).
  void Send(const std::vector<uint8_t>& bytes);
  /// Reads exactly n bytes, waiting up to waitMs for each piece; fewer if they do not come.
  std::vector<uint8_t> Read(std::size_t n, int waitMs = 2000);
  /// Waits (up to 2 s) until the peer's system has acknowledged every byte sent, that is, until
  /// they all lie in its receive queue. Where the system cannot tell (Windows), loopback has
  /// delivered them once a short pause is over.
  bool AwaitAcknowledged();
  /// True when the peer closes the connection (within 2 s), rather than sending.
  bool ClosedByPeer();

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  bool connected_ = false;
};

/// File descriptors (Windows: handles) that the process holds open.
int OpenHandles();

/// Processor time that the calling thread has used, user and system. A thread's own, since the
/// process may hold threads of the system's (Wine runs some), busy whatever the test does.
double ThreadCpuSeconds();

}  // namespace ccdlink::test
