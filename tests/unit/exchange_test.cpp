// One request and its reply: sending, waiting out a full socket, the time limit and the checks
// that a reply answers its request.

#include <gtest/gtest.h>

#include "errors/Errors.h"
#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

constexpr int32_t Raised(int32_t code) { return static_cast<int32_t>(static_cast<uint32_t>(code) + 0x80040000u); }

struct ExchangeTest : ::testing::Test {
  StandIns parts;
  CcdLink link{parts.Parts()};
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);

  ExchangeTest() { d.mblnConnected = kTrue; }

  /// The peer answers every frame sent with this one; it arrives in the next pass.
  void AnswerWith(std::vector<Bytes> replies) {
    parts.data->onSend = [this, replies](const Bytes&) {
      parts.pump->Post([this, replies] {
        for (const auto& r : replies) parts.data->DeliverReceive(r);
      });
    };
  }
  /// Runs Transact and returns the number of the error it raised, 0 if none.
  int32_t Run(int16_t command, int32_t& errorReturn, ByteArray& payload, int32_t n) {
    try {
      d.exchange.Transact(command, errorReturn, payload, n);
      return 0;
    } catch (const LinkError& e) {
      return e.Number();
    }
  }
};

TEST_F(ExchangeTest, ReplyPayloadReplacesTheFirstNBytesOnly) {
  AnswerWith({MakeFrame(mSETEXPOSURETIME, 20002, {9, 8, 7, 6})});
  ByteArray payload = {1, 2, 3, 4, 0xEE, 0xEE};
  int32_t errorReturn = -1;
  ASSERT_EQ(Run(mSETEXPOSURETIME, errorReturn, payload, 4), 0);
  EXPECT_EQ(errorReturn, 20002);
  EXPECT_EQ(payload, (ByteArray{9, 8, 7, 6, 0xEE, 0xEE}));
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mSETEXPOSURETIME, 0, {1, 2, 3, 4}));
  EXPECT_EQ(parts.pump->passes, 1);
  // The request's header stays for the error texts.
  EXPECT_EQ(d.exchange.mtypSendHead.intCommand, mSETEXPOSURETIME);
  EXPECT_EQ(d.exchange.mtypSendHead.lngErrorReturn, 0);
  EXPECT_EQ(d.exchange.mtypSendHead.lngDataSize, 4);
}

TEST_F(ExchangeTest, RequestWithoutPayloadTakesTheErrorReturnAndCopiesNothing) {
  d.receiver.mbytReceivedData = {5, 5, 5};
  AnswerWith({MakeFrame(mCOOLERON, 20013, {})});
  ByteArray payload = {1, 2, 3};
  int32_t errorReturn = 0;
  ASSERT_EQ(Run(mCOOLERON, errorReturn, payload, 0), 0);
  EXPECT_EQ(errorReturn, 20013);
  EXPECT_EQ(payload, (ByteArray{1, 2, 3}));
}

TEST_F(ExchangeTest, NoReplyTimesOutAfterMoreThanFourAndAtMostFiveSeconds) {
  link.ResponseTimeout(5);
  parts.pump->onPass = [this] { parts.clock->Advance(1); };
  const LocalTime start = parts.clock->Now();
  ByteArray payload = {1, 2, 3, 4};
  int32_t errorReturn = 77;
  EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), Raised(ReturnCode::NoResponse));
  const LocalTime elapsed = parts.clock->Now() - start;
  EXPECT_GT(elapsed, 4);
  EXPECT_LE(elapsed, 5);
  EXPECT_EQ(parts.pump->passes, 5);
  EXPECT_EQ(errorReturn, 77);
  EXPECT_EQ(payload, (ByteArray{1, 2, 3, 4}));
  // The reply is owed from now on: a late one is recognised when it comes.
  EXPECT_EQ(d.mblnAwaitingResponse, kFalse);
  ASSERT_EQ(d.receiver.owed.size(), 1u);
  EXPECT_EQ(d.receiver.owed[0].command, mGETSTATUS);
  EXPECT_EQ(d.receiver.owed[0].dataSize, 4);
}

