// A serving object over loopback TCP under clients that misbehave: clients that leave early,
// thousands of clients one after the other, a long run of requests on one connection, forged
// lengths and malformed frames. Server and clients run in this process, the server on a thread
// of its own, so descriptors and memory are counted for both.

#include <gtest/gtest.h>
#include <functional>

// Needs the simulated camera; built once it is part of the tree.
#if __has_include("ccdlink/SimulatedCamera.h")
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "ccdlink/SimulatedCamera.h"
#include "errors/Errors.h"
#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

/// Resident memory of this process in bytes.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

/// A serving object with the simulated camera, on a thread of its own, listening on a port of
/// the system's choosing; stopped and joined at the end.
class ServingThread : CcdLinkEvents {
 public:
  ServingThread() {
    std::promise<int> port;
    auto portReady = port.get_future();
    thread_ = std::thread([this, &port] {
      CcdLinkParts parts;
      parts.driver = std::make_shared<sim::SimulatedCamera>();
      CcdLink server(parts);
      server.Client(false);
      server.Events(this);
      onFirstDisconnected_ = [&] { port.set_value(server.mdssAnswer()->ListeningPort()); };
      link_.store(&server);
      server.Serve(0);
      link_.store(nullptr);
    });
    port_ = portReady.get();
  }
  ~ServingThread() override {
    if (auto* l = link_.load()) l->StopServing();
    thread_.join();
  }

  int Port() const { return port_; }
  /// Times the server began to wait for a client: 1 after listening, +1 per client gone.
  int Disconnects() const { return disconnects_.load(); }
  int Requests() const { return busy_.load(); }
  /// Connections the server has taken.
  int Connects() const { return connects_.load(); }

