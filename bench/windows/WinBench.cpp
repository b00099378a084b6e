// ccdlink-bench-windows: the library's scalar exchanges and a download on Windows (run under
// Wine by `ccdlink-bench --wine`), beside a raw Winsock reference built by the same compiler
// and run the same way: blocking sockets with TCP_NODELAY, a server thread answering the
// protocol's frames, the calling thread asking.
//
//   ccdlink-bench-windows [--rounds N] [--scalar N] [--side S]
//
// Prints one line per figure, "figure variant median min max", for ccdlink-bench to read.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ccdlink/CcdLink.h"
#include "ccdlink/SimulatedCamera.h"

namespace {

using ccdlink::CcdLink;

// Only differences between two readings mean anything; the steady clock never steps back, so a
// change of the system time cannot spoil a run.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

constexpr int kHead = 24;
constexpr int kTail = 2;
// Values of four bytes carried by one piece, which fixes the largest frame: 24 + 8 + 4 * 1024 + 2
// = 4130 bytes, the size given to the frame buffers below.
constexpr int kPiece = 1024;

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(what) + " failed: " + std::to_string(WSAGetLastError())); }

// Writes only the head and the two tail bytes and leaves the payload between them alone, so
// callers fill the payload first. The buffer must hold the returned length: a payload of 4 gives
// 24 + 4 + 2 = 30. Integers go in by memcpy because the one at offset 10 is not aligned for its
// neighbours' size.
int Frame(char* f, int16_t command, int32_t dataSize) {
  std::memset(f, 0, kHead);
  const int32_t size = kHead + dataSize + kTail;
  f[0] = static_cast<char>(0xAA);
  std::memcpy(f + 4, &size, 4);
  f[8] = static_cast<char>(0xAB);
  std::memcpy(f + 10, &command, 2);
  std::memcpy(f + 16, &dataSize, 4);
  f[20] = static_cast<char>(0xAC);
  f[21] = static_cast<char>(0xAD);
  f[kHead + dataSize] = static_cast<char>(0xAE);
  f[kHead + dataSize + 1] = static_cast<char>(0xAF);
  return size;
}

void SendAll(SOCKET s, const char* p, int n) {
  while (n > 0) {
    // send may take fewer bytes than offered, hence the loop over what is left.
    const int put = ::send(s, p, n, 0);
    if (put <= 0) Fail("send");
    p += put;
    n -= put;
  }
}

/// Reads one whole frame into `f`; false once the peer has closed.
bool ReceiveFrame(SOCKET s, std::vector<char>& f) {
  // Asks for the head alone at first, so that a read never runs into the following frame; the
  // length found there then raises the target.
  int have = 0, want = kHead;
  while (have < want) {
    const int got = ::recv(s, f.data() + have, want - have, 0);
    if (got <= 0) return false;
    have += got;
    if (have >= kHead && want == kHead) {
      int32_t size;
      std::memcpy(&size, f.data() + 4, 4);
      // The buffer is never grown here: its size is the limit for a frame, and a length outside
      // the range ends the exchange just as a closed peer does.
      if (size < kHead || size > static_cast<int32_t>(f.size())) return false;
      want = size;
    }
  }
  return true;
}