TEST_F(ExchangeTest, ALimitOfNSecondsWaitsNSecondsWhereverInTheSecondItStarts) {
  // The request goes out 0.9 s into a second; every pass takes 0.1 s. A limit on the whole
  // second would end after 0.1 s (the second ticks over); the limit is 1 s, 10 passes.
  parts.clock->AdvanceMicroseconds(900'000);
  link.ResponseTimeout(1);
  parts.pump->onPass = [this] { parts.clock->AdvanceMicroseconds(100'000); };
  ByteArray payload(4);
  int32_t errorReturn = 0;
  EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), Raised(ReturnCode::NoResponse));
  EXPECT_EQ(parts.pump->passes, 10);
}

TEST_F(ExchangeTest, AWaitForAReplyEndsAtOnceWhenItsConnectionIsGone) {
  link.ResponseTimeout(10);
  ByteArray payload(4);
  int32_t errorReturn = 0;
  // The peer closes the connection two passes after the request went out: no reply can come.
  parts.pump->onPass = [this] {
    parts.clock->Advance(1);
    if (parts.pump->passes == 2) parts.data->DeliverClose();
  };
  EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), Raised(ReturnCode::NoResponse));
  EXPECT_EQ(parts.pump->passes, 2);

  // Closed before the request: the socket refuses it, and the wait ends after its first pass.
  parts.pump->passes = 0;
  parts.pump->onPass = [this] { parts.clock->Advance(1); };
  parts.data->sendError = 10057;  // not connected
  EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), Raised(ReturnCode::NoResponse));
  EXPECT_EQ(parts.pump->passes, 1);
}

TEST_F(ExchangeTest, ZeroOrNegativeTimeoutEndsAfterOnePassEvenWithAReply) {
  for (int32_t timeout : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(timeout);
    parts.pump->passes = 0;
    link.ResponseTimeout(timeout);
    AnswerWith({MakeFrame(mGETSTATUS, 20002, {4, 3, 2, 1})});
    ByteArray payload(4);
    int32_t errorReturn = 77;
    EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), Raised(ReturnCode::NoResponse));
    EXPECT_EQ(parts.pump->passes, 1);
    EXPECT_EQ(d.mblnAwaitingResponse, kFalse);  // the reply did complete in that pass
    EXPECT_EQ(errorReturn, 77);
    EXPECT_EQ(payload, ByteArray(4));
  }
}

TEST_F(ExchangeTest, DeadlineNearTheEndOfTimeDoesNotWrap) {
  // The last seconds that the clock's microsecond scale holds.
  parts.clock->Set(INT64_MAX / 1'000'000 - 2);
  link.ResponseTimeout(INT32_MAX);
  AnswerWith({MakeFrame(mGETSTATUS, 20002, {4, 3, 2, 1})});
  ByteArray payload(4);
  int32_t errorReturn = 0;
  EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), 0);
  EXPECT_EQ(payload, (ByteArray{4, 3, 2, 1}));
}

