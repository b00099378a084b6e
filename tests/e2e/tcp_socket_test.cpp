// The TCP sockets and the default pump over loopback, and Connect over them.

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "ccdlink/Platform.h"
#include "errors/Errors.h"
#include "platform/AsioPump.h"
#include "support/RawClient.h"
#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// Counts and keeps what a socket notifies.
struct Recorder : SocketEvents {
  std::vector<int16_t> accepts;
  int connects = 0;
  int closes = 0;
  int32_t closeCode = -1;
  int sendReadies = 0;
  Bytes received;
  std::function<void(int16_t)> onAccept;
  std::function<void()> onReceive;

  void Accept(int16_t& id) override {
    accepts.push_back(id);
    if (onAccept) onAccept(id);
  }
  void Connect() override { ++connects; }
  void Close(int32_t code, const std::string&) override {
    ++closes;
    closeCode = code;
  }
  void Receive(std::span<const uint8_t> data) override {
    received.insert(received.end(), data.begin(), data.end());
    if (onReceive) onReceive();
  }
  void SendReady() override { ++sendReadies; }
};

/// Lets the pump run until done() holds or the time is up; true when done() holds.
// Generous limits throughout: a wait ends as soon as its condition holds, and a loaded machine
// running Wine may take seconds for what takes microseconds alone.
bool PumpUntil(EventPump& pump, const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    pump.DoEvents();
  }
  return true;
}

/// True when the peer of a raw socket has closed it (within 2 s).
bool ClosedByPeer(tcp::socket& s) {
  auto& io = static_cast<asio::io_context&>(s.get_executor().context());
  bool done = false;
  asio::error_code error;
  char c = 0;
  s.async_read_some(asio::buffer(&c, 1), [&](const asio::error_code& ec, std::size_t) {
    done = true;
    error = ec;
  });
  io.restart();
  io.run_for(30s);
  if (!done) {
    asio::error_code ignored;
    s.cancel(ignored);
    io.restart();
    io.run();
    return false;
  }
  return error == asio::error::eof || error == asio::error::connection_reset;
}

bool HasIPv6Loopback() {
  asio::io_context io;
  tcp::acceptor a(io);
  asio::error_code ec;
  a.open(tcp::v6(), ec);
  if (!ec) a.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
  return !ec;
}

/// A listening socket on port 0 of all interfaces, and the data socket that accepts the first
/// connection it announces.
struct Loopback : ::testing::Test {
  std::shared_ptr<EventPump> pump = CreateDefaultEventPump();
  std::shared_ptr<SocketComponent> listener = CreateTcpSocket(pump);
  std::shared_ptr<SocketComponent> served = CreateTcpSocket(pump);
  Recorder listenerEvents, servedEvents;
  uint16_t port = 0;
  bool accepted = false;
  asio::io_context rawIo;

  void SetUp() override {
    listener->SetEvents(&listenerEvents);
    served->SetEvents(&servedEvents);
    EXPECT_EQ(listener->ListeningPort(), 0);
    listener->LocalPort(0);
    listener->Listen();
    port = static_cast<uint16_t>(listener->ListeningPort());
    ASSERT_NE(port, 0);
    listenerEvents.onAccept = [this](int16_t id) {
      if (accepted) return;
      served->Accept(id);
      accepted = true;
    };
  }

  /// A blocking socket of the test itself, connected to the listening socket.
  tcp::socket RawClient(const char* address = "127.0.0.1") {
    tcp::socket s(rawIo);
    s.connect(tcp::endpoint(asio::ip::make_address(address), port));
    return s;
  }

  /// A socket of ours opened to the listening socket and accepted on `served`.
  std::shared_ptr<SocketComponent> OpenClient(Recorder& events) {
    auto client = CreateTcpSocket(pump);
    client->SetEvents(&events);
    client->RemoteDotAddr("127.0.0.1");
    client->RemotePort(static_cast<int16_t>(port));
    client->Open();
    EXPECT_TRUE(PumpUntil(*pump, [&] { return events.connects == 1 && accepted; }));
    return client;
  }
};