  /// Waits (bounded) until the server has seen the end of `clients` connections.
  bool AwaitClientsGone(int clients, std::chrono::milliseconds limit = 2000ms) const {
    const auto end = SteadyClock::now() + limit;
    while (Disconnects() < clients + 1) {
      if (SteadyClock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  void Log(std::string&) override {}
  void Connected() override { ++connects_; }
  void Idle() override {}
  void Busy() override { ++busy_; }
  void Disconnected() override {
    if (disconnects_++ == 0) onFirstDisconnected_();
  }

  std::thread thread_;
  std::atomic<CcdLink*> link_{nullptr};
  std::function<void()> onFirstDisconnected_;
  std::atomic<int> disconnects_{0};
  std::atomic<int> busy_{0};
  std::atomic<int> connects_{0};
  int port_ = 0;
};

/// Waits, bounded, until the condition holds.
bool Await(const std::function<bool()>& condition, std::chrono::milliseconds limit = 2000ms) {
  const auto end = SteadyClock::now() + limit;
  while (!condition()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

/// A blocking socket of the test's own.
struct RawClient {
  asio::io_context io;
  tcp::socket s{io};
  explicit RawClient(int port) {
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)));
  }
  void Write(const Bytes& b) { asio::write(s, asio::buffer(b)); }
  /// Reads exactly n bytes, or fewer if none come within the limit.
  Bytes Read(size_t n, int limitMs = 2000) {
    Bytes out(n);
    size_t got = 0;
    const auto end = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    while (got < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
      pollfd p{s.native_handle(), POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const auto r = ::recv(s.native_handle(), out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  /// Closes with a reset instead of an orderly close.
  void Abort() {
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();
  }
};

/// A client object connected to the server.
struct Client {
  CcdLink link;
  explicit Client(int port) {
    link.ResponseTimeout(2);
    link.Connect("127.0.0.1", static_cast<int16_t>(port), 2);
  }
};

void ExpectServed(int port) {
  Client c(port);
  int32_t x = 0, y = 0;
  ASSERT_NO_THROW(c.link.GetDetector(x, y));
  EXPECT_EQ(x, 1024);
  EXPECT_EQ(y, 256);
}

struct Robustness : ::testing::Test {
  ServingThread server;
};

TEST_F(Robustness, ClientsThatLeaveRightAfterTheRequestOrWithinTheReplyLeaveNothingBehind) {
  // Warm up: the first connection allocates what every later one reuses.
  ExpectServed(server.Port());
  ASSERT_TRUE(server.AwaitClientsGone(1));
  const int descriptors = OpenDescriptors();
  constexpr int kClients = 1000;
  const Bytes request = MakeFrame(mGETHARDWAREVERSION, 0, Bytes(24, 0));  // reply: 50 bytes
  for (int i = 0; i < kClients; ++i) {
    const int taken = server.Connects();
    RawClient raw(server.Port());
    // The server takes the connection first: a client reset while still in the system's accept
    // queue may never reach the server at all, which is a different case (tested with sockets).
    ASSERT_TRUE(Await([&] { return server.Connects() > taken; })) << "client " << i << " was not taken";
    raw.Write(request);
    if (i % 2 == 1) {
      // Reads part of the reply, from 1 to 49 bytes.
      const size_t part = 1 + static_cast<size_t>(i / 2) % 49;
      ASSERT_EQ(raw.Read(part).size(), part) << i;
    }
    if (i % 4 >= 2)
      raw.Abort();
    else
      raw.s.close();
    // The server sees it leave.
    ASSERT_TRUE(Await([&] { return server.Disconnects() == server.Connects() + 1; }))
        << "client " << i << " is still being served";
  }
  // A request complete when its client left is answered on the next connection; the next
  // client is served either way.
  const int gone = server.Disconnects();
  ExpectServed(server.Port());
  ASSERT_TRUE(server.AwaitClientsGone(gone));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  std::printf("[ figures  ] %d clients left early; descriptors before %d, after %d\n", kClients, descriptors,
              OpenDescriptors());
}

TEST_F(Robustness, TenThousandConnectCallDisconnectCyclesLeaveTheDescriptorsAsTheyWere) {
  ExpectServed(server.Port());
  ASSERT_TRUE(server.AwaitClientsGone(1));
  const int descriptors = OpenDescriptors();
  constexpr int kCycles = 10'000;
  const auto start = SteadyClock::now();
  int failures = 0;
  {
    CcdLink client;
    client.ResponseTimeout(2);
    for (int i = 0; i < kCycles; ++i) {
      client.Connect("127.0.0.1", static_cast<int16_t>(server.Port()), 2);
      int32_t status = 0;
      try {
        client.GetStatus(status);
      } catch (const LinkError&) {
        ++failures;
      }
      client.Disconnect();
      ASSERT_TRUE(server.AwaitClientsGone(2 + i)) << "cycle " << i;
    }
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  std::printf("[ figures  ] %d cycles in %.2f s; %d failed; descriptors before %d, after %d\n", kCycles, seconds,
              failures, descriptors, OpenDescriptors());
}

TEST_F(Robustness, AHundredThousandRequestsOnOneConnectionEachGetTheirOneReply) {
  Client c(server.Port());
  std::mt19937 random(20240611);
  constexpr int kRequests = 100'000;
  int mismatches = 0;
  const int before = server.Requests();
  const auto start = SteadyClock::now();
  const std::array<uint8_t, 3> devices = sim::SimulatedCamera::kI2CAddresses;
  for (int i = 0; i < kRequests / 2; ++i) {
    if (i % 3 == 0) {
      const int32_t port = 1 + static_cast<int32_t>(random() % 4);
      const int32_t state = static_cast<int32_t>(random() % 2);
      c.link.OutAuxPort(port, state);
      int32_t read = -1;
      c.link.InAuxPort(port, read);
      mismatches += read != state;
    } else if (i % 3 == 1) {
      // A burst of 1 to 256 bytes into a device's memory from its start, read back.
      uint8_t address = devices[random() % devices.size()];
      int32_t count = 1 + static_cast<int32_t>(random() % sim::SimulatedCamera::kI2CMemorySize);
      std::vector<uint8_t> bytes(static_cast<size_t>(count));
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      BoundedArray<uint8_t> written(0, bytes);
      c.link.I2CBurstWrite(address, count, written);
      BoundedArray<uint8_t> read(0, count - 1);
      c.link.I2CBurstRead(address, count, read);
      mismatches += read.Values() != bytes;
    } else {
      const float exposure = std::uniform_real_distribution<float>(0.0f, 100.0f)(random);
      c.link.SetExposureTime(exposure);
      float e = -1, a = -1, k = -1;
      c.link.GetAcquisitionTimings(e, a, k);
      mismatches += e != exposure;
    }
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(server.Requests() - before, kRequests);
  std::printf("[ figures  ] %d requests in %.2f s (%.0f per second); %d read-backs differed\n", kRequests, seconds,
              kRequests / seconds, mismatches);
}

/// A header that claims `messageSize` bytes, of a frame of `dataSize`.
Bytes ForgedHeader(int32_t messageSize, int32_t dataSize) {
  Bytes f = MakeFrame(mSETTEMPERATURE, 0, Bytes(4, 0));
  PutLong(f.data() + 4, messageSize);
  PutLong(f.data() + 16, dataSize);
  f.resize(24);
  return f;
}

TEST_F(Robustness, AHeaderClaimingFourGibibytesCostsTheServerNoMemory) {
  ExpectServed(server.Port());
  ASSERT_TRUE(server.AwaitClientsGone(1));
  const long before = ResidentBytes();
  {
    // Followed by nothing: the connection stays open and idle.
    RawClient raw(server.Port());
    raw.Write(ForgedHeader(-1, -27));
    EXPECT_TRUE(raw.Read(1, 200).empty());
  }
  ASSERT_TRUE(server.AwaitClientsGone(2));
  {
    // Followed by 64 MiB of bytes.
    RawClient raw(server.Port());
    raw.Write(ForgedHeader(-1, 0x7FFFFFFF));
    const Bytes stream(64 * 1024, 0x5A);
    for (int i = 0; i < 1024; ++i) raw.Write(stream);
    EXPECT_TRUE(raw.Read(1, 200).empty());
  }
  ASSERT_TRUE(server.AwaitClientsGone(3));
  const long growth = ResidentBytes() - before;
  EXPECT_LT(growth, 1 << 20);
  ExpectServed(server.Port());
  std::printf("[ figures  ] resident memory grew by %ld bytes after forged 4 GiB headers and 64 MiB of bytes\n",
              growth);
}

/// Sends valid requests, each in its own write once the previous one has had its time, until
/// one is answered; returns the number sent, 0 if none of `most` was answered.
int AnsweredAfter(RawClient& raw, int most) {
  const Bytes request = MakeFrame(mGETSTATUS, 0, Bytes(4, 0));
  for (int i = 1; i <= most; ++i) {
    raw.Write(request);
    const Bytes reply = raw.Read(30, 150);
    if (reply.empty()) continue;
    EXPECT_EQ(reply.size(), 30u);
    EXPECT_EQ(GetInteger(reply.data() + 10), mGETSTATUS);
    EXPECT_EQ(GetLong(reply.data() + 12), 20002);
    return i;
  }
  return 0;
}

TEST_F(Robustness, MalformedFramesAreDroppedAndAValidFrameAfterThemIsAnswered) {
  const Bytes good = MakeFrame(mSETTEMPERATURE, 0, LE(int32_t{-20}));
  auto with = [&](size_t at, uint8_t v) {
    Bytes f = good;
    f[at] = v;
    return f;
  };
  auto sized = [&](int32_t messageSize, int32_t dataSize, size_t payload) {
    Bytes f = MakeFrame(mSETTEMPERATURE, 0, Bytes(payload, 0));
    PutLong(f.data() + 4, messageSize);
    PutLong(f.data() + 16, dataSize);
    return f;
  };
  struct Case {
    std::string name;
    Bytes bytes;
    bool answered;  ///< the bytes are one sound frame, answered on their own
  };
  std::vector<Case> cases = {
      {"SOM wrong", with(0, 0xAB), false},
      {"SOH wrong", with(8, 0xAA), false},
      {"EOH wrong", with(20, 0xAD), false},
      {"STX wrong", with(21, 0xAC), false},
      {"ETX wrong", with(28, 0xAF), false},
      {"EOM wrong", with(29, 0xAE), false},
      {"message size 26 + data size + 1", sized(31, 4, 4), false},
      {"message size 26 + data size - 1", sized(29, 4, 4), false},
      {"data size 0", MakeFrame(mSETTEMPERATURE, 0, {}), true},
      {"the largest frame", sized(kMaxFrameSize, kMaxFrameSize - 26, static_cast<size_t>(kMaxFrameSize - 26)), true},
      {"one byte above the largest",
       sized(kMaxFrameSize + 1, kMaxFrameSize - 25, static_cast<size_t>(kMaxFrameSize - 25)), false},
      {"message size 0xFFFFFFFF", sized(-1, 4, 4), false},
      {"data size 0xFFFFFFFF", sized(25, -1, 0), false},
  };
  for (size_t cut = 1; cut < good.size(); ++cut)
    cases.push_back({"cut after " + std::to_string(cut) + " bytes",
                     Bytes(good.begin(), good.begin() + static_cast<long>(cut)), false});

  int clients = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(server.Port());
    ++clients;
    raw.Write(c.bytes);
    const Bytes reply = raw.Read(24, c.answered ? 5000 : 100);
    if (c.answered) {
      // A reply of the request's code and of the size the server gives it.
      ASSERT_EQ(reply.size(), 24u);
      EXPECT_EQ(GetInteger(reply.data() + 10), mSETTEMPERATURE);
      EXPECT_EQ(raw.Read(static_cast<size_t>(GetLong(reply.data() + 4) - 24)).size(),
                static_cast<size_t>(GetLong(reply.data() + 4) - 24));
    } else {
      EXPECT_TRUE(reply.empty());
    }
    // What is left of a dropped frame can swallow at most the one request that follows it.
    const int sent = AnsweredAfter(raw, 3);
    EXPECT_GE(sent, 1);
    EXPECT_LE(sent, 2);
    raw.s.close();
    ASSERT_TRUE(server.AwaitClientsGone(clients));
  }
  ExpectServed(server.Port());
}

}  // namespace
}  // namespace ccdlink::test

#endif  // __has_include("ccdlink/SimulatedCamera.h")