TEST_F(ExchangeTest, ReplyThatDoesNotAnswerTheRequestRaises20203) {
  const struct {
    const char* what;
    Bytes reply;
  } cases[] = {
      {"four bytes longer", MakeFrame(mGETSTATUS, 20002, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"another command", MakeFrame(mGETDETECTOR, 20002, {1, 2, 3, 4})},
      {"shorter, no payload", MakeFrame(mGETSTATUS, 20002, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerWith({c.reply});
    ByteArray payload = {0, 0, 0, 0, 0xEE};
    int32_t errorReturn = 77;
    EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), Raised(ReturnCode::BadResponse));
    EXPECT_EQ(errorReturn, 77);
    EXPECT_EQ(payload, (ByteArray{0, 0, 0, 0, 0xEE}));
    EXPECT_EQ(d.mblnAwaitingResponse, kFalse);
  }
}

// A reply that comes after its request timed out is owed, and recognised when it comes: the
// wire keeps order, and it carries its request's command and data size. It is never taken for
// a later request's. A later request whose reply it could not be told from is sent only once
// it has come, or once it is given up one ResponseTimeout after the time-out (a server that
// never answered it); one whose reply differs goes at once.
TEST_F(ExchangeTest, ALateReplyIsNeverTakenForALaterRequests) {
  const Bytes lateReply = MakeFrame(mGETTEMPERATURE, 20037, {1, 1, 2, 2, 3, 3, 4, 4});
  const struct {
    const char* what;
    int16_t command;
    int32_t n;
    bool lateComes;
    int sentAfterPasses;  ///< passes after the time-out before the next request goes out
  } cases[] = {
      {"another command", mGETSTATUS, 4, true, 0},
      {"another command of the same size", mGETDETECTOR, 8, true, 0},
      {"the same command, another size", mGETTEMPERATURE, 4, true, 0},
      {"the same command and size", mGETTEMPERATURE, 8, true, 1},
      {"the same command and size, the late reply never comes", mGETTEMPERATURE, 8, false, 3},
      {"another command, the late reply never comes", mGETSTATUS, 4, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandIns parts;
    CcdLink link{parts.Parts()};
    CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
    d.mblnConnected = kTrue;
    link.ResponseTimeout(3);
    parts.pump->onPass = [&] {
      ASSERT_LE(parts.pump->passes, 20) << "still waiting";
      parts.clock->Advance(1);
    };
    // The first request gets no reply in time.
    ByteArray first(8);
    int32_t firstReturn = 0;
    try {
      d.exchange.Transact(mGETTEMPERATURE, firstReturn, first, 8);
      ADD_FAILURE() << "no time-out";
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), Raised(ReturnCode::NoResponse));
    }
    const int timedOutAt = parts.pump->passes;
    // Its reply comes in the first pass after the time-out, if at all, and the server answers
    // the next request on the pass after it was sent.
    int sentAt = -1;
    parts.data->onSend = [&](const Bytes&) {
      sentAt = parts.pump->passes;
      parts.pump->Post(
          [&] { parts.data->DeliverReceive(MakeFrame(c.command, 20002, Bytes(static_cast<size_t>(c.n), 9))); });
    };
    if (c.lateComes) parts.pump->Post([&] { parts.data->DeliverReceive(lateReply); });
    ByteArray payload(static_cast<size_t>(c.n));
    int32_t errorReturn = 77;
    d.exchange.Transact(c.command, errorReturn, payload, c.n);
    EXPECT_EQ(errorReturn, 20002);
    EXPECT_EQ(payload, ByteArray(static_cast<size_t>(c.n), 9));
    EXPECT_EQ(sentAt - timedOutAt, c.sentAfterPasses);
    // Nothing is owed any more: a request like the first goes at once, and gets its own reply.
    parts.data->onSend = [&](const Bytes&) {
      sentAt = parts.pump->passes;
      parts.pump->Post([&] { parts.data->DeliverReceive(MakeFrame(mGETTEMPERATURE, 20036, Bytes(8, 5))); });
    };
    const int before = parts.pump->passes;
    d.exchange.Transact(mGETTEMPERATURE, errorReturn, first, 8);
    EXPECT_EQ(sentAt, before);
    EXPECT_EQ(first, ByteArray(8, 5));
  }
}

// A wait for a reply that the pump ended by raising (a host interrupted by its user) leaves the
// reply owed. AwaitRepliesOwed waits on for it within the limit of the wait that ended, not a
// new one, and not past the connection; a reply it waited for is not taken by the next request.
TEST_F(ExchangeTest, AReplyWaitEndedEarlyIsResumedWithinItsOwnLimit) {
  struct Interrupted {};
  const struct {
    const char* what;
    int pass;  ///< pass since the request in which the reply comes or the connection closes
    bool closes;
    bool settled;
    int endPass;
  } cases[] = {
      {"the reply comes", 4, false, true, 4},
      {"no reply: the limit of the wait that ended", 0, false, false, 5},
      {"the connection closes", 3, true, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandIns parts;
    CcdLink link{parts.Parts()};
    CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
    d.mblnConnected = kTrue;
    link.ResponseTimeout(5);
    parts.pump->onPass = [&] {
      ASSERT_LE(parts.pump->passes, 7) << "still waiting";
      parts.clock->Advance(1);
      if (parts.pump->passes == 2) throw Interrupted{};
      if (parts.pump->passes != c.pass) return;
      if (c.closes) {
        parts.data->DeliverClose();
      } else {
        parts.data->DeliverReceive(MakeFrame(mGETSTATUS, 20002, LE(int32_t{11111})));
      }
    };
    ByteArray payload(4);
    int32_t errorReturn = 0;
    EXPECT_THROW(d.exchange.Transact(mGETSTATUS, errorReturn, payload, 4), Interrupted);
    EXPECT_EQ(link.AwaitRepliesOwed(), c.settled);
    EXPECT_EQ(parts.pump->passes, c.endPass);
    if (!c.settled) continue;

    parts.pump->onPass = nullptr;
    parts.data->onSend = [&](const Bytes&) {
      parts.pump->Post([&] { parts.data->DeliverReceive(MakeFrame(mGETSTATUS, 20002, LE(int32_t{22222}))); });
    };
    d.exchange.Transact(mGETSTATUS, errorReturn, payload, 4);
    EXPECT_EQ(payload, LE(int32_t{22222}));
  }
}

TEST_F(ExchangeTest, NothingOwedAwaitsNothing) {
  AnswerWith({MakeFrame(mGETSTATUS, 20002, {1, 2, 3, 4})});
  ByteArray payload(4);
  int32_t errorReturn = 0;
  ASSERT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), 0);
  const int passes = parts.pump->passes;
  EXPECT_TRUE(link.AwaitRepliesOwed());
  // A server's flag says nothing of replies owed to it.
  d.mblnClient = kFalse;
  d.mblnAwaitingResponse = kTrue;
  EXPECT_TRUE(link.AwaitRepliesOwed());
  EXPECT_EQ(parts.pump->passes, passes);
}

