// Server mode against the scripted pump and sockets: start-up, the event sequence, one client at
// a time, ignored failures and StopServing.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <future>
#include <thread>

#include "errors/Errors.h"
#include "support/LinkRig.h"

namespace ccdlink::test {
namespace {

struct Server : ::testing::Test, LinkRig {
  /// One action per pass of the pump; once they are used up the host stops serving.
  std::deque<std::function<void()>> script;

  void SetUp() override {
    link->Client(false);
    parts.pump->onPass = [this] {
      if (script.empty()) {
        link->StopServing();
        return;
      }
      auto step = std::move(script.front());
      script.pop_front();
      step();
    };
  }
  void Then(std::function<void()> f) { script.push_back(std::move(f)); }
  void Accept(int16_t id) {
    Then([this, id] { parts.answer->DeliverAccept(id); });
  }
  void Request(int16_t code, Bytes payload) {
    Then([this, code, payload] { parts.data->DeliverReceive(MakeFrame(code, 0, payload)); });
  }
  void Close() {
    Then([this] { parts.data->DeliverClose(); });
  }
  std::string StartMessage() {
    return "Log:Server mode started: date20833 time" + std::to_string(SecondsOfDay(parts.clock->Now()));
  }
};

TEST_F(Server, EventSequenceOverTwoClients) {
  Accept(3);
  Accept(9);  // a second client while one is served is not accepted
  Request(mGETSTATUS, LE(0));
  Close();
  Accept(4);
  Request(0, {});
  Request(kLastCommand + 1, LE(1));
  Request(mSETTEMPERATURE, LE(-25));
  link->Serve(int16_t{6000});

  EXPECT_EQ(events.Take(),
            (std::vector<std::string>{StartMessage(), "Disconnected", "Connected", "Idle", "Busy", "Log:GetStatus",
                                      "Idle", "Disconnected", "Connected", "Idle", "Busy", "Idle", "Busy", "Idle",
                                      "Busy", "Log:SetTemperature", "Idle"}));
  EXPECT_EQ(parts.answer->calls, (std::vector<std::string>{"LocalPort 6000", "Listen", "Close"}));
  // The second client, while the first is served, finds no close of its connection waiting.
  EXPECT_EQ(parts.data->calls,
            (std::vector<std::string>{"LineMode 0", "Accept 3", "TakeWaitingClose", "Accept 4", "Close"}));
  // Codes 0 and the one after the last command are not answered.
  ASSERT_EQ(parts.data->sent.size(), 2u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
  EXPECT_EQ(parts.data->sent[1], MakeFrame(mSETTEMPERATURE, 20002, LE(0)));
  EXPECT_EQ(driver->Names(),
            (std::vector<std::string>{"Initialize", "SetTemperature", "CoolerON", "GetStatus", "SetTemperature"}));
  EXPECT_EQ(driver->Calls()[1].longs, std::vector<int32_t>{-40});
  EXPECT_EQ(driver->Calls()[4].longs, std::vector<int32_t>{-25});
  EXPECT_FALSE(link->Connected());
  EXPECT_FALSE(d->server.Stopping());
}

// Requests that came whole before their client went are executed before the next client is
// served, their replies dropped and told once; never on the next client's connection, also when
// that client was accepted in the same pass as the close.
TEST_F(Server, RequestsOfADepartedClientRunBeforeTheNextClientWithoutAReply) {
  const Bytes exposure = MakeFrame(mSETEXPOSURETIME, 0, LE(2.0f));
  const Bytes readMode = MakeFrame(mSETREADMODE, 0, LE(4));
  const struct {
    const char* what;
    bool acceptInTheSamePass;
    std::vector<Bytes> left;
    const char* notice;
  } cases[] = {
      {"one request", false, {readMode}, "Notice:reply to SetReadMode dropped: its client had gone"},
      {"several, the next client in the same pass",
       true,
       {exposure, exposure, readMode},
       "Notice:replies to 3 requests dropped (the last to SetReadMode): their client had gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script.clear();
    events.Take();
    const size_t calledBefore = driver->Names().size();
    parts.data->sent.clear();
    Accept(3);
    Then([this, &c] {
      for (const Bytes& r : c.left) parts.data->DeliverReceive(r);
      parts.data->DeliverClose();
      if (c.acceptInTheSamePass) parts.answer->DeliverAccept(5);
    });
    if (!c.acceptInTheSamePass) Accept(5);
    Request(mGETSTATUS, LE(0));  // the new client's own request is answered
    Then([] {});
    link->Serve(int16_t{1});
    std::vector<std::string> expected = {StartMessage(), "Disconnected", "Connected", "Idle"};
    for (const Bytes& r : c.left) {
      expected.push_back("Busy");
      expected.push_back(r == exposure ? "Log:SetExposureTime" : "Log:SetReadMode");
    }
    for (const char* e : {c.notice, "Disconnected", "Connected", "Idle", "Busy", "Log:GetStatus", "Idle"}) {
      expected.push_back(e);
    }
    EXPECT_EQ(events.Take(), expected);
    std::vector<std::string> names = {"Initialize", "SetTemperature", "CoolerON"};
    for (const Bytes& r : c.left) names.push_back(r == exposure ? "SetExposureTime" : "SetReadMode");
    names.push_back("GetStatus");
    const auto called = driver->Names();
    EXPECT_EQ(std::vector<std::string>(called.begin() + static_cast<std::ptrdiff_t>(calledBefore), called.end()),
              names);
    ASSERT_EQ(parts.data->sent.size(), 1u);
    EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
  }
}

// What one connection may have waiting is bounded by count (and by the memory it takes): a
// client that sends more ahead of the replies is cut off, told, and its requests that came
// within the bound are run as those of a departed client; the next client is served.
TEST_F(Server, AClientThatSendsMoreAheadThanItsConnectionMayQueueIsCutOff) {
  const Bytes status = MakeFrame(mGETSTATUS, 0, LE(0));
  const size_t most = FrameReceiver::kMaxQueuedRequests;
  Accept(3);
  Then([&] {
    Bytes flood;
    for (size_t i = 0; i < most + 5; ++i) flood.insert(flood.end(), status.begin(), status.end());
    parts.data->DeliverReceive(flood);
  });
  Accept(4);
  Request(mGETSTATUS, LE(0));
  Then([] {});
  link->Serve(int16_t{1});
  const auto e = events.Take();
  EXPECT_EQ(std::count(e.begin(), e.end(),
                       "Notice:client cut off: it sent more than 1024 requests, or 65 MiB of them, ahead of their "
                       "replies (5 dropped)"),
            1);
  EXPECT_EQ(std::count(e.begin(), e.end(),
                       "Notice:replies to 1024 requests dropped (the last to GetStatus): their client had gone"),
            1);
  EXPECT_EQ(std::count(e.begin(), e.end(), "Log:GetStatus"), 1025);
  ASSERT_EQ(parts.data->sent.size(), 1u);  // the next client's
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
}

// A client asks to connect while the close of the one served has come but not yet been
// delivered (Windows may announce the new connection first): the close is taken in first, and
// the new client is served instead of being turned away.
TEST_F(Server, AClientThatReconnectsAtOnceIsNotTurnedAwayForItsEarlierConnection) {
  Accept(3);
  Request(mGETSTATUS, LE(0));
  Then([this] {
    parts.data->onTakeWaitingClose = [this] { parts.data->DeliverClose(); };
    parts.answer->DeliverAccept(5);
    parts.data->onTakeWaitingClose = nullptr;
  });
  Request(mGETSTATUS, LE(0));
  Then([] {});
  link->Serve(int16_t{1});
  EXPECT_EQ(parts.data->calls,
            (std::vector<std::string>{"LineMode 0", "Accept 3", "TakeWaitingClose", "Accept 5", "Close"}));
  EXPECT_EQ(events.Take(),
            (std::vector<std::string>{StartMessage(), "Disconnected", "Connected", "Idle", "Busy", "Log:GetStatus",
                                      "Idle", "Disconnected", "Connected", "Idle", "Busy", "Log:GetStatus", "Idle"}));
  EXPECT_EQ(parts.data->sent.size(), 2u);
}

TEST_F(Server, PartialFrameOfADepartedClientDoesNotEatTheNextClientsRequest) {
  Accept(3);
  Then([this] {
    const Bytes frame = MakeFrame(mSETREADMODE, 0, LE(4));
    parts.data->DeliverReceive(std::span<const uint8_t>(frame.data(), 27));
    parts.data->DeliverClose();
  });
  Accept(5);
  Request(mGETSTATUS, LE(0));
  link->Serve(int16_t{1});
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
}

TEST_F(Server, ServeWhileConnectedRaises20204AndDoesNothing) {
  d->mblnConnected = kTrue;
  try {
    link->Serve(int16_t{6000});
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), 20204);
    EXPECT_EQ(e.Description(), "A data connection is currently open.");
  }
  EXPECT_TRUE(driver->Calls().empty());
  EXPECT_TRUE(events.Take().empty());
  EXPECT_TRUE(parts.answer->calls.empty());
  EXPECT_EQ(parts.pump->passes, 0);
}

TEST_F(Server, InitializeFailingSkipsTemperatureAndCoolerButServes) {
  driver->resultFor["Initialize"] = 20003;
  Accept(1);
  Request(mCOOLEROFF, {});
  link->Directory("/opt/cam");
  link->Serve(int16_t{6000});
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"Initialize", "CoolerOFF"}));
  EXPECT_EQ(driver->Calls()[0].text, "/opt/cam");
  EXPECT_EQ(parts.data->sent.at(0), MakeFrame(mCOOLEROFF, 20002, {}));
  EXPECT_EQ(parts.answer->calls.at(1), "Listen");
}

