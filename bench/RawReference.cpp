/*
 * Measures what plain loopback sockets cost for the library's traffic, as a reference to set the
 * library's own figures against. A Pair holds a client socket and a server thread that exchange
 * frames in the library's layout, either blocking or spinning and, if asked, through a delaying
 * relay; the scalar and download runs use it. RawStream sends an image in one unframed stream, and
 * MeasureWakeUp times how long a single byte takes to reach a waiting thread. Failures on the
 * measuring thread surface as exceptions, while the server threads end quietly.
 */
#include "RawReference.h"

#include "Relay.h"
#include "ccdlink/ReturnCodes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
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
// Values in a full piece. The largest frame is thus 24 + 8 + 4 * 1024 + 2 = 4130 bytes, where the
// 8 bytes hold the first index and the count.
constexpr int32_t kPiece = 1024;

// Reads errno, so it has to be called straight after the call that failed.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Copies bytes because a frame may start at an odd address in the receive buffer. The byte order
// is the machine's own, which both ends share.
void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

/// Writes header and trailer of a frame of `dataSize` payload bytes around the payload already
/// in place at offset 24. Returns the frame length.
int32_t Frame(uint8_t* f, int16_t command, int32_t errorReturn, int32_t dataSize) {
  // Clears the header alone, so a payload written beforehand survives. With dataSize 4 the length
  // field gets 24 + 4 + 2 = 30 and the trailer lands at offsets 28 and 29; the buffer must have
  // room for it.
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

// Owns one descriptor and closes it on destruction; -1 stands for none. It can be moved but not
// copied, so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    // The former descriptor passes to the source, whose destructor closes it.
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

/// A socket listening on a free loopback port, whose address is left in `addr`.
Fd LoopbackListener(sockaddr_in& addr) {
  // The caller passes `addr` zeroed: port 0 lets the kernel choose one, and getsockname then
  // writes the choice back.
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  if (listener.get() < 0) Fail("socket");
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("bind");
  if (::listen(listener.get(), 1) != 0) Fail("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return listener;
}

// TCP_NODELAY lets a small frame leave at once and not wait for earlier data to be acknowledged.
// In Spinning mode recv and send return immediately with EAGAIN, and the loops around them turn
// that into a busy wait.
void Tune(int fd, RawMode mode) {
  int one = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) Fail("TCP_NODELAY");
  if (mode == RawMode::Spinning && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) Fail("O_NONBLOCK");
}

/// The frames of one connection, read in as large pieces as the system gives: a piece may end
/// inside a frame or hold several, as when requests are sent ahead of their replies.
class FrameStream {
 public:
  explicit FrameStream(int fd) : fd_(fd), buffer_(256 * 1024) {}

  /// The next whole frame, valid until the next call; nullptr once the peer has closed.
  const uint8_t* Next() {
    for (;;) {
      const size_t have = end_ - begin_;
      if (have >= static_cast<size_t>(kHead)) {
        const auto want = static_cast<size_t>(Get32(buffer_.data() + begin_ + 4));
        if (want > buffer_.size()) throw std::runtime_error("frame too large");
        // Frames already in the buffer are handed out without a system call. The pointer goes into
        // buffer_, which a later call may move or overwrite.
        if (have >= want) {
          const uint8_t* frame = buffer_.data() + begin_;
          begin_ += want;
          return frame;
        }
        // Moves the data only when the rest of the frame would not fit behind it: with begin_ at
        // 260000, 2144 of the 262144 bytes are left, too few for a frame of 4130.
        if (buffer_.size() - begin_ < want) Compact();
      } else if (begin_ == end_) {
        // Nothing is pending, so reading restarts at the front without a copy.
        begin_ = end_ = 0;
      } else if (buffer_.size() - begin_ < static_cast<size_t>(kHead)) {
        Compact();
      }
      // The steps above leave room for at least one byte here. With a length of zero recv would
      // return 0, which reads as a closed peer.
      const ssize_t got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (got > 0) {
        end_ += static_cast<size_t>(got);
      } else if (got == 0) {
        // A peer that closes in the middle of a frame ends up here too, and the partial frame is
        // dropped.
        return nullptr;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Fail("recv");
      }
    }
  }

 private:
  void Compact() {
    // The two ranges may overlap, hence memmove.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }

  int fd_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

/// Sends a whole frame with one write (more only when the kernel takes part of it).
void SendFrame(int fd, const uint8_t* f, int32_t length) {
  int32_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error, where SIGPIPE would otherwise end
    // the process.
    const ssize_t put = ::send(fd, f + sent, length - sent, MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<int32_t>(put);
    } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Fail("send");
    }
  }
}

/// The next reply, which must be as long as its request.
const uint8_t* Reply(FrameStream& in, int32_t length) {
  const uint8_t* reply = in.Next();
  if (reply == nullptr || Get32(reply + 4) != length) throw std::runtime_error("reference server closed");
  return reply;
}

/// A connected pair: a server thread that answers every request until the client closes, and
/// the client's end of the connection, directly or through a delaying relay.
class Pair {
 public:
  Pair(RawMode mode, std::vector<int32_t> store, RawLink link) : store_(std::move(store)) {
    sockaddr_in addr{};
    Fd listener = LoopbackListener(addr);
    if (link.oneWay.count() > 0) {
      relay_ = std::make_unique<DelayRelay>(ntohs(addr.sin_port), link.oneWay);
      // The client now connects to the relay, and the accept below takes the relay's connection in
      // place of the client's.
      addr.sin_port = htons(static_cast<uint16_t>(relay_->Port()));
    }
    client_ = Fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (::connect(client_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
    Fd served(::accept(listener.get(), nullptr, nullptr));
    if (served.get() < 0) Fail("accept");
    // The sockets are tuned after connect and accept, since a non-blocking connect would return
    // before the connection stands.
    Tune(client_.get(), mode);
    Tune(served.get(), mode);
    in_ = std::make_unique<FrameStream>(client_.get());
    // The thread owns its end of the connection, which closes once Serve has returned; a client
    // still waiting for a reply then sees the end of the stream.
    server_ = std::thread([this, fd = std::move(served)]() mutable { Serve(fd.get()); });
    // A few untimed exchanges, so that the measurement starts with both threads running.
    std::vector<uint8_t> frame(64);
    for (int i = 0; i < 8; ++i) {
      const int32_t length = Frame(frame.data(), kGetStatus, 0, 4);
      SendFrame(client(), frame.data(), length);
      Reply(in(), length);
    }
  }

  // Shutting down the sending half makes the server's Next return nullptr, which ends Serve.
  // Without it the join would wait for a thread that is itself waiting for a request.
  ~Pair() {
    ::shutdown(client_.get(), SHUT_WR);
    server_.join();
  }

  int client() const { return client_.get(); }
  FrameStream& in() { return *in_; }
  pthread_t serverThread() { return server_.native_handle(); }

 private:
  void Serve(int fd) {
    FrameStream requests(fd);
    // Room for the largest frame, reused for each reply.
    std::vector<uint8_t> out(kHead + 8 + 4 * kPiece + kTail);
    try {
      while (const uint8_t* in = requests.Next()) {
        int16_t command;
        std::memcpy(&command, in + 10, 2);
        const int32_t size = Get32(in + 16);
        // A reply is as long as its request, so a download request already carries the full space
        // of the values it asks for.
        if (size < 0 || kHead + size + kTail > static_cast<int32_t>(out.size())) throw std::runtime_error("size");
        std::memset(out.data() + kHead, 0, size);
        if (command == kSendAcquiredData) {
          // Indexes count from 1 on the wire, so a first of 1025 reads from store_[1024]. The
          // values go behind the 8 bytes of index and count, which stay zero in the reply.
          const int32_t first = Get32(in + kHead);
          const int32_t n = Get32(in + kHead + 4);
          std::memcpy(out.data() + kHead + 8, store_.data() + (first - 1), 4 * static_cast<size_t>(n));
        }
        // Frame fills in the buffer and returns its length before SendFrame runs; out.data() is
        // the same pointer whichever argument is evaluated first.
        SendFrame(fd, out.data(), Frame(out.data(), command, ReturnCode::Success, size));
      }
    } catch (const std::exception&) {
      // The client sees the failure as a connection that stops answering.
    }
  }

  // Filled before the server thread starts and not changed afterwards, so the thread reads it
  // without a lock.
  std::vector<int32_t> store_;
  std::unique_ptr<DelayRelay> relay_;
  Fd client_;
  std::unique_ptr<FrameStream> in_;
  std::thread server_;
};

}  // namespace

const char* RawModeName(RawMode mode) {
  switch (mode) {
    case RawMode::Blocking: return "blocking reference";
    case RawMode::Spinning: return "spinning reference";
  }
  return "?";
}

ExchangeRun RawScalarExchanges(RawMode mode, int64_t count, double maxSeconds, RawLink link) {
  Pair pair(mode, {}, link);
  std::vector<uint8_t> frame(64);
  ExchangeRun run;
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(pair.serverThread()), t0 = Now();
  int64_t i = 0;
  // The time limit is looked at before every sixteenth exchange, starting with the first, so a
  // maxSeconds of 0 makes no exchange at all.
  for (; i < count && (i % 16 != 0 || Now() - t0 < maxSeconds); ++i) {
    std::memset(frame.data() + kHead, 0, 4);
    const int32_t length = Frame(frame.data(), kGetStatus, 0, 4);
    SendFrame(pair.client(), frame.data(), length);
    Reply(pair.in(), length);
  }
  run.seconds = Now() - t0;
  run.clientCpu = ThreadCpu() - cpu0;
  run.serverCpu = ThreadCpu(pair.serverThread()) - server0;
  run.exchanges = i;
  return run;
}

// Fetches the image in pieces while keeping up to `inFlight` requests ahead of their replies. For
// 2500 values there are 3523 / 1024 = 3 pieces of 1024, 1024 and 452 values, starting at indexes
// 1, 1025 and 2049, and 4 exchanges with the opening one.
ExchangeRun RawDownload(RawMode mode, int32_t values, int inFlight, RawLink link) {
  std::vector<int32_t> store(static_cast<size_t>(values));
  // A pattern that the check at the end can recompute. It fits int32_t up to i = 306783377.
  for (int32_t i = 0; i < values; ++i) store[static_cast<size_t>(i)] = i * 7 + 3;
  Pair pair(mode, std::move(store), link);
  std::vector<int32_t> image(static_cast<size_t>(values));
  std::vector<uint8_t> frame(kHead + 8 + 4 * kPiece + kTail);
  ExchangeRun run;
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(pair.serverThread()), t0 = Now();
  std::memset(frame.data() + kHead, 0, 4);
  int32_t length = Frame(frame.data(), kGetAcquiredData, 0, 4);
  SendFrame(pair.client(), frame.data(), length);
  Reply(pair.in(), length);
  const int32_t pieces = (values + kPiece - 1) / kPiece;
  const auto pieceValues = [values](int32_t piece) { return std::min(kPiece, values - piece * kPiece); };
  const auto request = [&](int32_t piece) {
    const int32_t n = pieceValues(piece);
    std::memset(frame.data() + kHead, 0, 8 + 4 * static_cast<size_t>(n));
    Put32(frame.data() + kHead, piece * kPiece + 1);
    Put32(frame.data() + kHead + 4, n);
    // SendFrame returns when the kernel has taken the whole frame, so the one buffer can serve the
    // next request while this one is still unanswered.
    SendFrame(pair.client(), frame.data(), Frame(frame.data(), kSendAcquiredData, 0, 8 + 4 * n));
  };
  // Opens the window, with an inFlight below 1 counting as 1. After that each reply lets one more
  // request out, which keeps the number under way constant until the requests run out.
  int32_t sent = 0;
  while (sent < pieces && sent < std::max(1, inFlight)) request(sent++);
  for (int32_t piece = 0; piece < pieces; ++piece) {
    const int32_t n = pieceValues(piece);
    // One server thread answers in the order of arrival on one connection, so the next reply
    // belongs to the next piece.
    const uint8_t* reply = Reply(pair.in(), kHead + 8 + 4 * n + kTail);
    std::memcpy(image.data() + static_cast<size_t>(piece) * kPiece, reply + kHead + 8, 4 * static_cast<size_t>(n));
    if (sent < pieces) request(sent++);
  }
  run.exchanges = 1 + pieces;
  run.seconds = Now() - t0;
  run.clientCpu = ThreadCpu() - cpu0;
  run.serverCpu = ThreadCpu(pair.serverThread()) - server0;
  // Looks at the last value, after the readings are taken: for 2500 values it must be 2499 * 7 + 3
  // = 17496.
  if (values > 0 && image[static_cast<size_t>(values) - 1] != (values - 1) * 7 + 3) {
    throw std::runtime_error("reference download delivered wrong values");
  }
  return run;
}

namespace {

/// A connected pair of loopback sockets, both blocking, with TCP_NODELAY.
std::pair<Fd, Fd> ConnectedPair() {
  sockaddr_in addr{};
  // The listener closes when this function returns; the accepted connection does not depend on it.
  Fd listener = LoopbackListener(addr);
  Fd a(::socket(AF_INET, SOCK_STREAM, 0));
  if (::connect(a.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
  Fd b(::accept(listener.get(), nullptr, nullptr));
  if (b.get() < 0) Fail("accept");
  Tune(a.get(), RawMode::Blocking);
  Tune(b.get(), RawMode::Blocking);
  return {std::move(a), std::move(b)};
}

// For blocking sockets: EAGAIN counts as a failure here, unlike in FrameStream. A length of 0
// returns without reading.
void ReceiveAll(int fd, uint8_t* to, size_t length) {
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::recv(fd, to + got, length - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      throw std::runtime_error("stream closed early");
    } else if (errno != EINTR) {
      Fail("recv");
    }
  }
}

}  // namespace

// One request of 30 bytes is answered by the bare values, with no header, pieces or further
// requests, so the figure shows what the socket itself needs for the same bytes.
ExchangeRun RawStream(int32_t values) {
  std::vector<int32_t> store(static_cast<size_t>(values));
  for (int32_t i = 0; i < values; ++i) store[static_cast<size_t>(i)] = i * 7 + 3;
  auto [client, served] = ConnectedPair();
  const size_t bytes = 4 * static_cast<size_t>(values);
  // The lambda takes the descriptor's number while `served` keeps the ownership, so both `served`
  // and `store` have to outlive the thread.
  std::thread server([fd = served.get(), &store, bytes] {
    uint8_t request[kHead + 4 + kTail];
    try {
      ReceiveAll(fd, request, sizeof request);
      SendFrame(fd, reinterpret_cast<const uint8_t*>(store.data()), static_cast<int32_t>(bytes));
    } catch (const std::exception&) {
      // The client sees a stream that ends early.
    }
  });
  std::vector<int32_t> image(static_cast<size_t>(values));
  uint8_t request[kHead + 4 + kTail];
  std::memset(request + kHead, 0, 4);
  ExchangeRun run;
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(server.native_handle()), t0 = Now();
  SendFrame(client.get(), request, Frame(request, kGetAcquiredData, 0, 4));
  ReceiveAll(client.get(), reinterpret_cast<uint8_t*>(image.data()), bytes);
  run.seconds = Now() - t0;
  run.clientCpu = ThreadCpu() - cpu0;
  run.serverCpu = ThreadCpu(server.native_handle()) - server0;
  run.exchanges = 1;
  server.join();
  if (values > 0 && image.back() != (values - 1) * 7 + 3) throw std::runtime_error("raw stream delivered wrong values");
  return run;
}

WakeUp MeasureWakeUp(int samples) {
  WakeUp w;
  // The first round has the receiver asleep in recv, the second has it polling. The sender's
  // socket blocks in both.
  for (const bool spin : {false, true}) {
    auto [sender, receiver] = ConnectedPair();
    if (spin) Tune(receiver.get(), RawMode::Spinning);
    std::vector<double> latencies;
    std::atomic<double> sentAt{0};
    std::atomic<bool> ready{false};
    std::thread peer([&, fd = receiver.get()] {
      for (int i = 0; i < samples; ++i) {
        // Announces that recv comes next. The sender takes the flag back to false with its
        // exchange, so each byte answers one announcement.
        ready = true;
        char byte = 0;
        ssize_t n;
        do {
          n = ::recv(fd, &byte, 1, 0);
        } while (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
        // The time is taken before the result is looked at, so that the check does not add to the
        // latency.
        const double at = Now();
        if (n != 1) return;
        // In microseconds: 0.000012 seconds are stored as 12. sentAt was written before the byte
        // left, so it belongs to this sample.
        latencies.push_back(1e6 * (at - sentAt.load()));
      }
    });
    for (int i = 0; i < samples; ++i) {
      // The receiver is in recv, and has been for a while, before the byte leaves.
      while (!ready.exchange(false)) std::this_thread::yield();
      // The flag is raised shortly before recv is entered; the pause gives the receiver time to
      // get there and, in the blocking round, to fall asleep.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const char byte = 1;
      sentAt = Now();
      if (::send(sender.get(), &byte, 1, MSG_NOSIGNAL) != 1) Fail("send");
    }
    // latencies belongs to the peer thread until this join, and is summarised after it.
    peer.join();
    (spin ? w.spinning : w.blocked) = Summarise(latencies).median;
  }
  return w;
}

}  // namespace ccdlink::bench
