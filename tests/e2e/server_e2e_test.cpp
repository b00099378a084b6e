// A serving object on one thread and client objects on this one, over loopback TCP: every
// scalar method end to end, the server's events, one client at a time, raw requests.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "errors/Errors.h"
#include "platform/AsioPump.h"
#include "support/CommandTable.h"
#include "support/FakeDriver.h"
#include "support/RawClient.h"
#include "support/ServerRig.h"

namespace ccdlink::test {
namespace {

std::vector<std::string> RequestEvents(const MethodCase& c) {
  std::vector<std::string> e = {"Busy"};
  if (c.log) e.push_back(std::string("Log:") + c.log);
  e.push_back("Idle");
  return e;
}

struct EndToEnd : ::testing::Test {
  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  std::unique_ptr<ServerRig> rig;
  void SetUp() override {
    rig = std::make_unique<ServerRig>(driver);
    ASSERT_NE(rig->Port(), 0) << rig->error;
  }
  void TearDown() override { rig->Stop(); }
};

TEST_F(EndToEnd, EveryMethodCarriesItsInputsToTheDriverAndItsOutputsBack) {
  auto client = ConnectedClient(*rig);
  ASSERT_TRUE(rig->WaitForCount("Idle", 1));
  rig->TakeEvents();
  for (const MethodCase& c : Table()) {
    SCOPED_TRACE(c.method);
    driver->result = c.accepted;
    const size_t before = driver->Calls().size();
    Vals v{};
    const int32_t in[6] = {3, -17, 1 << 30, INT32_MIN, 0, INT32_MAX};
    const float inF[3] = {0.1f, -0.0f, 1.0e-45f};  // a denormal and a negative zero survive
    for (int i = 0; i < 6; ++i) v.l[i] = in[i];
    for (int i = 0; i < 3; ++i) v.f[i] = inF[i];
    v.status = 1;
    c.call(*client, v);

    const auto calls = driver->Calls();
    ASSERT_EQ(calls.size(), before + 1);
    const DriverCall& got = calls.back();
    EXPECT_EQ(got.name, c.driverName);
    std::vector<int32_t> longsIn;
    std::vector<uint32_t> singlesIn, singlesGot;
    int li = 0, si = 0, out = 0;
    for (F f : c.fields) {
      const int l = IsSingle(f) ? -1 : li++;
      const int s = IsSingle(f) ? si++ : -1;
      if (f == F::LIn) longsIn.push_back(in[l]);
      if (f == F::SIn) singlesIn.push_back(Bits(inF[s]));
      if (f == F::LOut) {
        EXPECT_EQ(v.l[l], driver->outLongs[static_cast<size_t>(out++)]);
      }
      if (f == F::SOut) {
        EXPECT_EQ(Bits(v.f[s]), Bits(driver->outSingles[static_cast<size_t>(s)]));
      }
    }
    for (float x : got.singles) singlesGot.push_back(Bits(x));
    EXPECT_EQ(got.longs, longsIn);
    EXPECT_EQ(singlesGot, singlesIn);
    EXPECT_EQ(v.status, c.status ? c.accepted : 1);
    if (c.code == mINITIALIZE) {
      EXPECT_EQ(got.text, "C:\\Camera\\");
    }
    ASSERT_TRUE(rig->WaitForCount("Idle", 1));
    EXPECT_EQ(rig->TakeEvents(), RequestEvents(c));
  }
}

TEST_F(EndToEnd, DriverFailuresAreRaisedOnTheClientAndWriteNoOutput) {
  auto client = ConnectedClient(*rig);
  for (const MethodCase& c : Table()) {
    SCOPED_TRACE(c.method);
    driver->result = 20066;
    Vals v{};
    for (auto& x : v.l) x = -5;
    for (auto& x : v.f) x = -5.0f;
    v.status = -5;
    try {
      c.call(*client, v);
      ADD_FAILURE() << "nothing raised";
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), static_cast<int32_t>(0x80044E62u));
      EXPECT_EQ(e.Description(), ReturnCodeText(20066, c.code));
    }
    for (int32_t x : v.l) EXPECT_EQ(x, -5);
    for (float x : v.f) EXPECT_EQ(x, -5.0f);
    EXPECT_EQ(v.status, -5);
  }
  driver->result = 20066;
  try {
    client->SetShutter(1, 1, 0, 0);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Description(), "Invalid shutter type.");
  }
}