TEST_F(Server, StartMessageLeavesOutTheTimeAtMidnight) {
  struct Case {
    LocalTime t;
    std::string message;
  };
  for (const Case& c : {Case{86400 * 20833, "Server mode started: date20833"},
                        Case{86400 * 20833 + 1, "Server mode started: date20833 time1"},
                        Case{86400 * 20833 + 86399, "Server mode started: date20833 time86399"}}) {
    parts.clock->Set(c.t);
    link->Serve(int16_t{1});
    const auto seen = events.Take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "Log:" + c.message);
  }
}

TEST_F(Server, FailuresBeforeListeningReachTheCaller) {
  driver->throwFor.insert_or_assign("Initialize", LinkError(kErrDllLoad, "Error in loading DLL"));
  EXPECT_THROW(link->Serve(int16_t{1}), LinkError);
  EXPECT_TRUE(parts.answer->calls.empty());
  EXPECT_TRUE(events.Take().empty());

  link->Driver(nullptr);
  try {
    link->Serve(int16_t{1});
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), kErrDllLoad);
  }
}

TEST_F(Server, FailureWhileDispatchingAbandonsOnlyThatRequest) {
  driver->throwFor.insert_or_assign("GetStatus", LinkError(kErrDllEntryPoint, "Can't find DLL entry point"));
  Accept(1);
  Request(mGETSTATUS, LE(0));
  Request(mSETTRIGGERMODE, LE(1));
  link->Serve(int16_t{1});
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mSETTRIGGERMODE, 20002, LE(0)));
}