TEST_F(Loopback, OpenDeliversConnectAndAPeerCloseDeliversClose) {
  Recorder clientEvents;
  auto client = OpenClient(clientEvents);
  EXPECT_EQ(client->PeerAddress(), "127.0.0.1");
  EXPECT_EQ(served->PeerAddress(), "127.0.0.1");
  EXPECT_EQ(listenerEvents.accepts.size(), 1u);
  served->Close();
  EXPECT_TRUE(PumpUntil(*pump, [&] { return clientEvents.closes == 1; }));
  EXPECT_EQ(clientEvents.closeCode, 0);
  EXPECT_EQ(client->PeerAddress(), "");
  // Closing oneself notifies nothing; closing twice does nothing.
  EXPECT_EQ(servedEvents.closes, 0);
  EXPECT_NO_THROW(served->Close());
}

TEST_F(Loopback, SixteenMebibytesInRandomPiecesArriveUnchangedAndInOrder) {
  Recorder clientEvents;
  auto client = OpenClient(clientEvents);
  constexpr std::size_t kTotal = 16u << 20;
  Bytes data(kTotal);
  std::mt19937 random(12345);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  std::uniform_int_distribution<std::size_t> pieceSize(1, 300000);
  std::size_t offset = 0;
  int refusals = 0;
  const auto end = Clock::now() + 20s;  // guards against a hang only
  while (offset < kTotal && Clock::now() < end) {
    const std::size_t n = std::min(pieceSize(random), kTotal - offset);
    try {
      client->Send(std::span<const uint8_t>(data.data() + offset, n));
      offset += n;
    } catch (const LinkError& e) {
      ASSERT_EQ(e.Number(), kErrWouldBlock);
      ++refusals;
      const int before = clientEvents.sendReadies;
      client->SendReadyNotify(true);
      ASSERT_TRUE(PumpUntil(
          *pump, [&] { return clientEvents.sendReadies > before; }, 30000ms));
      client->SendReadyNotify(false);
    }
    pump->DoEvents();
  }
  ASSERT_EQ(offset, kTotal);
  ASSERT_TRUE(PumpUntil(
      *pump, [&] { return servedEvents.received.size() >= kTotal; }, 60000ms));
  EXPECT_TRUE(servedEvents.received == data);
  EXPECT_EQ(clientEvents.closes, 0);
  RecordProperty("refusals", refusals);
}

// A close that the system holds already is delivered on request, inside another notification,
// with the bytes before it; an open connection delivers nothing.
TEST_F(Loopback, AWaitingCloseIsTakenInOnRequest) {
  tcp::socket peer = RawClient();
  ASSERT_TRUE(PumpUntil(*pump, [&] { return accepted; }));
  served->TakeWaitingClose();
  EXPECT_EQ(servedEvents.closes, 0);
  EXPECT_TRUE(servedEvents.received.empty());

  const Bytes last = {1, 2, 3, 4, 5};
  asio::write(peer, asio::buffer(last));
  peer.close();
  // No pass of the pump: the socket's own request takes the bytes and the close in, once the
  // system has them.
  const auto end = Clock::now() + 10s;
  while (servedEvents.closes == 0 && Clock::now() < end) {
    served->TakeWaitingClose();
    if (servedEvents.closes == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(servedEvents.closes, 1);
  EXPECT_EQ(servedEvents.received, last);
  EXPECT_NO_THROW(served->TakeWaitingClose());
}

TEST_F(Loopback, SecondConnectionIsClosedAndTheServedClientIsUndisturbed) {
  tcp::socket first = RawClient();
  ASSERT_TRUE(PumpUntil(*pump, [&] { return accepted; }));
  tcp::socket second = RawClient();
  ASSERT_TRUE(PumpUntil(*pump, [&] { return listenerEvents.accepts.size() == 2; }));
  EXPECT_TRUE(ClosedByPeer(second));

  asio::write(first, asio::buffer("ping", 4));
  ASSERT_TRUE(PumpUntil(*pump, [&] { return servedEvents.received.size() == 4; }));
  EXPECT_EQ(std::string(servedEvents.received.begin(), servedEvents.received.end()), "ping");
  const Bytes pong{'p', 'o', 'n', 'g'};
  served->Send(pong);
  char reply[4] = {};
  asio::read(first, asio::buffer(reply));
  EXPECT_EQ(std::string(reply, 4), "pong");
  EXPECT_EQ(servedEvents.closes, 0);
}

TEST_F(Loopback, UnacceptedConnectionsDoNotGrowTheDescriptors) {
  listenerEvents.onAccept = nullptr;  // nobody takes them
  { tcp::socket warmUp(rawIo); }      // the test's own run loop has its descriptors from here on
  const int before = OpenHandles();
  constexpr int kClients = 40;
  for (int i = 0; i < kClients; ++i) {
    tcp::socket s = RawClient();
    ASSERT_TRUE(PumpUntil(*pump, [&] { return listenerEvents.accepts.size() == static_cast<std::size_t>(i + 1); }));
    EXPECT_TRUE(ClosedByPeer(s));
  }
  EXPECT_EQ(OpenHandles(), before);
  EXPECT_EQ(std::static_pointer_cast<platform::AsioPump>(pump)->Pending().Count(), 0u);
}

TEST_F(Loopback, AcceptFilterClosesRefusedPeersWithoutAnAnnouncement) {
  std::vector<std::string> asked;
  listener->AcceptFilter([&](const std::string& peer) {
    asked.push_back(peer);
    return false;
  });
  tcp::socket s = RawClient();
  ASSERT_TRUE(PumpUntil(*pump, [&] { return !asked.empty(); }));
  EXPECT_TRUE(ClosedByPeer(s));
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_TRUE(listenerEvents.accepts.empty());
}

TEST_F(Loopback, IPv6PeersAreSeenByTheirAddress) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  tcp::socket s = RawClient("::1");
  ASSERT_TRUE(PumpUntil(*pump, [&] { return accepted; }));
  EXPECT_EQ(served->PeerAddress(), "::1");
}

TEST_F(Loopback, SendOnAnUnconnectedSocketRaisesTheSystemError) {
  auto idle = CreateTcpSocket(pump);
  const Bytes one{1};
  try {
    idle->Send(one);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), asio::error::not_connected);
    EXPECT_FALSE(e.Description().empty());
  }
}