TEST_F(ExchangeTest, DataSizeBeyondThePayloadSendsNothing) {
  ByteArray payload(3);
  int32_t errorReturn = 77;
  EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), kErrSubscriptOutOfRange);
  EXPECT_EQ(parts.data->sendAttempts, 0);
  EXPECT_EQ(errorReturn, 77);
}

TEST_F(ExchangeTest, TimeWaitingForSendReadyDoesNotCount) {
  link.ResponseTimeout(5);
  parts.data->refuseSends = 1;
  bool sent = false;
  parts.data->onSend = [&](const Bytes&) {
    sent = true;
    parts.pump->Post([this] { parts.data->DeliverReceive(MakeFrame(mGETSTATUS, 20002, {1, 2, 3, 4})); });
  };
  parts.pump->onPass = [&] {
    if (sent) return;
    parts.clock->Advance(100);
    if (parts.pump->passes == 3) parts.data->DeliverSendReady();
  };
  ByteArray payload(4);
  int32_t errorReturn = 0;
  EXPECT_EQ(Run(mGETSTATUS, errorReturn, payload, 4), 0);
  EXPECT_EQ(payload, (ByteArray{1, 2, 3, 4}));
}

// A client may send its next request before this reply has gone: the part of it that has
// arrived stays, and the request completes with its rest.
TEST_F(ExchangeTest, ReplyGoesOutWithoutWaitingAndKeepsTheNextRequestUnderWay) {
  d.mblnClient = kFalse;
  const Bytes next = MakeFrame(mGETSTATUS, 0, LE(int32_t{0}));
  parts.data->DeliverReceive(std::span<const uint8_t>(next.data(), 9));
  d.exchange.SendReply(mGETTEMPERATURE, 20036, ByteArray{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}, 8);
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETTEMPERATURE, 20036, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(parts.pump->passes, 0);
  EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 9);
  parts.data->DeliverReceive(std::span<const uint8_t>(next.data() + 9, next.size() - 9));
  ASSERT_EQ(d.mblnRequestPending, kTrue);
  d.receiver.TakeRequest();
  EXPECT_EQ(d.receiver.mtypReceiveHead.intCommand, mGETSTATUS);
}

TEST_F(ExchangeTest, RefusedTwiceThenTakenGoesOutOnceAfterTheSecondSendReady) {
  parts.data->refuseSends = 2;
  std::vector<std::string> order;
  parts.data->onSend = [&](const Bytes&) { order.push_back("sent"); };
  parts.pump->onPass = [&] {
    if (parts.pump->passes % 3 == 0) {
      order.push_back("ready");
      parts.data->DeliverSendReady();
    }
  };
  const ByteArray payload = {1, 2, 3, 4};
  d.exchange.SendReply(mGETSTATUS, 20002, payload, 4);
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETSTATUS, 20002, payload));
  EXPECT_EQ(parts.data->sendAttempts, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "ready", "sent"}));
  EXPECT_EQ(parts.pump->passes, 6);
  const std::vector<std::string> settings(parts.data->calls.end() - 4, parts.data->calls.end());
  EXPECT_EQ(settings, (std::vector<std::string>{"SendReadyNotify 1", "SendReadyNotify 0", "SendReadyNotify 1",
                                                "SendReadyNotify 0"}));
  EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
}

