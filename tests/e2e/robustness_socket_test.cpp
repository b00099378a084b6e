// Fault handling of the TCP sockets that changes nothing on the wire: dead-peer detection on
// every data connection, no SIGPIPE when a peer leaves in the middle of a frame, and descriptors
// above 1024.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ccdlink/Platform.h"
#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

struct Notes : SocketEvents {
  int connects = 0;
  int closes = 0;
  Bytes received;
  std::function<void(int16_t)> onAccept;
  void Accept(int16_t& id) override {
    if (onAccept) onAccept(id);
  }
  void Connect() override { ++connects; }
  void Close(int32_t, const std::string&) override { ++closes; }
  void Receive(std::span<const uint8_t> d) override { received.insert(received.end(), d.begin(), d.end()); }
};

bool PumpUntil(EventPump& pump, const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump.DoEvents();
  }
  return true;
}

int LocalPort(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof(a);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return -1;
}

int PeerPort(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof(a);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return -1;
}

/// The descriptor of this process whose TCP connection runs from local port to peer port.
int FindConnection(int local, int peer) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    if (LocalPort(fd) == local && PeerPort(fd) == peer) return fd;
  }
  return -1;
}

int TcpOption(int fd, int level, int name) {
  int v = -1;
  socklen_t n = sizeof(v);
  EXPECT_EQ(::getsockopt(fd, level, name, &v, &n), 0);
  return v;
}

/// A listening socket on a port of its own choosing, a served data socket that takes the first
/// connection, and a client data socket opened to it.
struct Pair : ::testing::Test {
  std::shared_ptr<EventPump> pump = CreateDefaultEventPump();
  std::shared_ptr<SocketComponent> listener = CreateTcpSocket(pump);
  std::shared_ptr<SocketComponent> served = CreateTcpSocket(pump);
  std::shared_ptr<SocketComponent> client = CreateTcpSocket(pump);
  Notes listenerNotes, servedNotes, clientNotes;
  int port = 0;
  bool accepted = false;

  void Open() {
    listener->SetEvents(&listenerNotes);
    served->SetEvents(&servedNotes);
    client->SetEvents(&clientNotes);
    listener->LocalPort(0);
    listener->Listen();
    port = listener->ListeningPort();
    listenerNotes.onAccept = [this](int16_t id) {
      if (!accepted) served->Accept(id);
      accepted = true;
    };
    client->RemoteDotAddr("127.0.0.1");
    client->RemotePort(static_cast<int16_t>(port));
    client->Open();
    ASSERT_TRUE(PumpUntil(*pump, [&] { return clientNotes.connects == 1 && accepted; }));
  }

  /// Descriptors of the client's and the served end: the client end is the one whose peer is
  /// the listening port, the served end the one whose peer port is the client's local port.
  std::pair<int, int> Descriptors() {
    int clientFd = -1;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(e.path().filename().string());
      if (PeerPort(fd) == port) clientFd = fd;
    }
    return {clientFd, clientFd < 0 ? -1 : FindConnection(port, LocalPort(clientFd))};
  }
};

TEST_F(Pair, BothEndsDetectAVanishedPeerWithinAMinute) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto [clientFd, servedFd] = Descriptors();
  ASSERT_GE(clientFd, 0);
  ASSERT_GE(servedFd, 0);
  for (int fd : {clientFd, servedFd}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(TcpOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = TcpOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = TcpOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = TcpOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    const int userTimeout = TcpOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
    EXPECT_EQ(idle, 20);
    EXPECT_EQ(interval, 5);
    EXPECT_EQ(count, 4);
    EXPECT_LE(idle + interval * count, 60);
    EXPECT_GT(userTimeout, 0);
    EXPECT_LE(userTimeout, 60'000);
    EXPECT_EQ(TcpOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  }
}

TEST_F(Pair, APeerThatLeavesInTheMiddleOfAFrameRaisesNoSigpipe) {
  // The default action of SIGPIPE ends the process: the test would die, not fail.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  ASSERT_NO_FATAL_FAILURE(Open());
  const Bytes frame = MakeFrame(4, 0, Bytes(4096 + 4, 0x5A));
  served->Send(std::span<const uint8_t>(frame.data(), 100));
  ASSERT_TRUE(PumpUntil(*pump, [&] { return clientNotes.received.size() == 100; }));
  client->Close();
  // The served end goes on sending the rest, and more frames, until the system reports the
  // connection gone; every failure arrives as an error or a Close notification.
  int errors = 0;
  for (int i = 0; i < 2000 && servedNotes.closes == 0; ++i) {
    try {
      served->Send(frame);
    } catch (const LinkError&) {
      ++errors;
    }
    pump->DoEvents();
  }
  EXPECT_TRUE(servedNotes.closes == 1 || errors > 0);
  std::signal(SIGPIPE, previous);
}

/// Raises the soft descriptor limit as needed and holds descriptors up to above 1024.
struct ManyDescriptors {
  std::vector<int> held;
  rlimit saved{};
  explicit ManyDescriptors(int upTo) {
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit raised = saved;
    const rlim_t want = static_cast<rlim_t>(upTo) + 64;
    if (raised.rlim_cur < want) raised.rlim_cur = std::min(want, raised.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &raised);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held.push_back(fd);
      if (fd >= upTo) break;
    }
  }
  ~ManyDescriptors() {
    for (int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
  }
  int Highest() const { return held.empty() ? -1 : held.back(); }
};

TEST_F(Pair, SocketsAboveDescriptor1024CarryFramesBothWays) {
  ManyDescriptors many(1100);
  ASSERT_GE(many.Highest(), 1100) << "the hard limit of descriptors is too low for this test";
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto [clientFd, servedFd] = Descriptors();
  EXPECT_GT(clientFd, 1024);
  EXPECT_GT(servedFd, 1024);
  // 1 MiB each way, in frames of one image piece.
  const Bytes frame = MakeFrame(21, 20002, Bytes(4104, 0x3C));
  const size_t frames = (1u << 20) / frame.size() + 1;
  size_t sentEach = 0;
  while (sentEach < frames) {
    try {
      client->Send(frame);
      served->Send(frame);
      ++sentEach;
    } catch (const LinkError& e) {
      ASSERT_EQ(e.Number(), kErrWouldBlock);
    }
    pump->DoEvents();
  }
  ASSERT_TRUE(PumpUntil(
      *pump,
      [&] {
        return servedNotes.received.size() == frames * frame.size() &&
               clientNotes.received.size() == frames * frame.size();
      },
      5000ms));
  for (size_t i = 0; i < frames; ++i) {
    ASSERT_TRUE(
        std::equal(frame.begin(), frame.end(), servedNotes.received.begin() + static_cast<long>(i * frame.size())));
    ASSERT_TRUE(
        std::equal(frame.begin(), frame.end(), clientNotes.received.begin() + static_cast<long>(i * frame.size())));
  }
  EXPECT_EQ(servedNotes.closes + clientNotes.closes, 0);
}

}  // namespace
}  // namespace ccdlink::test