/// The raw reference: a connected pair over loopback and a thread answering every request.
class RawPair {
 public:
  explicit RawPair(int32_t values) : store_(static_cast<size_t>(values)) {
    // A known pattern (3, 10, 17, ...) that lets the download check what arrived.
    for (int32_t i = 0; i < values; ++i) store_[static_cast<size_t>(i)] = i * 7 + 3;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays zero, so the system picks a free one; getsockname then writes it into addr
    // for the connect below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      Fail("listen");
    client_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Connecting before accepting works on one thread because the listening socket's backlog
    // completes the connection.
    if (::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
    SOCKET served = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    if (served == INVALID_SOCKET) Fail("accept");
    const BOOL on = TRUE;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(served, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // The thread has its own copy of the served socket and closes it when the loop ends.
    server_ = std::thread([this, served] {
      std::vector<char> in(kHead + 8 + 4 * kPiece + kTail), out(in.size());
      while (ReceiveFrame(served, in)) {
        int16_t command;
        int32_t size;
        std::memcpy(&command, in.data() + 10, 2);
        std::memcpy(&size, in.data() + 16, 4);
        // A reply has the same payload size as its request, zeroed unless the command is 21.
        std::memset(out.data() + kHead, 0, static_cast<size_t>(size));
        if (command == 21) {
          int32_t first, n;
          std::memcpy(&first, in.data() + kHead, 4);
          std::memcpy(&n, in.data() + kHead + 4, 4);
          // Positions count from 1, so first = 1025 reads from index 1024. The values follow eight
          // payload bytes that stay zero in the reply.
          std::memcpy(out.data() + kHead + 8, store_.data() + (first - 1), 4 * static_cast<size_t>(n));
        }
        const int length = Frame(out.data(), command, size);
        const int32_t success = 20002;
        // Must come after Frame, which clears the whole head.
        std::memcpy(out.data() + 12, &success, 4);
        SendAll(served, out.data(), length);
      }
      ::closesocket(served);
    });
  }
  ~RawPair() {
    ::shutdown(client_, SD_SEND);
    // The shutdown above makes the server's recv return 0, which ends its loop; without it this
    // join would wait forever.
    server_.join();
    ::closesocket(client_);
  }

  /// One request of `dataSize` payload bytes and its reply, which lands in `reply`.
  void Exchange(int16_t command, int32_t dataSize, int32_t first, int32_t n, std::vector<char>& reply) {
    std::vector<char>& f = request_;
    // Allocates on the first exchange only; later ones reuse the memory.
    f.resize(kHead + 8 + 4 * kPiece + kTail);
    std::memset(f.data() + kHead, 0, static_cast<size_t>(dataSize));
    if (command == 21) {
      std::memcpy(f.data() + kHead, &first, 4);
      std::memcpy(f.data() + kHead + 4, &n, 4);
    }
    SendAll(client_, f.data(), Frame(f.data(), command, dataSize));
    if (!ReceiveFrame(client_, reply)) throw std::runtime_error("reference server closed");
  }

 private:
  std::vector<int32_t> store_;
  SOCKET client_ = INVALID_SOCKET;
  std::thread server_;
  std::vector<char> request_;
};

double RawScalar(int64_t count) {
  RawPair pair(0);
  std::vector<char> reply(kHead + 8 + 4 * kPiece + kTail);
  // Eight exchanges outside the timing, so that connection setup and first allocations are not
  // counted.
  for (int i = 0; i < 8; ++i) pair.Exchange(12, 4, 0, 0, reply);
  const double t0 = Now();
  for (int64_t i = 0; i < count; ++i) pair.Exchange(12, 4, 0, 0, reply);
  return (Now() - t0) / static_cast<double>(count);
}

double RawDownload(int32_t values) {
  RawPair pair(values);
  std::vector<char> reply(kHead + 8 + 4 * kPiece + kTail);
  std::vector<int32_t> image(static_cast<size_t>(values));
  pair.Exchange(12, 4, 0, 0, reply);
  const double t0 = Now();
  pair.Exchange(4, 4, 0, 0, reply);
  // With 2500 values the pieces start at 1, 1025 and 2049 and hold 1024, 1024 and 452 values.
  for (int32_t first = 1; first <= values; first += kPiece) {
    const int32_t n = std::min(kPiece, values - first + 1);
    // The request is padded to the length of the wanted reply, since the server answers with the
    // size it was sent.
    pair.Exchange(21, 8 + 4 * n, first, n, reply);
    std::memcpy(image.data() + (first - 1), reply.data() + kHead + 8, 4 * static_cast<size_t>(n));
  }
  const double seconds = Now() - t0;
  // Checks the last value only, after the clock has stopped; for 1048576 values it must be
  // 7340028.
  if (image.back() != (values - 1) * 7 + 3) throw std::runtime_error("reference download delivered wrong values");
  return seconds;
}

/// A serving object with the simulated camera on its own thread.
class Server : ccdlink::CcdLinkEvents {
 public:
  explicit Server(int32_t side) {
    ccdlink::sim::SimulatedCamera::Options options;
    options.width = side;
    options.height = side;
    // A minute passes per look, so that an acquisition is over by the next GetStatus.
    options.seconds = [ticks = std::make_shared<std::atomic<int64_t>>(0)] { return 60.0 * static_cast<double>(++*ticks); };
    auto camera = std::make_shared<ccdlink::sim::SimulatedCamera>(options);
    auto port = ready_.get_future();
    thread_ = std::thread([this, camera] {
      ccdlink::CcdLinkParts parts;
      parts.driver = camera;
      CcdLink link(parts);
      // Points at a local of this thread, so it is valid only until the lambda returns.
      link_ = &link;
      link.Client(false);
      link.mdssAnswer()->LocalAddress("127.0.0.1");
      link.Events(this);
      link.Serve(int16_t{0});
      link.Events(nullptr);
    });
    // Blocks until the event handler below publishes the port, so a constructed Server can be
    // connected to.
    port_ = port.get();
  }
  ~Server() override {
    link_->StopServing();
    thread_.join();
  }
  int16_t Port() const { return port_; }

 private:
  void Disconnected() override {
    // A promise takes one value and throws on a second, so later events of this kind return here.
    if (std::exchange(published_, true)) return;
    ready_.set_value(static_cast<int16_t>(link_->mdssAnswer()->ListeningPort()));
  }
  std::promise<int16_t> ready_;
  bool published_ = false;
  CcdLink* link_ = nullptr;
  std::thread thread_;
  int16_t port_ = 0;
};

void Acquire(CcdLink& link, int32_t side) {
  link.SetReadMode(4);
  link.SetAcquisitionMode(1);
  link.SetExposureTime(0.0f);
  link.SetImage(1, 1, 1, side, 1, side);
  link.StartAcquisition();
  // Starts at the value the loop waits on, so the status is asked for at least once.
  int32_t status = 20072;
  while (status == 20072) link.GetStatus(status);
}

double LibraryScalar(CcdLink& link, int64_t count) {
  int32_t status = 0;
  // As many untimed calls as in RawScalar, to keep the two variants comparable.
  for (int i = 0; i < 8; ++i) link.GetStatus(status);
  const double t0 = Now();
  for (int64_t i = 0; i < count; ++i) link.GetStatus(status);
  return (Now() - t0) / static_cast<double>(count);
}

double LibraryDownload(CcdLink& link, int32_t values) {
  ccdlink::BoundedArray<int32_t> image(1, values);
  int32_t status = 0;
  link.GetStatus(status);
  // The array is allocated and one exchange made before the clock starts, as in RawDownload.
  const double t0 = Now();
  link.GetAcquiredData(image, values);
  return Now() - t0;
}

struct Figure {
  std::string name;
  std::function<double()> measure;
  std::vector<double> runs;
};

void Print(const char* figure, std::vector<Figure>& figures, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < figures.size(); ++k) {
      // Each round starts one variant further on: with two, round 0 runs 0, 1 and round 1 runs 1,
      // 0. Slow drift of the machine then does not always fall on the same one.
      Figure& f = figures[(k + static_cast<size_t>(r)) % figures.size()];
      f.runs.push_back(f.measure());
    }
  }
  for (Figure& f : figures) {
    std::sort(f.runs.begin(), f.runs.end());
    const size_t n = f.runs.size();
    // Five runs give the sorted run at index 2; four give the mean of those at 1 and 2.
    const double median = n % 2 ? f.runs[n / 2] : (f.runs[n / 2 - 1] + f.runs[n / 2]) / 2;
    std::printf("%s %s %.9f %.9f %.9f\n", figure, f.name.c_str(), median, f.runs.front(), f.runs.back());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int64_t scalars = 5000;
  int32_t side = 1024;
  // Options come in pairs; a last one without its value is ignored, as are unknown names. Text
  // that is no number reads as 0 and is raised to 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--scalar") scalars = std::max(1LL, std::atoll(argv[i + 1]));
    if (a == "--side") side = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("WSAStartup failed");
    Server server(side);
    CcdLink client;
    client.Connect("127.0.0.1", server.Port(), 5);
    Acquire(client, side);
    const int32_t values = side * side;
    {
      // The first download of an acquisition has the camera compute its frame: not the link's time.
      ccdlink::BoundedArray<int32_t> image(1, values);
      client.GetAcquiredData(image, values);
    }
    // The raw variant builds a new connected pair for every run, outside its timing, while the
    // library keeps one connection throughout.
    std::vector<Figure> scalar{{"raw-blocking", [&] { return RawScalar(scalars); }, {}},
                               {"library", [&] { return LibraryScalar(client, scalars); }, {}}};
    Print("scalar-seconds-per-exchange", scalar, rounds);
    std::vector<Figure> download{{"raw-blocking", [&] { return RawDownload(values); }, {}},
                                 {"library", [&] { return LibraryDownload(client, values); }, {}}};
    // Every library run fetches the same acquisition again; none is started between runs.
    Print("download-seconds", download, rounds);
    client.Disconnect();
    WSACleanup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ccdlink-bench-windows: %s\n", e.what());
    return 1;
  }
  return 0;
}
