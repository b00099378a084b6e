// Connect, Disconnect and IsDotAddress with the scriptable socket and the fake clock.

#include <gtest/gtest.h>

#include "errors/Errors.h"
#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

struct DotCase {
  const char* text;
  bool expected;
};

// Printed by its fields: the default would print the struct's bytes, padding included.
void PrintTo(const DotCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" -> " << (c.expected ? "true" : "false");
}

class IsDotAddressTable : public ::testing::TestWithParam<DotCase> {};

TEST_P(IsDotAddressTable, AnswersAndLeavesTheTextAsItWas) {
  StandIns parts;
  CcdLink link(parts.Parts());
  const std::string original = GetParam().text;
  std::string text = original;
  EXPECT_EQ(link.IsDotAddress(text), GetParam().expected) << '"' << original << '"';
  EXPECT_EQ(text, original);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsDotAddressTable,
    ::testing::Values(DotCase{"10.0.0.1", true}, DotCase{" 10.0.0.1 ", true}, DotCase{"   10.0.0.1", true},
                      DotCase{"0.0.0.0", true}, DotCase{"255.255.255.255", true}, DotCase{"127.0.0.1", true},
                      DotCase{"1.2.3.4.5", true}, DotCase{"1.2.3..5", true}, DotCase{"1.2.3.254.5", true},
                      DotCase{"10.0.0.256", false}, DotCase{"10.0.0", false}, DotCase{"10..0.1", false},
                      DotCase{"010.0.0.1", false}, DotCase{"-1.0.0.1", false}, DotCase{"+1.0.0.1", false},
                      DotCase{"1.0.0.1e0", false}, DotCase{"", false}, DotCase{"   ", false},
                      DotCase{"localhost", false}, DotCase{"camera.example.org", false}, DotCase{"10.0.0.host", false},
                      DotCase{"1.2.3.4.50", false}, DotCase{"1.2.3.0.5", false}, DotCase{"1.2.3.4.5.6", false},
                      DotCase{"1.2.3.4.", false}, DotCase{"1.2.3.255.5", false}, DotCase{"1.2.3.00", false},
                      DotCase{"1.2.3.1000", false}, DotCase{".1.2.3", false}, DotCase{"1. 2.3.4", false},
                      DotCase{"1.2.3.4 x", false}, DotCase{"\t10.0.0.1", false}, DotCase{"::1", false},
                      DotCase{"1.2.3.-4", false}),
    [](const ::testing::TestParamInfo<DotCase>& info) { return "case" + std::to_string(info.index); });

// Members are initialised in the order declared: `link` is built from `parts`, and `d` is bound
// through `link`, so this order must stay.
struct ClientConnection : ::testing::Test {
  StandIns parts;
  CcdLink link{parts.Parts()};
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);

  /// The number of the error that Connect raised, or 0.
  int32_t ConnectError(const std::string& address, int16_t port, int32_t timeout) {
    // Only LinkError is turned into a number. Another exception escapes and fails the test, so it
    // cannot pass for the 0 that means success.
    try {
      link.Connect(address, port, timeout);
    } catch (const LinkError& e) {
      return e.Number();
    }
    return 0;
  }
};

TEST_F(ClientConnection, ConnectClosesBothThenSetsAddressPortAndOpens) {
  parts.data->calls.clear();
  parts.answer->calls.clear();
  int32_t timeout = 0;
  int16_t port = 4000;
  std::string address = " 10.0.0.1 ";
  link.Connect(address, port, timeout);
  EXPECT_EQ(parts.answer->calls, (std::vector<std::string>{"Close"}));
  // Of the two spaces after RemoteDotAddr one is the log's separator and one belongs to the
  // address: the socket gets the text untrimmed, although the outer spaces do not stop it from
  // counting as a dotted address.
  EXPECT_EQ(parts.data->calls,
            (std::vector<std::string>{"Close", "RemoteDotAddr  10.0.0.1 ", "RemotePort 4000", "Open"}));
  EXPECT_EQ(address, " 10.0.0.1 ");
  EXPECT_TRUE(link.Client());
}

TEST_F(ClientConnection, HostNameGoesToRemoteHostAsGiven) {
  parts.data->calls.clear();
  link.Connect(" camera-pc ", int16_t{-1}, 0);
  EXPECT_EQ(parts.data->calls, (std::vector<std::string>{"Close", "RemoteHost  camera-pc ", "RemotePort -1", "Open"}));
}

TEST_F(ClientConnection, NoWaitReturnsAtOnceAndConnectedFollowsTheNotification) {
  // Zero and negative limits both mean no wait, so the pump's pass count must not move.
  for (int32_t timeout : {0, -5}) {
    const int passes = parts.pump->passes;
    link.Connect("10.0.0.1", int16_t{4000}, timeout);
    EXPECT_EQ(parts.pump->passes, passes);
    // In the second round the link is still connected from the first, so this also shows that
    // Connect clears the flag.
    EXPECT_FALSE(link.Connected());
    parts.data->DeliverConnect();
    EXPECT_TRUE(link.Connected());
  }
}