TEST_F(EndToEnd, AcceptedCodesOfAbortAndTemperature) {
  auto client = ConnectedClient(*rig);
  int32_t status = 0, temperature = 0;
  for (int32_t code : {20002, 20073}) {
    driver->result = code;
    client->AbortAcquisition(status);
    EXPECT_EQ(status, code);
  }
  for (int32_t code : {20035, 20036, 20037}) {
    driver->result = code;
    driver->outLongs[0] = -code % 100;
    client->GetTemperature(temperature, status);
    EXPECT_EQ(status, code);
    EXPECT_EQ(temperature, -code % 100);
  }
  for (int32_t code : {20002, 20034, 20040}) {
    driver->result = code;
    temperature = status = 1;
    try {
      client->GetTemperature(temperature, status);
      ADD_FAILURE() << code;
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Code(), code);
      EXPECT_EQ(e.Description(), ReturnCodeText(code, mGETTEMPERATURE));
    }
    EXPECT_EQ(temperature, 1);
    EXPECT_EQ(status, 1);
  }
}

TEST_F(EndToEnd, EventsOverClientsAndASecondClientIsNotServed) {
  EXPECT_TRUE(rig->WaitForCount("Disconnected", 1));
  auto first = ConnectedClient(*rig);
  ASSERT_TRUE(rig->WaitForCount("Idle", 1));
  first->SetReadMode(4);
  int32_t temperature = 0, status = 0;
  // No Log for GetTemperature; the fake driver's 20002 is raised on the client.
  EXPECT_THROW(first->GetTemperature(temperature, status), LinkError);
  ASSERT_TRUE(rig->WaitForCount("Idle", 3));

  // A second client while the first is served: not accepted, and the first goes on.
  RawClient second(rig->Port());
  EXPECT_TRUE(second.Connected());
  first->SetTriggerMode(1);
  first->SetTriggerMode(2);
  EXPECT_TRUE(second.Read(1, 200).empty());

  first->Disconnect();
  ASSERT_TRUE(rig->WaitForCount("Disconnected", 2));
  auto next = ConnectedClient(*rig);
  next->StartAcquisition();
  ASSERT_TRUE(rig->WaitForCount("Idle", 7));

  const auto events = rig->Events();
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("Log:Server mode started: ", 0), 0u) << events[0];
  const std::vector<std::string> rest(events.begin() + 1, events.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"Disconnected",
                                            "Connected",
                                            "Idle",
                                            "Busy",
                                            "Log:SetReadMode",
                                            "Idle",
                                            "Busy",
                                            "Idle",
                                            "Busy",
                                            "Log:SetTriggerMode",
                                            "Idle",
                                            "Busy",
                                            "Log:SetTriggerMode",
                                            "Idle",
                                            "Disconnected",
                                            "Connected",
                                            "Idle",
                                            "Busy",
                                            "Log:StartAcquisition",
                                            "Idle"}));
  EXPECT_EQ(driver->Calls().back().name, "StartAcquisition");
}

TEST(EndToEndLockout, AClientThatStallsInAFrameIsCutOffAndTheNextIsServed) {
  auto driver = std::make_shared<FakeDriver>();
  ServerRig rig(driver, [](CcdLink& link) { link.FrameTimeout(1); });
  ASSERT_NE(rig.Port(), 0) << rig.error;
  // The first client sends ten bytes of a header and then nothing.
  RawClient stalled(rig.Port());
  ASSERT_TRUE(rig.WaitForCount("Connected", 1));
  const Bytes frame = MakeFrame(mGETSTATUS, 0, LE(0));
  stalled.Send(Bytes(frame.begin(), frame.begin() + 10));
  // Within a few tries a second client gets the slot and is served.
  const auto start = std::chrono::steady_clock::now();
  bool served = false;
  while (!served && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    CcdLink next;
    next.ResponseTimeout(1);
    try {
      next.Connect("127.0.0.1", rig.Port(), 2);
      int32_t status = 0;
      next.GetStatus(status);
      served = true;
    } catch (const LinkError&) {
    }
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(stalled.Read(1, 200).empty());  // its connection was closed
}

TEST_F(EndToEnd, ATurnedAwayClientsWaitEndsWithTheConnection) {
  auto first = ConnectedClient(*rig);
  ASSERT_TRUE(rig->WaitForCount("Connected", 1));
  CcdLink second;
  second.ResponseTimeout(10);
  // Without a wait: the connection may open and close again within one pass.
  second.Connect("127.0.0.1", rig->Port(), 0);
  int32_t status = 0;
  const auto start = std::chrono::steady_clock::now();
  try {
    second.GetStatus(status);
    FAIL() << "answered";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), ReturnCode::NoResponse);
  }
  // The server closed the connection: no reply could come, and the wait did not go on to 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  first->GetStatus(status);  // the served client goes on undisturbed
}

