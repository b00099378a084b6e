// Socket set-up on POSIX systems. Each TCP option is set where the system's headers define it:
// the idle time is TCP_KEEPIDLE on Linux and the BSDs, TCP_KEEPALIVE on macOS.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "platform/SocketTuning.h"

namespace ccdlink::platform {

using asio::ip::tcp;

void DetectDeadPeers(tcp::socket& s) {
  asio::error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
#if defined(TCP_KEEPIDLE)
  s.set_option(TcpIntOption<TCP_KEEPIDLE>(kKeepIdleSeconds), ec);
#elif defined(TCP_KEEPALIVE)
  s.set_option(TcpIntOption<TCP_KEEPALIVE>(kKeepIdleSeconds), ec);
#endif
#if defined(TCP_KEEPINTVL)
  s.set_option(TcpIntOption<TCP_KEEPINTVL>(kKeepIntervalSeconds), ec);
#endif
#if defined(TCP_KEEPCNT)
  s.set_option(TcpIntOption<TCP_KEEPCNT>(kKeepCount), ec);
#endif
#if defined(TCP_USER_TIMEOUT)
  s.set_option(TcpIntOption<TCP_USER_TIMEOUT>(kUserTimeoutMilliseconds), ec);
#endif
}

void AcknowledgeNow(tcp::socket& s) {
#if defined(TCP_QUICKACK)
  asio::error_code ec;
  s.set_option(TcpIntOption<TCP_QUICKACK>(1), ec);
#else
  (void)s;
#endif
}

void AllowQuickRestart(tcp::acceptor& a, asio::error_code& ec) { a.set_option(tcp::acceptor::reuse_address(true), ec); }

// The reactor (epoll, kqueue) keeps a descriptor registered for what it was last waited for:
// after a connect, for room to write as well. Handing the descriptor to the socket anew
// registers it for reads alone.
asio::error_code WatchReadsOnly(tcp::socket& s) {
  asio::error_code ec;
  const auto protocol = s.local_endpoint(ec).protocol();
  if (ec) return ec;
  const auto fd = s.release(ec);
  if (ec) return ec;
  s.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

std::string ErrorText(const asio::error_code& ec) { return ec.message(); }

}  // namespace ccdlink::platform
