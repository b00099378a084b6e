// A new link object, its properties, its sockets and its events.

#include <gtest/gtest.h>

#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

struct LinkObject : ::testing::Test {
  StandIns parts;
  CcdLink link{parts.Parts()};
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
};

TEST_F(LinkObject, DefaultsOfANewObject) {
  EXPECT_TRUE(link.Client());
  EXPECT_FALSE(link.Connected());
  EXPECT_EQ(link.ResponseTimeout(), 5);
  EXPECT_EQ(link.Directory(), "C:\\Camera\\");
  // The role flag is an integer that holds -1 for true and 0 for false, so code that compares it
  // with 1 would go wrong.
  EXPECT_EQ(d.mblnClient, -1);
  EXPECT_EQ(d.mblnAwaitingResponse, 0);
  EXPECT_EQ(d.mblnRequestPending, 0);
  EXPECT_EQ(d.mblnSendReady, 0);
  // Together these make the 26 bytes of a frame without payload.
  EXPECT_EQ(d.exchange.mlngHeadSize, 24);
  EXPECT_EQ(d.exchange.mlngTailSize, 2);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
  EXPECT_EQ(d.commands.mlngErrorReturn, 0);
  EXPECT_TRUE(d.commands.mbytPayload.empty());
  EXPECT_TRUE(d.receiver.mbytReceivedData.empty());
  // The array starts without dimensions, which differs from being empty: asking such an array for
  // its bounds raises an error.
  EXPECT_FALSE(d.server.slots.mlngArgDataArray.Dimensioned());
  // The server's limits: none, the largest image included (a kinetic series of any length).
  EXPECT_EQ(link.FrameTimeout(), 0);
  EXPECT_EQ(link.IdleTimeout(), 0);
  EXPECT_EQ(link.MaxImageValues(), INT32_MAX);
}

TEST_F(LinkObject, MaxImageValuesIsOneOrMore) {
  for (const int32_t bad : {0, -1, INT32_MIN}) {
    try {
      link.MaxImageValues(bad);
      ADD_FAILURE() << bad;
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), kErrInvalidPropertyValue);
    }
  }
  // A refused value leaves the property as it was.
  EXPECT_EQ(link.MaxImageValues(), INT32_MAX);
  link.MaxImageValues(1);
  EXPECT_EQ(link.MaxImageValues(), 1);
}

// The markers are in place from creation, in the receiving records as well as the sending ones,
// while the size and command fields start at zero.
TEST_F(LinkObject, HeaderAndTrailerRecordsAtCreation) {
  const typBufferHead& s = d.exchange.mtypSendHead;
  EXPECT_EQ(s.bytSOM, 0xAA);
  EXPECT_EQ(s.bytSOH, 0xAB);
  EXPECT_EQ(s.bytEOH, 0xAC);
  EXPECT_EQ(s.bytSTX, 0xAD);
  EXPECT_EQ(s.lngMessageSize, 0);
  EXPECT_EQ(s.intCommand, 0);
  EXPECT_EQ(s.lngDataSize, 0);
  EXPECT_EQ(d.receiver.mtypReceiveHead.bytSOM, 0xAA);
  EXPECT_EQ(d.receiver.mtypReceiveHead.bytSTX, 0xAD);
  EXPECT_EQ(d.exchange.mtypSendTail.bytETX, 0xAE);
  EXPECT_EQ(d.exchange.mtypSendTail.bytEOM, 0xAF);
  EXPECT_EQ(d.receiver.mtypReceiveTail.bytETX, 0xAE);
  EXPECT_EQ(d.receiver.mtypReceiveTail.bytEOM, 0xAF);
}

TEST_F(LinkObject, DataSocketSetToDeliverBytesUnchanged) {
  // The whole call list is compared, so creation may make no other recorded call on the data
  // socket, and none at all on the answer socket.
  EXPECT_EQ(parts.data->calls, std::vector<std::string>{"LineMode 0"});
  EXPECT_TRUE(parts.answer->calls.empty());
  EXPECT_NE(parts.data->sink(), nullptr);
  EXPECT_NE(parts.answer->sink(), nullptr);
}

TEST_F(LinkObject, DirectoryStripsLeadingAndTrailingSpacesOnly) {
  struct Case {
    const char* written;
    const char* read;
  };
  // Only spaces at the ends go: five spaces become an empty string, while tabs and inner spaces
  // stay.
  for (const Case& c : {Case{"  D:\\Cam Files\\  ", "D:\\Cam Files\\"}, Case{"     ", ""}, Case{"", ""},
                        Case{"\tD:\\x\t", "\tD:\\x\t"}, Case{" a b ", "a b"}, Case{"/opt/camera", "/opt/camera"}}) {
    link.Directory(c.written);
    EXPECT_EQ(link.Directory(), c.read) << '"' << c.written << '"';
  }
}

