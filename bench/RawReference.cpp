#include "RawReference.h"

#include "ccdlink/ReturnCodes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ccdlink::bench {
namespace {

// Frame layout, as the library puts it on the wire.
constexpr int32_t kHead = 24;
constexpr int32_t kTail = 2;
constexpr int16_t kGetAcquiredData = 4;
constexpr int16_t kGetStatus = 12;
constexpr int16_t kSendAcquiredData = 21;
constexpr int32_t kPiece = 1024;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

/// Writes header and trailer of a frame of `dataSize` payload bytes around the payload already
/// in place at offset 24. Returns the frame length.
int32_t Frame(uint8_t* f, int16_t command, int32_t errorReturn, int32_t dataSize) {
  std::memset(f, 0, kHead);
  f[0] = 0xAA;
  Put32(f + 4, kHead + dataSize + kTail);
  f[8] = 0xAB;
  std::memcpy(f + 10, &command, 2);
  Put32(f + 12, errorReturn);
  Put32(f + 16, dataSize);
  f[20] = 0xAC;
  f[21] = 0xAD;
  f[kHead + dataSize] = 0xAE;
  f[kHead + dataSize + 1] = 0xAF;
  return kHead + dataSize + kTail;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void Tune(int fd, RawMode mode) {
  int one = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) Fail("TCP_NODELAY");
  if (mode == RawMode::Spinning && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) Fail("O_NONBLOCK");
}

/// Receives one whole frame into `buf`. Returns its length, or 0 when the peer has closed.
int32_t ReceiveFrame(int fd, std::vector<uint8_t>& buf) {
  int32_t have = 0;
  int32_t want = kHead;
  while (have < want) {
    const ssize_t got = ::recv(fd, buf.data() + have, buf.size() - have, 0);
    if (got > 0) {
      have += static_cast<int32_t>(got);
      if (have >= kHead) want = Get32(buf.data() + 4);
      if (want > static_cast<int32_t>(buf.size())) throw std::runtime_error("frame too large");
    } else if (got == 0) {
      return 0;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail("recv");
    }
  }
  return have;
}

/// Sends a whole frame with one write (more only when the kernel takes part of it).
void SendFrame(int fd, const uint8_t* f, int32_t length) {
  int32_t sent = 0;
  while (sent < length) {
    const ssize_t put = ::send(fd, f + sent, length - sent, MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<int32_t>(put);
    } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail("send");
    }
  }
}

/// One exchange from the client's side: sends `frame`, receives the reply into `reply`.
void Exchange(int fd, std::vector<uint8_t>& frame, int32_t length, std::vector<uint8_t>& reply) {
  SendFrame(fd, frame.data(), length);
  if (ReceiveFrame(fd, reply) != length) throw std::runtime_error("reference server closed");
}

/// A connected pair: a server thread that answers every request until the client closes, and
/// the client's end of the connection.
class Pair {
 public:
  Pair(RawMode mode, std::vector<int32_t> store) : store_(std::move(store)) {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    if (listener.get() < 0) Fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("bind");
    if (::listen(listener.get(), 1) != 0) Fail("listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    client_ = Fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (::connect(client_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
    Fd served(::accept(listener.get(), nullptr, nullptr));
    if (served.get() < 0) Fail("accept");
    Tune(client_.get(), mode);
    Tune(served.get(), mode);
    server_ = std::thread([this, fd = std::move(served)]() mutable { Serve(fd.get()); });
    // A few untimed exchanges, so that the measurement starts with both threads running.
    std::vector<uint8_t> frame(64), reply(64);
    for (int i = 0; i < 8; ++i) Exchange(client_.get(), frame, Frame(frame.data(), kGetStatus, 0, 4), reply);
  }

  ~Pair() {
    ::shutdown(client_.get(), SHUT_WR);
    server_.join();
  }

  int client() const { return client_.get(); }
  pthread_t serverThread() { return server_.native_handle(); }

 private:
  void Serve(int fd) {
    std::vector<uint8_t> in(kHead + 8 + 4 * kPiece + kTail);
    std::vector<uint8_t> out(in.size());
    try {
      while (ReceiveFrame(fd, in) > 0) {
        int16_t command;
        std::memcpy(&command, in.data() + 10, 2);
        const int32_t size = Get32(in.data() + 16);
        std::memset(out.data() + kHead, 0, size);
        if (command == kSendAcquiredData) {
          const int32_t first = Get32(in.data() + kHead);
          const int32_t n = Get32(in.data() + kHead + 4);
          std::memcpy(out.data() + kHead + 8, store_.data() + (first - 1), 4 * static_cast<size_t>(n));
        }
        SendFrame(fd, out.data(), Frame(out.data(), command, ReturnCode::Success, size));
      }
    } catch (const std::exception&) {
      // The client sees the failure as a connection that stops answering.
    }
  }

  std::vector<int32_t> store_;
  Fd client_;
  std::thread server_;
};

}  // namespace

const char* RawModeName(RawMode mode) {
  switch (mode) {
    case RawMode::Blocking:
      return "blocking reference";
    case RawMode::Spinning:
      return "spinning reference";
  }
  return "?";
}

ExchangeRun RawScalarExchanges(RawMode mode, int64_t count) {
  Pair pair(mode, {});
  std::vector<uint8_t> frame(64), reply(64);
  ExchangeRun run;
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(pair.serverThread()), t0 = Now();
  for (int64_t i = 0; i < count; ++i) {
    std::memset(frame.data() + kHead, 0, 4);
    const int32_t length = Frame(frame.data(), kGetStatus, 0, 4);
    Exchange(pair.client(), frame, length, reply);
  }
  run.seconds = Now() - t0;
  run.clientCpu = ThreadCpu() - cpu0;
  run.serverCpu = ThreadCpu(pair.serverThread()) - server0;
  run.exchanges = count;
  return run;
}

ExchangeRun RawDownload(RawMode mode, int32_t values) {
  std::vector<int32_t> store(static_cast<size_t>(values));
  for (int32_t i = 0; i < values; ++i) store[static_cast<size_t>(i)] = i * 7 + 3;
  Pair pair(mode, std::move(store));
  std::vector<int32_t> image(static_cast<size_t>(values));
  std::vector<uint8_t> frame(kHead + 8 + 4 * kPiece + kTail), reply(frame.size());
  ExchangeRun run;
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(pair.serverThread()), t0 = Now();
  std::memset(frame.data() + kHead, 0, 4);
  Exchange(pair.client(), frame, Frame(frame.data(), kGetAcquiredData, 0, 4), reply);
  run.exchanges = 1;
  for (int32_t first = 1; first <= values; first += kPiece) {
    const int32_t n = std::min(kPiece, values - first + 1);
    std::memset(frame.data() + kHead, 0, 8 + 4 * static_cast<size_t>(n));
    Put32(frame.data() + kHead, first);
    Put32(frame.data() + kHead + 4, n);
    Exchange(pair.client(), frame, Frame(frame.data(), kSendAcquiredData, 0, 8 + 4 * n), reply);
    std::memcpy(image.data() + (first - 1), reply.data() + kHead + 8, 4 * static_cast<size_t>(n));
    ++run.exchanges;
  }
  run.seconds = Now() - t0;
  run.clientCpu = ThreadCpu() - cpu0;
  run.serverCpu = ThreadCpu(pair.serverThread()) - server0;
  if (values > 0 && image[static_cast<size_t>(values) - 1] != (values - 1) * 7 + 3) {
    throw std::runtime_error("reference download delivered wrong values");
  }
  return run;
}

}  // namespace ccdlink::bench