TEST_F(Loopback, ListeningTwiceOnOnePortFailsWithTheSystemError) {
  auto other = CreateTcpSocket(pump);
  other->LocalAddress("127.0.0.1");
  other->LocalPort(static_cast<int16_t>(port));
  try {
    other->Listen();
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), asio::error::address_in_use);
  }
}

TEST_F(Loopback, OpenToAPortWithNoListenerEndsInClose) {
  listener->Close();
  Recorder events;
  auto client = CreateTcpSocket(pump);
  client->SetEvents(&events);
  client->RemoteDotAddr("127.0.0.1");
  client->RemotePort(static_cast<int16_t>(port));
  client->Open();
  ASSERT_TRUE(PumpUntil(*pump, [&] { return events.closes == 1; }));
  EXPECT_EQ(events.closeCode, asio::error::connection_refused);
  EXPECT_EQ(events.connects, 0);
}

TEST_F(Loopback, ClosingAndDroppingFromInsideAHandlerIsSafe) {
  Recorder clientEvents;
  auto client = OpenClient(clientEvents);
  servedEvents.onReceive = [&] {
    served->Close();
    served.reset();
  };
  const Bytes bytes(1000, 7);
  client->Send(bytes);
  client->Send(bytes);
  ASSERT_TRUE(PumpUntil(*pump, [&] { return !served; }));
  EXPECT_TRUE(PumpUntil(*pump, [&] { return clientEvents.closes == 1; }));
}

// The bytes of a notification stay as they are while its handler lets events run, also when
// more bytes arrive meanwhile; those follow once the handler has returned, in order.
TEST_F(Loopback, BytesStayPutWhileTheirHandlerLetsEventsRun) {
  Recorder clientEvents;
  auto client = OpenClient(clientEvents);
  struct NestingSink : SocketEvents {
    std::shared_ptr<EventPump> pump;
    std::shared_ptr<SocketComponent> peer;
    Bytes stream;
    bool nested = false;
    bool unchanged = false;
    void Receive(std::span<const uint8_t> data) override {
      stream.insert(stream.end(), data.begin(), data.end());
      if (nested) return;
      nested = true;
      const Bytes copy(data.begin(), data.end());
      peer->Send(Bytes(5000, 2));
      for (int i = 0; i < 5; ++i) pump->DoEvents();
      unchanged = std::equal(data.begin(), data.end(), copy.begin(), copy.end());
    }
  } sink;
  sink.pump = pump;
  sink.peer = client;
  served->SetEvents(&sink);
  client->Send(Bytes(3000, 1));
  ASSERT_TRUE(PumpUntil(*pump, [&] { return sink.stream.size() == 8000u; }));
  EXPECT_TRUE(sink.unchanged);
  Bytes expected(3000, 1);
  expected.insert(expected.end(), 5000, 2);
  EXPECT_EQ(sink.stream, expected);
  served->SetEvents(&servedEvents);
}