TEST_F(Server, StopWhileWaitingForAClientClosesBothSockets) {
  d->mblnConnected = kFalse;
  link->Serve(int16_t{1});
  EXPECT_EQ(parts.answer->calls.back(), "Close");
  EXPECT_EQ(parts.data->calls.back(), "Close");
  EXPECT_EQ(events.Take(), (std::vector<std::string>{StartMessage(), "Disconnected"}));
  EXPECT_FALSE(d->server.Stopping());
  // Serving can start again afterwards.
  Accept(2);
  link->Serve(int16_t{1});
  EXPECT_EQ(events.Take(), (std::vector<std::string>{StartMessage(), "Disconnected", "Connected", "Idle"}));
}

TEST_F(Server, StopFromAnEventHandlerWhileServingAClient) {
  Accept(1);
  events.onEvent = [this](const std::string& e) {
    if (e == "Log:GetStatus") link->StopServing();
  };
  Request(mGETSTATUS, LE(0));
  Request(mGETSTATUS, LE(0));  // never dispatched
  link->Serve(int16_t{1});
  EXPECT_EQ(parts.data->sent.size(), 1u);
  EXPECT_FALSE(link->Connected());
  EXPECT_EQ(parts.data->calls.back(), "Close");
}

TEST_F(Server, HostHandlersThatRaiseAnythingDoNotEndServing) {
  // Every event handler raises, each kind in turn; serving goes on, and a request whose Log
  // handler raised is abandoned while the next one is answered.
  int raised = 0;
  events.onEvent = [&raised](const std::string& e) {
    if (e == "Log:GetStatus") throw std::runtime_error("host handler failed");
    if (e == "Connected" || e == "Disconnected") {
      ++raised;
      throw 42;
    }
    if (e == "Idle") {
      ++raised;
      throw LinkError(5, "Invalid procedure call or argument");
    }
  };
  Accept(1);
  Request(mGETSTATUS, LE(0));
  Request(mSETTRIGGERMODE, LE(1));
  Close();
  Accept(2);
  Request(mSETREADMODE, LE(4));
  link->Serve(int16_t{1});
  ASSERT_EQ(parts.data->sent.size(), 2u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mSETTRIGGERMODE, 20002, LE(0)));
  EXPECT_EQ(parts.data->sent[1], MakeFrame(mSETREADMODE, 20002, LE(0)));
  EXPECT_GE(raised, 6);
}

