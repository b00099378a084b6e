// Socket set-up on Windows.

#include "platform/SocketTuning.h"

// After Asio's headers, which bring the socket headers it needs.
#include <mstcpip.h>

#include "platform/windows/SystemMessage.h"

namespace ccdlink::platform {

using asio::ip::tcp;

// Idle time and interval in milliseconds through the socket's keepalive control. Where the
// count cannot be set (the system's headers lack TCP_KEEPCNT), the interval is chosen so that
// the probes still end at the same time.
// Winsock has no call that sends a delayed acknowledgement at once.
void AcknowledgeNow(tcp::socket&) {}

void DetectDeadPeers(tcp::socket& s) {
  asio::error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
#if defined(TCP_KEEPCNT)
  constexpr int intervalMs = kKeepIntervalSeconds * 1000;
#else
  // Windows then sends a fixed number of probes.
  constexpr int kWindowsKeepCount = 10;
  constexpr int intervalMs = kKeepCount * kKeepIntervalSeconds * 1000 / kWindowsKeepCount;
#endif
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = kKeepIdleSeconds * 1000;
  values.keepaliveinterval = intervalMs;
  DWORD returned = 0;
  ::WSAIoctl(s.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
#if defined(TCP_KEEPCNT)
  s.set_option(TcpIntOption<TCP_KEEPCNT>(kKeepCount), ec);
#endif
#if defined(TCP_MAXRT)
  s.set_option(TcpIntOption<TCP_MAXRT>(kUserTimeoutMilliseconds / 1000), ec);
#endif
#if defined(TCP_KEEPINTVL)
  s.set_option(TcpIntOption<TCP_KEEPINTVL>(kKeepIntervalSeconds), ec);
#endif
}

// Windows lets a port in TIME_WAIT be listened on again by default, and its address-reuse
// option would let a second program listen on a port that another listens on already: it is
// left off.
void AllowQuickRestart(tcp::acceptor&, asio::error_code&) {}

// I/O completion ports watch for nothing between operations: nothing to hand back.
asio::error_code WatchReadsOnly(tcp::socket&) { return {}; }

std::string ErrorText(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) {
    if (std::string text = SystemMessage(static_cast<unsigned long>(ec.value())); !text.empty()) return text;
  }
  return ec.message();
}

}  // namespace ccdlink::platform