TEST_F(Loopback, ASocketDroppedWithCompletionsQueuedIsNotTouched) {
  Recorder clientEvents;
  auto client = OpenClient(clientEvents);
  const Bytes bytes(100000, 9);
  client->Send(bytes);
  served->Send(bytes);
  client.reset();  // its read and write are still outstanding
  EXPECT_TRUE(PumpUntil(*pump, [&] { return servedEvents.closes == 1; }));
  EXPECT_EQ(clientEvents.connects, 1);
  EXPECT_EQ(clientEvents.closes, 0);
}

/// A peer of the test's own that reads nothing until told.
struct SlowReader : Loopback {
  // Without address reuse (on by default for an acceptor made so): under Wine, with it, port 0
  // may be given a port that another socket holds, on which listening then fails.
  tcp::acceptor rawListener{rawIo, tcp::endpoint(asio::ip::address_v4::loopback(), 0), false};
  tcp::socket peer{rawIo};
  Recorder events;
  std::shared_ptr<SocketComponent> sender = CreateTcpSocket(pump);

  void SetUp() override {
    Loopback::SetUp();
    sender->SetEvents(&events);
    sender->RemoteDotAddr(" 127.0.0.1 ");
    sender->RemotePort(static_cast<int16_t>(rawListener.local_endpoint().port()));
    sender->Open();
    ASSERT_TRUE(PumpUntil(*pump, [&] { return events.connects == 1; }));
    rawListener.accept(peer);
  }
};