TEST_F(Server, NoListeningSocketFailsServeBeforeListening) {
  link->mdssAnswer(nullptr);
  try {
    link->Serve(int16_t{1});
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), kErrObjectNotSet);
  }
}

TEST_F(Server, AReplyWaitingForSendReadyEndsWhenTheHostStopsServing) {
  Accept(1);
  Then([this] {
    parts.data->refuseSends = 1000;
    parts.data->DeliverReceive(MakeFrame(mGETSTATUS, 0, LE(0)));
  });
  Then([] {});
  link->Serve(int16_t{1});  // the script runs out during the reply's wait and stops serving
  EXPECT_TRUE(parts.data->sent.empty());
  const auto& calls = parts.data->calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SendReadyNotify 1"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SendReadyNotify 0"), calls.end());
}

TEST_F(Server, AStopAskedWhileNotServingIsForNoLaterServing) {
  link->StopServing();  // nothing is served yet: this stop is for nothing
  Accept(1);
  Request(mGETSTATUS, LE(0));
  Then([] {});
  link->Serve(int16_t{1});
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
}

TEST(ServerStop, AStopWhileServeIsStartingStopsIt) {
  // The driver's Initialize, Serve's first step, waits until another thread has asked to stop.
  struct SlowStart : ForwardingDriver {
    using ForwardingDriver::ForwardingDriver;
    std::promise<void> entered;
    std::shared_future<void> stopAsked;
    int32_t Initialize(const char* dir) override {
      entered.set_value();
      stopAsked.wait();
      return ForwardingDriver::Initialize(dir);
    }
  };
  StandIns parts;
  auto driver = std::make_shared<SlowStart>(std::make_shared<FakeDriver>());
  std::promise<void> asked;
  driver->stopAsked = asked.get_future().share();
  parts.driver = driver;
  CcdLink link(parts.Parts());
  link.Client(false);
  std::thread other([&] {
    driver->entered.get_future().wait();
    link.StopServing();
    asked.set_value();
  });
  link.Serve(int16_t{1});  // returns: the stop came during its start
  other.join();
  EXPECT_EQ(parts.answer->calls, (std::vector<std::string>{"LocalPort 1", "Listen", "Close"}));
}

