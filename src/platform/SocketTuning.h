#pragma once
// What the TCP sockets set up differently on each platform: dead-peer detection, quick restart
// of a listening port, the readiness a connection is watched for, and the texts of errors. One implementation per
// platform (posix/SocketTuning.cpp, windows/SocketTuning.cpp); TcpSocket.cpp is the same on all.

#include <asio.hpp>

#include <cstddef>
#include <string>

namespace ccdlink::platform {

/// Dead-peer detection on every data connection: keepalive probes begin after kKeepIdle of
/// silence and kKeepCount probes kKeepInterval apart go unanswered (20 + 4 x 5 = 40 s); data
/// sent and not acknowledged for kUserTimeout ends the connection as well. A peer that is
/// merely slow, or a server busy in a long driver call, still acknowledges at the TCP level and
/// is never cut off.
inline constexpr int kKeepIdleSeconds = 20;
inline constexpr int kKeepIntervalSeconds = 5;
inline constexpr int kKeepCount = 4;
inline constexpr int kUserTimeoutMilliseconds = 40'000;

/// A socket option of the TCP level with an int value, for the options Asio does not name.
template <int Name>
class TcpIntOption {
 public:
  explicit TcpIntOption(int v) : value_(v) {}
  template <class Protocol>
  int level(const Protocol&) const {
    return IPPROTO_TCP;
  }
  template <class Protocol>
  int name(const Protocol&) const {
    return Name;
  }
  template <class Protocol>
  const int* data(const Protocol&) const {
    return &value_;
  }
  template <class Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof(value_);
  }

 private:
  int value_;
};

/// Turns on keepalive with the timings above, as far as the system offers them; a failure
/// leaves the connection as it is.
void DetectDeadPeers(asio::ip::tcp::socket& s);

/// Sends the acknowledgement of what has been received now, where the system would delay it
/// (TCP_QUICKACK on Linux); elsewhere nothing.
void AcknowledgeNow(asio::ip::tcp::socket& s);

/// Lets a restarted server listen at once on a port whose earlier connections are still in
/// TIME_WAIT, where the system needs to be asked for it. A failure is left in `ec`.
void AllowQuickRestart(asio::ip::tcp::acceptor& a, asio::error_code& ec);

/// Called once a connection has been opened, before any operation on it is outstanding: where
/// the wait for the connection to complete leaves the socket watched for room to write, for its
/// whole life, it is watched for reads only from here on (until a write has to wait for room
/// again), so that the peer's acknowledgements do not wake the pump's wait for nothing.
asio::error_code WatchReadsOnly(asio::ip::tcp::socket& s);

/// The text of a socket layer's error in the system's words: on Windows the system's message
/// (Asio gives none where the system's lookup in its own language fails, as under Wine).
std::string ErrorText(const asio::error_code& ec);

}  // namespace ccdlink::platform