TEST_F(SlowReader, RefusesWith21035ThenSendReadyFollowsOnceThePeerReads) {
  // Nothing queued: a buffer larger than the queue's room is taken whole.
  Bytes big(4u << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
  std::size_t sent = 0;
  ASSERT_NO_THROW(sender->Send(big));
  sent += big.size();
  // Now the queue is full: pieces are refused, having taken nothing.
  Bytes piece(64 * 1024);
  int refused = 0;
  for (int i = 0; i < 1000 && refused == 0; ++i) {
    for (std::size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<uint8_t>((sent + j) % 251);
    try {
      sender->Send(piece);
      sent += piece.size();
    } catch (const LinkError& e) {
      ASSERT_EQ(e.Number(), kErrWouldBlock);
      ++refused;
    }
  }
  ASSERT_EQ(refused, 1);
  sender->SendReadyNotify(true);
  for (int i = 0; i < 3; ++i) pump->DoEvents();
  EXPECT_EQ(events.sendReadies, 0);

  std::atomic<std::size_t> read{0};
  std::atomic<bool> inOrder{true};
  std::thread reader([&] {
    std::vector<uint8_t> buf(65536);
    asio::error_code ec;
    for (;;) {
      const std::size_t n = peer.read_some(asio::buffer(buf), ec);
      if (ec) return;
      for (std::size_t k = 0; k < n; ++k) {
        if (buf[k] != static_cast<uint8_t>((read + k) % 251)) inOrder = false;
      }
      read += n;
    }
  });
  EXPECT_TRUE(PumpUntil(
      *pump, [&] { return events.sendReadies == 1; }, 30000ms));
  sender->SendReadyNotify(false);
  // The refused piece is taken now, and arrives after all that came before it.
  EXPECT_NO_THROW(sender->Send(piece));
  sent += piece.size();
  EXPECT_TRUE(PumpUntil(
      *pump, [&] { return read == sent; }, 30000ms));
  sender->Close();
  reader.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(read, sent);
}

TEST_F(SlowReader, AWaitingSenderIsLetGoWhenTheConnectionEnds) {
  Bytes piece(256 * 1024);
  int refused = 0;
  for (int i = 0; i < 1000 && refused == 0; ++i) {
    try {
      sender->Send(piece);
    } catch (const LinkError&) {
      ++refused;
    }
  }
  ASSERT_EQ(refused, 1);
  sender->SendReadyNotify(true);
  asio::error_code ignored;
  peer.close(ignored);
  EXPECT_TRUE(PumpUntil(*pump, [&] { return events.closes == 1 && events.sendReadies == 1; }));
  try {
    sender->Send(piece);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_NE(e.Number(), kErrWouldBlock);
  }
}

// Everything the pump runs, it runs on the calling thread: that thread's processor time tells
// whether idle passes sleep. Each may return before its bound (the system may wake it), so
// the passes together need only have taken some time at all.
TEST(Pump, IdleDoEventsWaitsInTheSystemWithoutSpinning) {
  auto pump = CreateDefaultEventPump();
  auto listener = CreateTcpSocket(pump);  // a socket makes the pump wait in the system
  listener->LocalPort(0);
  listener->Listen();
  // Passes for half a second at least, so that the system's coarse tick of processor time
  // (10 to 16 ms) cannot decide it: a pump that returned at once would spin all that time.
  const double cpu0 = ThreadCpuSeconds();
  const auto wall0 = Clock::now();
  int passes = 0;
  while (Clock::now() - wall0 < 500ms && passes < 1'000'000) {
    pump->DoEvents();
    ++passes;
  }
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  EXPECT_LT(cpu, wall / 4) << passes << " idle passes used the processor";
}

// A socket holds its pump: the pump holds a socket it asks for readiness for one pass only,
// whichever way the pass ends, so that once let go both are gone and the port is free. A wait
// that posted work ends (as StopServing ends the server's) returns before its wait.
TEST(Pump, SocketsAndTheirPumpAreGoneOnceLetGoWhateverThePassDid) {
  enum class Pass { WaitEndedByPost, RanPosted, Waited };
  for (const Pass kind : {Pass::WaitEndedByPost, Pass::RanPosted, Pass::Waited}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto pump = std::make_shared<platform::AsioPump>(std::chrono::milliseconds(10));
    auto listener = CreateTcpSocket(pump);
    listener->LocalAddress("127.0.0.1");
    listener->LocalPort(0);
    listener->Listen();
    const auto port = static_cast<uint16_t>(listener->ListeningPort());
    bool posted = false;
    if (kind != Pass::Waited) pump->Post([&] { posted = true; });
    if (kind == Pass::WaitEndedByPost) {
      pump->DoEventsUntil([&] { return posted; });
    } else {
      pump->DoEvents();
    }
    EXPECT_EQ(posted, kind != Pass::Waited);
    const std::weak_ptr<platform::AsioPump> pumpLeft = pump;
    const std::weak_ptr<SocketComponent> listenerLeft = listener;
    listener.reset();
    pump.reset();
    EXPECT_TRUE(listenerLeft.expired()) << "the listening socket is kept";
    EXPECT_TRUE(pumpLeft.expired()) << "the pump is kept";
    // Nothing listens on the port any more.
    asio::io_context io;
    tcp::socket probe(io);
    asio::error_code ec;
    probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    EXPECT_EQ(ec, asio::error::connection_refused) << ec.message();
  }
}

/// A pump that would wait long when idle: whatever ends a pass early was woken by readiness.
TEST(Pump, PostFromAnotherThreadAndReadinessEndTheWaitAtOnce) {
  auto pump = std::make_shared<platform::AsioPump>(std::chrono::milliseconds(10000));
  std::atomic<bool> ran{false};
  std::thread poster([&] { pump->Post([&] { ran = true; }); });
  auto t0 = Clock::now();
  while (!ran && Clock::now() - t0 < 3s) pump->DoEvents();
  poster.join();
  EXPECT_TRUE(ran);
  EXPECT_LT(Clock::now() - t0, 3s);

  std::shared_ptr<EventPump> base = pump;
  auto listener = CreateTcpSocket(base);
  Recorder events;
  listener->SetEvents(&events);
  listener->LocalPort(0);
  listener->Listen();
  asio::io_context io;
  tcp::socket client(io);
  std::thread connector([&] {
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(listener->ListeningPort())));
  });
  t0 = Clock::now();
  pump->DoEvents();
  if (events.accepts.empty()) pump->DoEvents();  // the connect may land after the first pass
  connector.join();
  EXPECT_EQ(events.accepts.size(), 1u);
  EXPECT_LT(Clock::now() - t0, 3s);
}