TEST_F(ExchangeTest, SendDataSendsAllOfDataWhateverTheSizeSays) {
  for (int32_t size : {0, 3, 6, 100, -1}) {
    SCOPED_TRACE(size);
    parts.data->sent.clear();
    d.mblnAwaitingResponse = kFalse;
    d.receiver.mlngReceivedCount = 5;
    BoundedArray<uint8_t> data(5, {1, 2, 3, 4, 5, 6});
    int32_t msgSize = size;
    link.SendData(data, msgSize);
    ASSERT_EQ(parts.data->sent.size(), 1u);
    EXPECT_EQ(parts.data->sent[0], (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(msgSize, size);
    EXPECT_EQ(data.Values(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
    EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
  }
}

TEST_F(ExchangeTest, SendDataWithNothingToSendHandsNothingOver) {
  parts.data->refuseSends = 100;  // a wait would never end: no send-ready is delivered
  BoundedArray<uint8_t> never;
  BoundedArray<uint8_t> empty(1, 0);
  for (auto* data : {&never, &empty}) {
    d.mblnAwaitingResponse = kFalse;
    d.receiver.mlngReceivedCount = 5;
    int32_t msgSize = 10;
    link.SendData(*data, msgSize);
    EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
    EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
  }
  EXPECT_EQ(parts.data->sendAttempts, 0);
  EXPECT_EQ(parts.pump->passes, 0);
}

TEST_F(ExchangeTest, SendDataIgnoresOtherSocketErrors) {
  parts.data->sendError = 10054;
  BoundedArray<uint8_t> data(0, {1, 2});
  int32_t msgSize = 2;
  EXPECT_NO_THROW(link.SendData(data, msgSize));
  EXPECT_EQ(parts.data->sendAttempts, 1);
  EXPECT_EQ(parts.pump->passes, 0);
  EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
}

// The wait for send-ready has no time limit, but it never outlives the connection, nor serving.
TEST(SendReadyWait, EndsWhenNoSendReadyCanCome) {
  const struct {
    const char* what;
    bool connected;
    int endPass;
    std::function<void(StandIns&, CcdLink&)> act;
  } cases[] = {
      {"connection closes", true, 3, [](StandIns& p, CcdLink&) { p.data->DeliverClose(); }},
      {"closed and reconnected in one pass", true, 2,
       [](StandIns& p, CcdLink&) {
         p.data->DeliverClose();
         p.data->DeliverConnect();
       }},
      {"never connected", false, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandIns parts;
    CcdLink link{parts.Parts()};
    CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
    d.mblnConnected = ToVBool(c.connected);
    parts.data->refuseSends = 1000;
    parts.pump->onPass = [&] {
      ASSERT_LE(parts.pump->passes, c.endPass) << "still waiting";
      if (parts.pump->passes == c.endPass && c.act) c.act(parts, link);
    };
    BoundedArray<uint8_t> data(0, {1, 2, 3});
    int32_t msgSize = 3;
    link.SendData(data, msgSize);
    EXPECT_EQ(parts.pump->passes, c.endPass);
    EXPECT_EQ(parts.data->sendAttempts, 1);
    EXPECT_TRUE(parts.data->sent.empty());
    EXPECT_EQ(parts.data->calls.back(), "SendReadyNotify 0");
    EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
  }
}

TEST(ArrayLengths, BoundsAndOverflow) {
  const BoundedArray<int32_t> longs(1, 10);
  EXPECT_EQ(ByteArrayLength(BoundedArray<uint8_t>(1, 10)), 10);
  EXPECT_EQ(LongArrayByteLength(longs), 40);
  EXPECT_EQ(ByteArrayLength(BoundedArray<uint8_t>(-7, -3)), 5);
  EXPECT_EQ(ByteArrayLength(BoundedArray<uint8_t>(INT32_MIN, INT32_MIN)), 1);
  EXPECT_EQ(LongArrayByteLength(BoundedArray<int32_t>(INT32_MAX, INT32_MAX)), 4);
  EXPECT_EQ(ByteArrayLength(BoundedArray<uint8_t>(3, 2)), 0);
  EXPECT_EQ(ByteArrayLength(ByteArray(7)), 7);
  try {
    ByteArrayLength(BoundedArray<uint8_t>());
    ADD_FAILURE() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), kErrSubscriptOutOfRange);
  }
  for (auto overflow : {std::function<void()>([] { CheckedAdd(INT32_MAX, 1); }),
                        std::function<void()>([] { CheckedAdd(INT32_MIN, -1); }),
                        std::function<void()>([] { CheckedMul(0x20000000, 4); })}) {
    try {
      overflow();
      ADD_FAILURE() << "no error";
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), kErrOverflow);
    }
  }
}

TEST_F(ExchangeTest, ASendDropsThePartialFrame) {
  d.mblnClient = kTrue;
  d.mblnAwaitingResponse = kTrue;
  const Bytes frame = MakeFrame(mGETSTATUS, 20002, LE(int32_t{7}));
  parts.data->DeliverReceive(std::span<const uint8_t>(frame.data(), 20));
  EXPECT_EQ(d.receiver.mlngReceivedCount, 20);
  d.exchange.SendData(Bytes{1});
  EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
  parts.data->DeliverReceive(frame);
  EXPECT_EQ(d.mblnAwaitingResponse, kFalse);
  EXPECT_EQ(d.receiver.mbytReceivedData, LE(int32_t{7}));
}

}  // namespace
}  // namespace ccdlink::test