TEST_F(ClientConnection, WaitsUntilTheConnectNotification) {
  parts.pump->onPass = [&] {
    // The pass count already includes the current pass when `onPass` runs, so the notification
    // comes in the third pass and the wait must end without a fourth.
    if (parts.pump->passes == 3) parts.data->DeliverConnect();
  };
  EXPECT_EQ(ConnectError("10.0.0.1", 4000, 5), 0);
  EXPECT_TRUE(link.Connected());
  EXPECT_EQ(parts.pump->passes, 3);
}

TEST_F(ClientConnection, TimesOutWith20201WhenTheClockReachesTheDeadline) {
  // With a limit of 3 the clock reads 1, 2, then 3 units after the start; reaching the deadline is
  // enough, so the third pass is the last.
  parts.pump->onPass = [&] { parts.clock->Advance(1); };
  EXPECT_EQ(ConnectError("10.0.0.1", 4000, 3), ErrorNumber(ReturnCode::ConnectTimeout));
  EXPECT_EQ(parts.pump->passes, 3);
  EXPECT_FALSE(link.Connected());
}

TEST_F(ClientConnection, TimeoutTextIsTheConnectText) {
  parts.pump->onPass = [&] { parts.clock->Advance(10); };
  try {
    link.Connect("10.0.0.1", int16_t{4000}, 1);
    // Without this, a Connect that returned normally would skip the handler and the test would
    // pass with nothing checked.
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), 20201);
    EXPECT_EQ(e.Description(), "Attempt to connect to Raman analyzer timed out.");
  }
}

TEST_F(ClientConnection, DeadlineIsTestedBeforeTheFlag) {
  // The connection completes in the very pass in which the deadline is reached.
  parts.pump->onPass = [&] {
    parts.clock->Advance(2);
    parts.data->DeliverConnect();
  };
  // The caller gets the timeout error although the link ends up connected, so this error alone
  // does not prove that there is no connection.
  EXPECT_EQ(ConnectError("10.0.0.1", 4000, 2), ErrorNumber(ReturnCode::ConnectTimeout));
  EXPECT_TRUE(link.Connected());
  EXPECT_EQ(parts.pump->passes, 1);
}

TEST_F(ClientConnection, ACloseNotificationDuringTheWaitIsNotActedUpon) {
  // A refused attempt: the wait goes on until the deadline.
  parts.pump->onPass = [&] {
    if (parts.pump->passes == 1) parts.data->DeliverClose();
    parts.clock->Advance(1);
  };
  // The close arrives in pass 1, yet all four passes run before the limit of 4 is reached; the
  // error is the ordinary timeout, not one of its own.
  EXPECT_EQ(ConnectError("10.0.0.1", 4000, 4), ErrorNumber(ReturnCode::ConnectTimeout));
  EXPECT_EQ(parts.pump->passes, 4);
}

TEST_F(ClientConnection, ALateConnectNotificationStillSetsConnected) {
  parts.pump->onPass = [&] { parts.clock->Advance(1); };
  EXPECT_EQ(ConnectError("10.0.0.1", 4000, 1), ErrorNumber(ReturnCode::ConnectTimeout));
  EXPECT_FALSE(link.Connected());
  // Connect has already raised its error here; the notification is still handled, because a
  // timeout does not detach the link from its data socket.
  parts.data->DeliverConnect();
  EXPECT_TRUE(link.Connected());
}

TEST_F(ClientConnection, ConnectWhileConnectedClosesFirst) {
  link.Connect("10.0.0.1", int16_t{4000}, 0);
  parts.data->DeliverConnect();
  ASSERT_TRUE(link.Connected());
  parts.data->calls.clear();
  // Starts as true so that the check below also fails if the wait never runs a pass.
  bool connectedDuringWait = true;
  parts.pump->onPass = [&] {
    // Must be read before the notification is delivered, which sets the flag again.
    connectedDuringWait = link.Connected();
    parts.data->DeliverConnect();
  };
  EXPECT_EQ(ConnectError("10.0.0.2", 4001, 5), 0);
  EXPECT_FALSE(connectedDuringWait);
  EXPECT_TRUE(link.Connected());
  ASSERT_FALSE(parts.data->calls.empty());
  EXPECT_EQ(parts.data->calls.front(), "Close");
}

TEST_F(ClientConnection, ConnectPutsAServerIntoTheClientRole) {
  link.Client(false);
  link.Connect("10.0.0.1", int16_t{4000}, 0);
  EXPECT_TRUE(link.Client());
  // Close as the last entry shows that the listening socket was not opened again after Connect
  // shut it.
  EXPECT_EQ(parts.answer->calls.back(), "Close");
}

/// A socket whose set-up operations fail, to show that Connect and Disconnect skip them,
/// whatever the host's socket raises.
struct FailingSocket : ScriptSocket {
  // Must be set before an overridden operation runs, since calling an empty std::function throws
  // an exception of its own. Open is not overridden, so it fails only through `openError`.
  std::function<void()> fail;
  void Close() override {
    // The base class logs the call before the failure is raised, so the tests can see that the
    // operation was tried and in what order.
    ScriptSocket::Close();
    fail();
  }
  void RemoteDotAddr(const std::string& a) override {
    ScriptSocket::RemoteDotAddr(a);
    fail();
  }
  void RemoteHost(const std::string& h) override {
    ScriptSocket::RemoteHost(h);
    fail();
  }
  void RemotePort(int16_t p) override {
    ScriptSocket::RemotePort(p);
    fail();
  }
};