// Counted, not timed: which passes go into the system's wait. A pass after one that ran a
// handler never does, so that a caller whose condition the last pass met pays no idle wait for
// the pass it makes before it tests again; a pass after one that ran nothing does, so that an
// idle pump sleeps.
TEST(Pump, OnlyAPassAfterOneThatRanNothingWaitsInTheSystem) {
  auto pump = std::make_shared<platform::AsioPump>();
  std::shared_ptr<EventPump> base = pump;
  auto listener = CreateTcpSocket(base);  // a socket makes the pump wait in the system
  listener->LocalPort(0);
  listener->Listen();
  int ran = 0;
  struct Step {
    bool post;       // work posted before the pass
    bool raises;     // the posted work raises an exception
    int ran;         // posted work run so far, after the pass
    uint64_t waits;  // passes so far that went into the wait, after the pass
  };
  const Step steps[] = {
      {true, false, 1, 1},                        // first pass: nothing ran before it; the wait returns with the work
      {false, false, 1, 1},                       // after an active pass: no wait, although nothing is ready
      {false, false, 1, 2},                       // after an empty pass: waits
      {false, false, 1, 3},                       // and so on while idle
      {true, false, 2, 4},  {true, false, 3, 4},  // ready at once after an active pass: runs without a wait
      {true, true, 4, 4},                         // a handler that raises counts as one that ran ...
      {false, false, 4, 4},                       // ... so the next pass does not wait either
      {false, false, 4, 5},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    if (step.post) {
      pump->Post([&ran, raises = step.raises] {
        ++ran;
        if (raises) throw std::runtime_error("raised by a handler");
      });
    }
    if (step.raises) {
      EXPECT_THROW(pump->DoEvents(), std::runtime_error);
    } else {
      pump->DoEvents();
    }
    EXPECT_EQ(ran, step.ran);
    EXPECT_EQ(pump->SystemWaits(), step.waits);
  }
}

// Counted, not timed. A wait's pass after an active one spins only where spinning can pay: a
// thread that may run on one processor only would keep the peer it waits for from running.
TEST(Pump, AWaitSpinsNotAtAllWhereTheThreadMayUseOneProcessor) {
#if !defined(__linux__)
  GTEST_SKIP() << "sets the affinity of the thread";
#else
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE && cpus.size() < 2; ++i) {
    if (CPU_ISSET(i, &saved)) cpus.push_back(i);
  }
  if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
  struct Restore {
    cpu_set_t mask;
    ~Restore() { sched_setaffinity(0, sizeof mask, &mask); }
  } restore{saved};
  const auto never = [] { return false; };
  for (const size_t usable : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(usable);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < usable; ++i) CPU_SET(cpus[i], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    auto pump = std::make_shared<platform::AsioPump>(1ms, 2ms);
    EXPECT_EQ(pump->UsableCpus(), static_cast<int>(usable));
    pump->Post([] {});
    pump->DoEvents();  // an active pass
    const uint64_t waits = pump->SystemWaits();
    pump->DoEventsUntil(never);
    if (usable == 1) {
      EXPECT_EQ(pump->SpinPolls(), 0u);
      EXPECT_EQ(pump->SystemWaits(), waits + 1) << "went to the system's wait at once";
    } else {
      EXPECT_GT(pump->SpinPolls(), 0u);
      EXPECT_EQ(pump->SystemWaits(), waits) << "spun instead";
    }
  }
#endif
}

// Waits longer than the longest spin halve the budget down to none; quick waits bring it back,
// after twice as many in a row each time it had to be switched off, until a long run of quick
// waits forgives.
TEST(Pump, TheSpinBudgetBacksOffWhenWaitsAreSlowAndReturnsWhenTheyAreQuick) {
  using platform::SpinBudget;
  SpinBudget budget(40us);
  const auto slow = [&] { budget.WaitTook(41us); };
  const auto quick = [&] { budget.WaitTook(40us); };
  const auto offThenBack = [&](int quickToResume) {
    for (const auto expected : {20us, 10us, 5us, 0us}) {
      slow();
      ASSERT_EQ(budget.Budget(), expected);
    }
    for (int i = 1; i < quickToResume; ++i) {
      quick();
      ASSERT_EQ(budget.Budget(), 0us) << i;
    }
    slow();  // a slow wait starts the count again
    for (int i = 1; i < quickToResume; ++i) quick();
    ASSERT_EQ(budget.Budget(), 0us);
    quick();
    EXPECT_EQ(budget.Budget(), 40us);
  };
  EXPECT_EQ(budget.Budget(), 40us);
  quick();
  slow();
  quick();  // a quick wait restores the longest at once while the spin is on
  EXPECT_EQ(budget.Budget(), 40us);
  offThenBack(SpinBudget::kFirstResume);
  offThenBack(2 * SpinBudget::kFirstResume);
  for (int i = 0; i < SpinBudget::kPayingStreak; ++i) quick();
  offThenBack(SpinBudget::kFirstResume);
}