TEST(ServerStop, AStopNeverEndsASendOfTheClientRole) {
  StandIns parts;
  CcdLink link(parts.Parts());
  CcdLinkTestPeer::Of(link).mblnConnected = kTrue;
  link.StopServing();
  // The socket is full twice and then takes the frame.
  parts.data->refuseSends = 2;
  parts.pump->onPass = [&] { parts.data->DeliverSendReady(); };
  BoundedArray<uint8_t> data(0, {1, 2, 3});
  int32_t size = 3;
  link.SendData(data, size);
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], (Bytes{1, 2, 3}));
}

TEST_F(Server, AClientThatStallsInAFrameOrSendsNothingIsCutOff) {
  struct Case {
    const char* what;
    int32_t frameTimeout, idleTimeout;
    Bytes sent;  // what the first client sends before it stalls
    const char* notice;
  };
  const Bytes frame = MakeFrame(mGETSTATUS, 0, LE(0));
  for (const Case& c : {Case{"a frame begun", 5, 0, Bytes(frame.begin(), frame.begin() + 10),
                             "Notice:client cut off: a frame begun 5 s ago is not complete"},
                        Case{"nothing at all", 0, 7, {}, "Notice:client cut off: no request for 7 s"}}) {
    SCOPED_TRACE(c.what);
    link->FrameTimeout(c.frameTimeout);
    link->IdleTimeout(c.idleTimeout);
    script.clear();
    events.Take();
    parts.data->sent.clear();
    parts.pump->passes = 0;
    Accept(1);
    Then([this, c] {
      if (!c.sent.empty()) parts.data->DeliverReceive(c.sent);
    });
    // The clock moves a second a pass; the next client comes when the slot is free again.
    for (int i = 0; i < 12; ++i) Then([this] { parts.clock->Advance(1); });
    Accept(2);
    Request(mGETSTATUS, LE(0));
    Then([] {});
    link->Serve(int16_t{1});
    const auto e = events.Take();
    EXPECT_NE(std::find(e.begin(), e.end(), c.notice), e.end());
    EXPECT_EQ(std::count(e.begin(), e.end(), "Connected"), 2);
    ASSERT_EQ(parts.data->sent.size(), 1u);  // the second client is served
    EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
  }
}

// A client that stops taking its replies is cut off once one has waited the frame time limit
// for the socket to take it, so that the next client can be served.
TEST_F(Server, AClientThatDoesNotTakeItsReplyIsCutOff) {
  link->FrameTimeout(5);
  Accept(1);
  Then([this] {
    parts.data->refuseSends = 1000;  // the peer reads nothing: the socket never takes the reply
    parts.data->DeliverReceive(MakeFrame(mGETSTATUS, 0, LE(0)));
  });
  // The clock moves a second a pass while the reply waits.
  for (int i = 0; i < 12; ++i) Then([this] { parts.clock->Advance(1); });
  Then([this] { parts.data->refuseSends = 0; });
  Accept(2);
  Request(mGETSTATUS, LE(0));
  Then([] {});
  link->Serve(int16_t{1});
  const auto e = events.Take();
  EXPECT_EQ(std::count(e.begin(), e.end(), "Notice:client cut off: a reply not taken within 5 s"), 1);
  EXPECT_EQ(std::count(e.begin(), e.end(), "Connected"), 2);
  ASSERT_EQ(parts.data->sent.size(), 1u);  // the second client is served
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
}

