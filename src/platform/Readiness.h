#pragma once
// The pump's own wait for socket readiness: which sockets can be read or written without
// waiting, and a wake-up that other threads can give. One implementation per platform
// (posix/Readiness.cpp with poll and a pipe, windows/Readiness.cpp with WSAPoll and a loopback
// datagram socket); AsioPump.cpp is the same on all.

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <vector>

namespace ccdlink::platform {

/// A socket as the system knows it (a descriptor, or a SOCKET on Windows).
using NativeSocket = asio::detail::socket_type;

/// One socket and what is awaited of it; `readable` and `writable` are the answer (both also
/// when the socket has failed or its peer has gone, so that the next operation finds out).
struct ReadyEntry {
  NativeSocket socket;
  /// The owner's, to tell its entries apart; the wait does not read it.
  int role = 0;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;
  bool writable = false;
};

/// Ends a wait of WaitForReadiness from any thread.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  /// Ends the wait under way, or the next one if none is.
  void Wake();

 private:
  friend std::size_t WaitForReadiness(std::vector<ReadyEntry>&, Waker&, std::chrono::milliseconds);
  /// Takes the wake-ups given so far.
  void Drain();
  NativeSocket read_;
  NativeSocket write_;
};

/// Waits up to `timeout` (zero: not at all) until an entry is ready or the waker is woken, and
/// fills in the answers. Returns the number of entries that are ready; a wake-up counts none.
/// An interrupted wait returns as one that timed out.
std::size_t WaitForReadiness(std::vector<ReadyEntry>& entries, Waker& waker, std::chrono::milliseconds timeout);

}  // namespace ccdlink::platform