TEST_F(EndToEnd, RawRequestsUnknownCodesAndShortPayloads) {
  RawClient raw(rig->Port());
  ASSERT_TRUE(raw.Connected());
  ASSERT_TRUE(rig->WaitForCount("Idle", 1));
  rig->TakeEvents();
  // Codes 0 and the one after the last command get Busy and Idle and no reply: the first bytes back answer GetStatus. One
  // frame at a time: a receiver drops what follows a frame in the same notification.
  raw.Send(MakeFrame(0, 0, {}));
  ASSERT_TRUE(rig->WaitForCount("Idle", 1));
  raw.Send(MakeFrame(kLastCommand + 1, 0, LE(1)));
  ASSERT_TRUE(rig->WaitForCount("Idle", 2));
  raw.Send(MakeFrame(mGETSTATUS, 0, LE(0)));
  EXPECT_EQ(raw.Read(30), MakeFrame(mGETSTATUS, 20002, LE(driver->outLongs[0])));
  // A short request: its parameter code, a zero payload of its own size, no driver call.
  const size_t calls = driver->Calls().size();
  raw.Send(MakeFrame(mSETSHUTTER, 0, Concat({LE(1), LE(1)})));
  EXPECT_EQ(raw.Read(34), MakeFrame(mSETSHUTTER, 20068, Bytes(8, 0)));
  EXPECT_EQ(driver->Calls().size(), calls);
  ASSERT_TRUE(rig->WaitForCount("Idle", 4));
  EXPECT_EQ(rig->TakeEvents(), (std::vector<std::string>{"Busy", "Idle", "Busy", "Idle", "Busy", "Log:GetStatus",
                                                         "Idle", "Busy", "Log:SetShutter", "Idle"}));
}

// A client may send requests ahead of their replies: two whole ones in one write and the start
// of a third are answered in order, the third once its rest has come.
TEST_F(EndToEnd, RequestsSentAheadInOneWriteAreAnsweredInOrder) {
  RawClient raw(rig->Port());
  ASSERT_TRUE(raw.Connected());
  const Bytes third = MakeFrame(mSETTEMPERATURE, 0, LE(-30));
  raw.Send(Concat({MakeFrame(mGETSTATUS, 0, LE(0)), MakeFrame(mGETTEMPERATURE, 0, LE(0)),
                   Bytes(third.begin(), third.begin() + 10)}));
  EXPECT_EQ(raw.Read(30), MakeFrame(mGETSTATUS, 20002, LE(driver->outLongs[0])));
  EXPECT_EQ(raw.Read(30), MakeFrame(mGETTEMPERATURE, 20002, LE(driver->outLongs[0])));
  raw.Send(Bytes(third.begin() + 10, third.end()));
  EXPECT_EQ(raw.Read(30), MakeFrame(mSETTEMPERATURE, 20002, LE(0)));
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"Initialize", "SetTemperature", "CoolerON", "GetStatus",
                                                       "GetTemperature", "SetTemperature"}));
}

TEST_F(EndToEnd, ServeWhileConnectedRaises20204) {
  auto other = std::make_shared<FakeDriver>();
  CcdLinkParts parts;
  parts.driver = other;
  CcdLink link(parts);
  link.Connect("127.0.0.1", rig->Port(), 2);
  ASSERT_TRUE(link.Connected());
  link.Client(false);
  try {
    link.Serve(int16_t{0});
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), 20204);
  }
  EXPECT_TRUE(other->Calls().empty());
}