// Unlike MaxImageValues, this property refuses nothing, so code that uses the timeout has to cope
// with zero and negative values.
TEST_F(LinkObject, ResponseTimeoutKeepsAnyValue) {
  for (int32_t v : {0, -1, -100, 1, INT32_MAX}) {
    link.ResponseTimeout(v);
    EXPECT_EQ(link.ResponseTimeout(), v);
  }
}

TEST_F(LinkObject, ClientRoleChangesNothingElse) {
  // Values other than the defaults are set first, so that a role change which reset them would be
  // noticed.
  d.mblnAwaitingResponse = kTrue;
  d.receiver.mlngReceivedCount = 7;
  link.Client(false);
  EXPECT_FALSE(link.Client());
  EXPECT_EQ(d.mblnClient, 0);
  link.Client(true);
  EXPECT_TRUE(link.Client());
  EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 7);
  EXPECT_FALSE(link.Connected());
}

TEST_F(LinkObject, ReplacedSocketsGetTheNotifications) {
  auto other = std::make_shared<ScriptSocket>();
  link.mdssData(other);
  EXPECT_EQ(link.mdssData(), other);
  // The old socket must lose its sink, or it could go on notifying a link that no longer uses it.
  EXPECT_EQ(parts.data->sink(), nullptr);
  other->DeliverConnect();
  EXPECT_TRUE(link.Connected());
  other->DeliverClose();
  EXPECT_FALSE(link.Connected());
}

TEST_F(LinkObject, EventsReachTheHostsSink) {
  EventRecorder rec;
  link.Events(&rec);
  d.RaiseLog("hello");
  d.RaiseDisconnected();
  d.RaiseConnected();
  d.RaiseIdle();
  d.RaiseBusy();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"Log:hello", "Disconnected", "Connected", "Idle", "Busy"}));
  // A null sink detaches the host, and raising an event is then harmless.
  link.Events(nullptr);
  d.RaiseIdle();
  EXPECT_TRUE(rec.Take().empty());
  // The event numbers are fixed values, and their order differs from the order in which the events
  // are raised above.
  EXPECT_EQ(static_cast<int>(EventNumber::Log), 1);
  EXPECT_EQ(static_cast<int>(EventNumber::Connected), 2);
  EXPECT_EQ(static_cast<int>(EventNumber::Disconnected), 3);
  EXPECT_EQ(static_cast<int>(EventNumber::Idle), 4);
  EXPECT_EQ(static_cast<int>(EventNumber::Busy), 5);
}

TEST(BoundedArrayTest, BoundsAndAccess) {
  BoundedArray<int32_t> never;
  EXPECT_FALSE(never.Dimensioned());
  EXPECT_THROW(never.LowerBound(), LinkError);
  EXPECT_THROW(never[0], LinkError);

  BoundedArray<int32_t> a(-2, 2);
  EXPECT_EQ(a.LowerBound(), -2);
  EXPECT_EQ(a.UpperBound(), 2);
  EXPECT_EQ(a.size(), 5u);
  a[-2] = 7;
  a[2] = 9;
  // The lower bound maps to the start of the storage, so index -2 is element 0 of data().
  EXPECT_EQ(a.data()[0], 7);
  try {
    a[3] = 1;
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), 9);
    EXPECT_EQ(e.Description(), "Subscript out of range");
  }
  // Values keep their index, not their position: 9 stays at index 2, and 7 at index -2 falls
  // outside the new bounds. Kept by position, 7 would have landed at index 0, which reads 0 here.
  a.ReDimPreserve(0, 4);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[2], 9);
  a.ReDim(1, 3);
  EXPECT_EQ(a[1], 0);
  // An upper bound one below the lower gives an empty array, as with 5 and 4 next, but anything
  // lower is refused.
  EXPECT_THROW(a.ReDim(5, 3), LinkError);
  a.ReDim(5, 4);
  EXPECT_EQ(a.size(), 0u);
  // An upper bound past the 32-bit range is refused rather than wrapped.
  EXPECT_THROW((BoundedArray<int32_t>(INT32_MAX, std::vector<int32_t>{1, 2})), LinkError);
  // One value starting at INT32_MAX ends there too, so it just fits; a second would need index
  // INT32_MAX + 1.
  EXPECT_EQ(BoundedArray<int32_t>(INT32_MAX, std::vector<int32_t>{1}).UpperBound(), INT32_MAX);
}

TEST(ArraySizes, ByteAndLongLengths) {
  BoundedArray<uint8_t> b(1, 10);
  BoundedArray<int32_t> l(1, 10);
  EXPECT_EQ(ByteArrayLength(b), 10);
  // Ten elements of four bytes each. The bounds are inclusive, so 1 to 10 counts ten.
  EXPECT_EQ(LongArrayByteLength(l), 40);
  BoundedArray<int32_t> never;
  // An array never dimensioned has no length, so this raises an error instead of returning 0.
  EXPECT_THROW(LongArrayByteLength(never), LinkError);
}

}  // namespace
}  // namespace ccdlink::test