// The time of the last request is kept whatever the limit is: one switched on while a client is
// served counts from that client's last request.
TEST_F(Server, AnIdleLimitSwitchedOnWhileAClientIsServedCountsFromItsLastRequest) {
  std::vector<std::string> after59;
  Accept(1);
  Then([this] { parts.clock->Advance(100); });
  Request(mGETSTATUS, LE(0));
  Then([this] { link->IdleTimeout(60); });
  Then([this] { parts.clock->Advance(59); });
  Then([&] { after59 = events.Snapshot(); });
  Then([this] { parts.clock->Advance(1); });
  Then([] {});
  link->Serve(int16_t{1});
  const std::string cutOff = "Notice:client cut off: no request for 60 s";
  EXPECT_EQ(std::count(after59.begin(), after59.end(), cutOff), 0);
  const auto e = events.Take();
  EXPECT_EQ(std::count(e.begin(), e.end(), cutOff), 1);
}

TEST_F(Server, WhatADepartedClientLeftIsReleasedButASuccessfulImageIsKept) {
  // A failed command 4 (the driver refuses), large lists and an I2C burst, then the client goes.
  driver->resultFor["GetAcquiredData"] = ReturnCode::AcquisitionErrors;
  const int32_t big = 1 << 20;  // values, 4 MiB
  Accept(1);
  Request(mGETACQUIREDDATA, LE(4 * big));
  Request(mSETRANDOMTRACK, Concat({LE(1), Bytes(4 * static_cast<size_t>(big), 0)}));
  Request(mSETCOMPLEXIMAGE, Concat({LE(1), Bytes(4 * static_cast<size_t>(big), 0)}));
  Request(mI2CBURSTWRITE, Concat({{0x50}, LE(4), Bytes(4 * static_cast<size_t>(big), 0)}));
  Close();
  Then([] {});
  link->Serve(int16_t{1});
  const auto& slots = d->server.slots;
  // Not dimensioned, and holding no memory either.
  EXPECT_FALSE(slots.mlngArgDataArray.Dimensioned());
  EXPECT_EQ(slots.mlngArgDataArray.Values().capacity(), 0u);
  EXPECT_EQ(slots.mlngArgTrackArray.Values().capacity(), 0u);
  EXPECT_EQ(slots.mlngArgImageArray.Values().capacity(), 0u);
  EXPECT_EQ(slots.mbytArgDataArray.Values().capacity(), 0u);
  for (const ByteArray* b : {&d->receiver.mbytReceiveBuffer, &d->receiver.mbytChunk, &d->receiver.mbytReceivedData,
                             &d->exchange.mbytSendBuffer, &d->commands.mbytPayload}) {
    EXPECT_LE(b->capacity(), size_t{1} << 20);
  }

  // The image of a successful command 4 is kept for the pieces a next client fetches.
  driver->resultFor.clear();
  script.clear();
  parts.data->sent.clear();
  Accept(2);
  Request(mGETACQUIREDDATA, LE(100));
  Close();
  Accept(3);
  Request(mSENDACQUIREDDATA, Concat({LE(1), LE(2), LE(0), LE(0)}));
  Then([] {});
  link->Serve(int16_t{1});
  EXPECT_EQ(slots.mlngArgDataArray.UpperBound(), 100);
  ASSERT_EQ(parts.data->sent.size(), 2u);
  EXPECT_EQ(parts.data->sent[1],
            MakeFrame(mSENDACQUIREDDATA, 20002,
                      Concat({LE(0), LE(0), LE(FakeDriver::ImageValue(7, 0)), LE(FakeDriver::ImageValue(7, 1))})));
}

TEST_F(Server, ImagesBeyondTheLimitAreAnswered20010WithoutTheDriver) {
  link->MaxImageValues(1000);
  EXPECT_EQ(Serve(mGETACQUIREDDATA, LE(1001)), MakeFrame(mGETACQUIREDDATA, 20010, Bytes(4, 0)));
  EXPECT_EQ(Serve(mGETACQUIREDDATA, LE(1000)), MakeFrame(mGETACQUIREDDATA, 20002, Bytes(4, 0)));
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"GetAcquiredData"}));
}

}  // namespace
}  // namespace ccdlink::test