TEST(EndToEndStart, InitializeFailingSkipsCoolingButServes) {
  auto driver = std::make_shared<FakeDriver>();
  driver->resultFor["Initialize"] = 20003;
  ServerRig rig(driver);
  ASSERT_NE(rig.Port(), 0);
  auto client = ConnectedClient(rig);
  client->SetNumberKinetics(3);
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"Initialize", "SetNumberKinetics"}));

  auto ok = std::make_shared<FakeDriver>();
  ServerRig cooled(ok);
  EXPECT_EQ(ok->Names(), (std::vector<std::string>{"Initialize", "SetTemperature", "CoolerON"}));
  EXPECT_EQ(ok->Calls()[1].longs, std::vector<int32_t>{-40});
}

/// A serving object on a thread of its own whose first Disconnected holds the thread until
/// Release, so that a client can connect and send before the server takes the connection; notes
/// how many passes of its pump had gone into the system's wait at each Idle and Busy.
class HeldServer : CcdLinkEvents {
 public:
  explicit HeldServer(std::shared_ptr<FakeDriver> driver) {
    auto port = portPromise_.get_future();
    thread_ = std::thread([this, driver] {
      auto pump = std::make_shared<platform::AsioPump>();
      CcdLinkParts parts;
      parts.pump = pump;
      parts.driver = driver;
      CcdLink link(parts);
      link.Client(false);
      link.mdssAnswer()->LocalAddress("127.0.0.1");
      link.Events(this);
      pump_ = pump.get();
      link_.store(&link);
      link.Serve(int16_t{0});
      link_.store(nullptr);
    });
    port_ = port.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? port.get() : int16_t{0};
  }
  ~HeldServer() override { Stop(); }

  int16_t Port() const { return port_; }
  void Release() {
    if (!std::exchange(released_, true)) release_.set_value();
  }
  void Stop() {
    Release();
    if (auto* l = link_.load()) l->StopServing();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::uint64_t> WaitsAtIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitsAtIdle_;
  }
  std::vector<std::uint64_t> WaitsAtBusy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitsAtBusy_;
  }

 private:
  void Log(std::string&) override {}
  void Connected() override {}
  void Disconnected() override {
    if (disconnects_++ != 0) return;
    portPromise_.set_value(static_cast<int16_t>(link_.load()->mdssAnswer()->ListeningPort()));
    release_.get_future().wait_for(std::chrono::seconds(5));
  }
  void Idle() override {
    std::lock_guard<std::mutex> lock(mutex_);
    waitsAtIdle_.push_back(pump_->SystemWaits());
  }
  void Busy() override {
    std::lock_guard<std::mutex> lock(mutex_);
    waitsAtBusy_.push_back(pump_->SystemWaits());
  }

  std::thread thread_;
  std::atomic<CcdLink*> link_{nullptr};
  platform::AsioPump* pump_ = nullptr;
  std::promise<int16_t> portPromise_;
  std::promise<void> release_;
  bool released_ = false;
  int disconnects_ = 0;
  int16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::uint64_t> waitsAtIdle_;
  std::vector<std::uint64_t> waitsAtBusy_;
};

// The pass that takes the connection also receives the request. The pass that the server makes
// before it next tests for a request must not then sleep out the pump's idle bound: a client
// that sends at once would wait that long for every first reply.
TEST(ServerPasses, ARequestThatArrivesWithItsConnectionIsServedWithoutAWaitInTheSystem) {
  auto driver = std::make_shared<FakeDriver>();
  HeldServer server(driver);
  ASSERT_NE(server.Port(), 0);
  RawClient raw(server.Port());
  ASSERT_TRUE(raw.Connected());
  raw.Send(MakeFrame(mGETSTATUS, 0, LE(0)));
  ASSERT_TRUE(raw.AwaitAcknowledged());
  server.Release();
  EXPECT_EQ(raw.Read(30), MakeFrame(mGETSTATUS, 20002, LE(driver->outLongs[0])));
  server.Stop();
  const auto idle = server.WaitsAtIdle();
  const auto busy = server.WaitsAtBusy();
  ASSERT_GE(idle.size(), 1u);
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0], idle[0]) << "the pass between Idle and Busy waited in the system";
}

}  // namespace
}  // namespace ccdlink::test