TEST(ClientConnectionFailures, SetUpFailuresOfAnyKindAreSkippedAndOpenFailuresReachTheCaller) {
  // Three unrelated kinds, the last an int: handlers for LinkError or std::exception alone would
  // let it through.
  const std::vector<std::pair<const char*, std::function<void()>>> failures = {
      {"LinkError", [] { throw LinkError(10022, "invalid"); }},
      {"std::runtime_error", [] { throw std::runtime_error("host socket failed"); }},
      {"not an exception class", [] { throw 42; }},
  };
  for (const auto& [what, fail] : failures) {
    SCOPED_TRACE(what);
    StandIns parts;
    auto answer = std::make_shared<FailingSocket>();
    auto data = std::make_shared<FailingSocket>();
    answer->fail = fail;
    data->fail = fail;
    // Only the sockets are exchanged; the pump remains the one in `parts`, so its pass count below
    // still belongs to this link.
    CcdLinkParts p = parts.Parts();
    p.answer = answer;
    p.data = data;
    CcdLink link(p);
    data->calls.clear();
    EXPECT_NO_THROW(link.Connect("10.0.0.1", int16_t{4000}, 0));
    EXPECT_EQ(answer->calls, (std::vector<std::string>{"Close"}));
    EXPECT_EQ(data->calls, (std::vector<std::string>{"Close", "RemoteDotAddr 10.0.0.1", "RemotePort 4000", "Open"}));

    // From here on Open raises this number. Unlike the failures of the set-up steps, it must reach
    // the caller unchanged.
    data->openError = 10049;
    try {
      link.Connect("camera-pc", int16_t{4000}, 5);
      FAIL() << "no error";
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), 10049);
      EXPECT_EQ(e.Description(), "open failed");
    }
    // The first Connect had no time limit to wait for, and the second, with a limit of 5, failed
    // in Open before its wait began.
    EXPECT_EQ(parts.pump->passes, 0);

    // Disconnect closes the listening socket although closing the data socket failed.
    data->calls.clear();
    answer->calls.clear();
    EXPECT_NO_THROW(link.Disconnect());
    EXPECT_EQ(data->calls, (std::vector<std::string>{"Close"}));
    EXPECT_EQ(answer->calls, (std::vector<std::string>{"Close"}));
  }
}

TEST(ClientConnectionFailures, ASocketReplacedByNoneIsSkipped) {
  StandIns parts;
  CcdLink link(parts.Parts());
  link.mdssAnswer(nullptr);
  parts.data->calls.clear();
  EXPECT_NO_THROW(link.Connect("10.0.0.1", int16_t{4000}, 0));
  EXPECT_EQ(parts.data->calls,
            (std::vector<std::string>{"Close", "RemoteDotAddr 10.0.0.1", "RemotePort 4000", "Open"}));
  EXPECT_NO_THROW(link.Disconnect());

  // Without a data socket nothing can be opened: that reaches the caller; Disconnect skips it.
  link.mdssData(nullptr);
  try {
    link.Connect("10.0.0.1", int16_t{4000}, 1);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), kErrObjectNotSet);
  }
  EXPECT_NO_THROW(link.Disconnect());
  EXPECT_FALSE(link.Connected());
}

TEST_F(ClientConnection, DisconnectClosesDataThenListeningAndKeepsTheRole) {
  link.Connect("10.0.0.1", int16_t{4000}, 0);
  parts.data->DeliverConnect();
  // Connect has set the client role, so it is switched by hand; otherwise a Disconnect that forced
  // the client role would go unnoticed.
  link.Client(false);
  parts.data->calls.clear();
  parts.answer->calls.clear();
  EXPECT_NO_THROW(link.Disconnect());
  EXPECT_FALSE(link.Connected());
  EXPECT_FALSE(link.Client());
  EXPECT_EQ(parts.data->calls, (std::vector<std::string>{"Close"}));
  EXPECT_EQ(parts.answer->calls, (std::vector<std::string>{"Close"}));
}

TEST_F(ClientConnection, DisconnectWithNothingOpenRaisesNothing) {
  EXPECT_NO_THROW(link.Disconnect());
  EXPECT_NO_THROW(link.Disconnect());
  EXPECT_FALSE(link.Connected());
}

TEST_F(ClientConnection, CloseNotificationClearsConnectedAndRaisesNoEvent) {
  EventRecorder recorder;
  link.Events(&recorder);
  link.Connect("10.0.0.1", int16_t{4000}, 0);
  parts.data->DeliverConnect();
  ASSERT_TRUE(link.Connected());
  parts.data->DeliverClose();
  EXPECT_FALSE(link.Connected());
  // The recorder was attached before Connect, so the empty list covers the connect notification as
  // well as the close.
  EXPECT_TRUE(recorder.Take().empty());
}

}  // namespace
}  // namespace ccdlink::test