TEST(Pump, SocketsNeedTheDefaultPump) { EXPECT_THROW(CreateTcpSocket(std::make_shared<ScriptPump>()), LinkError); }

/// A link object on the real sockets and pump, connecting to a listening socket.
struct LinkOverLoopback : Loopback {
  CcdLink link{CcdLinkParts{pump, nullptr, nullptr, nullptr, nullptr}};
};

TEST_F(LinkOverLoopback, ConnectsByNumericAddressHostNameAndIPv6) {
  for (const char* address : {"127.0.0.1", " 127.0.0.1 ", "localhost", "::1"}) {
    SCOPED_TRACE(address);
    if (std::string(address) == "::1" && !HasIPv6Loopback()) continue;
    accepted = false;
    served->Close();
    link.Connect(address, static_cast<int16_t>(port), 30);
    ASSERT_TRUE(link.Connected());
    ASSERT_TRUE(PumpUntil(*pump, [&] { return accepted; }));
    EXPECT_EQ(link.mdssData()->PeerAddress(), std::string(address) == "::1" ? "::1" : "127.0.0.1");
  }
}

TEST_F(LinkOverLoopback, PeerCloseClearsConnected) {
  link.Connect("127.0.0.1", static_cast<int16_t>(port), 30);
  ASSERT_TRUE(PumpUntil(*pump, [&] { return accepted; }));
  served->Close();
  EXPECT_TRUE(PumpUntil(*pump, [&] { return !link.Connected(); }));
}

TEST_F(LinkOverLoopback, NoWaitReturnsAtOnceAndConnectedTurnsTrueLater) {
  link.Connect("127.0.0.1", static_cast<int16_t>(port), 0);
  EXPECT_FALSE(link.Connected());
  EXPECT_TRUE(PumpUntil(*pump, [&] { return link.Connected(); }));
}

TEST_F(LinkOverLoopback, ConnectToNobodyTimesOutAtTheLimit) {
  listener->Close();  // nobody listens on the port any more
  const auto t0 = Clock::now();
  try {
    link.Connect("127.0.0.1", static_cast<int16_t>(port), 1);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), ErrorNumber(ReturnCode::ConnectTimeout));
  }
  EXPECT_LT(Clock::now() - t0, 6s) << "waited far beyond the limit of 1 s";
  EXPECT_FALSE(link.Connected());
}

TEST_F(LinkOverLoopback, ConnectWhileConnectedClosesTheFirstConnection) {
  auto second = CreateTcpSocket(pump);
  listenerEvents.onAccept = [&](int16_t id) {
    if (accepted) {
      second->Accept(id);
      return;
    }
    served->Accept(id);
    accepted = true;
  };
  link.Connect("127.0.0.1", static_cast<int16_t>(port), 30);
  ASSERT_TRUE(PumpUntil(*pump, [&] { return accepted; }));
  link.Connect("127.0.0.1", static_cast<int16_t>(port), 30);
  EXPECT_TRUE(link.Connected());
  // The first connection, served here, has been closed by the client. (The wait of Connect
  // ends as soon as it is connected; the listener's side may take another pass.)
  EXPECT_TRUE(PumpUntil(*pump, [&] { return servedEvents.closes == 1 && listenerEvents.accepts.size() == 2u; }));
}

TEST_F(LinkOverLoopback, DisconnectWithNothingOpenRaisesNothing) {
  EXPECT_NO_THROW(link.Disconnect());
  link.Connect("127.0.0.1", static_cast<int16_t>(port), 30);
  EXPECT_NO_THROW(link.Disconnect());
  EXPECT_FALSE(link.Connected());
  EXPECT_NO_THROW(link.Disconnect());
}

}  // namespace
}  // namespace ccdlink::test
