// Server mode against the scripted pump and sockets: start-up, the event sequence, one client at
// a time, ignored failures and StopServing.

#include <gtest/gtest.h>

#include <deque>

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
  void Accept(int16_t id) { Then([this, id] { parts.answer->DeliverAccept(id); }); }
  void Request(int16_t code, Bytes payload) {
    Then([this, code, payload] { parts.data->DeliverReceive(MakeFrame(code, 0, payload)); });
  }
  void Close() { Then([this] { parts.data->DeliverClose(); }); }
  std::string StartMessage() { return "Log:Server mode started: date20833 time" + std::to_string(SecondsOfDay(parts.clock->Now())); }
};

TEST_F(Server, EventSequenceOverTwoClients) {
  Accept(3);
  Accept(9);  // a second client while one is served is not accepted
  Request(mGETSTATUS, LE(0));
  Close();
  Accept(4);
  Request(0, {});
  Request(42, LE(1));
  Request(mSETTEMPERATURE, LE(-25));
  link->Serve(int16_t{6000});

  EXPECT_EQ(events.Take(), (std::vector<std::string>{StartMessage(), "Disconnected", "Connected", "Idle", "Busy",
                                                     "Log:GetStatus", "Idle", "Disconnected", "Connected", "Idle",
                                                     "Busy", "Idle", "Busy", "Idle", "Busy", "Log:SetTemperature",
                                                     "Idle"}));
  EXPECT_EQ(parts.answer->calls, (std::vector<std::string>{"LocalPort 6000", "Listen", "Close"}));
  EXPECT_EQ(parts.data->calls, (std::vector<std::string>{"LineMode 0", "Accept 3", "Accept 4", "Close"}));
  // Codes 0 and 42 are not answered.
  ASSERT_EQ(parts.data->sent.size(), 2u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
  EXPECT_EQ(parts.data->sent[1], MakeFrame(mSETTEMPERATURE, 20002, LE(0)));
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"Initialize", "SetTemperature", "CoolerON", "GetStatus",
                                                       "SetTemperature"}));
  EXPECT_EQ(driver->Calls()[1].longs, std::vector<int32_t>{-40});
  EXPECT_EQ(driver->Calls()[4].longs, std::vector<int32_t>{-25});
  EXPECT_FALSE(link->Connected());
  EXPECT_FALSE(d->server.Stopping());
}

TEST_F(Server, RequestCompletedAsItsConnectionClosesRunsOnTheNextWithoutAReplyToIt) {
  Accept(3);
  Then([this] {
    parts.data->DeliverReceive(MakeFrame(mSETREADMODE, 0, LE(4)));
    parts.data->DeliverClose();
  });
  Accept(5);
  Request(mGETSTATUS, LE(0));  // the new client's own request is answered
  Then([] {});
  link->Serve(int16_t{1});
  EXPECT_EQ(events.Take(),
            (std::vector<std::string>{StartMessage(), "Disconnected", "Connected", "Idle", "Disconnected",
                                      "Connected", "Idle", "Busy", "Log:SetReadMode",
                                      "Notice:reply to SetReadMode dropped: its client had gone", "Idle", "Busy",
                                      "Log:GetStatus", "Idle"}));
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"Initialize", "SetTemperature", "CoolerON", "SetReadMode",
                                                       "GetStatus"}));
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, LE(101)));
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

}  // namespace
}  // namespace ccdlink::test
