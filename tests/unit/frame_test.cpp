// Frames built byte for byte, and the header record.

#include <gtest/gtest.h>

#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

// Checks the bytes that BuildFrame leaves in the exchange's send buffer, the head and tail records
// it fills on the way, and the errors it raises for sizes it cannot frame. Each test gets a new
// link and reaches its internals through d. parts is declared before link because the link is
// built from it and must be destroyed first. The last two tests need no link: one takes a header
// record through raw bytes and back, the other pins command codes.
struct FrameTest : ::testing::Test {
  StandIns parts;
  CcdLink link{parts.Parts()};
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
};

TEST_F(FrameTest, RequestWithoutPayloadIs26Bytes) {
  d.exchange.BuildFrame(mCOOLEROFF, 0, {}, 0);
  // The head takes 24 bytes and the tail 2, so the size field at offset 4 holds 0x1A, which is 26.
  // Numbers are little-endian, and the gaps at offsets 1 to 3, 9, 22 and 23 are zero.
  const Bytes expected = {0xAA, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0xAB, 0x00, 0x02, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAC, 0xAD, 0x00, 0x00, 0xAE, 0xAF};
  EXPECT_EQ(d.exchange.mbytSendBuffer, expected);
  EXPECT_EQ(d.exchange.mtypSendHead.lngMessageSize, 26);
}

TEST_F(FrameTest, ReplyWithErrorReturnAndPayload) {
  const ByteArray payload = {1, 2, 3, 4};
  d.exchange.BuildFrame(mGETSTATUS, 20002, payload, 4);
  ASSERT_EQ(d.exchange.mbytSendBuffer.size(), 30u);
  // The error return sits at offsets 12 to 15: 20002 is 0x4E22, low byte first.
  EXPECT_EQ(Bytes(d.exchange.mbytSendBuffer.begin() + 12, d.exchange.mbytSendBuffer.begin() + 16),
            (Bytes{0x22, 0x4E, 0x00, 0x00}));
  EXPECT_EQ(Bytes(d.exchange.mbytSendBuffer.begin() + 24, d.exchange.mbytSendBuffer.begin() + 28), payload);
  EXPECT_EQ(d.exchange.mbytSendBuffer[28], 0xAE);
  EXPECT_EQ(d.exchange.mbytSendBuffer[29], 0xAF);
  EXPECT_EQ(d.exchange.mbytSendBuffer, MakeFrame(mGETSTATUS, 20002, payload));
}

TEST_F(FrameTest, CommandCodeAtOffsets10And11) {
  d.exchange.BuildFrame(mSETEXPOSURETIME, 0, ByteArray(4), 4);
  EXPECT_EQ(d.exchange.mbytSendBuffer[10], 0x19);
  EXPECT_EQ(d.exchange.mbytSendBuffer[11], 0x00);
}

// The size argument decides what is framed, not the length of the array: 100 bytes with size 0
// give an empty frame.
TEST_F(FrameTest, ZeroDataSizeIgnoresThePayload) {
  d.exchange.BuildFrame(mSTARTACQUISITION, 0, ByteArray(100, 0x55), 0);
  EXPECT_EQ(d.exchange.mbytSendBuffer, MakeFrame(mSTARTACQUISITION, 0, {}));
}

TEST_F(FrameTest, OnlyTheFirstNPayloadBytesTravel) {
  d.exchange.BuildFrame(mSETFULLIMAGE, 0, ByteArray{1, 2, 3, 4, 5, 6, 7, 8, 9}, 8);
  EXPECT_EQ(d.exchange.mbytSendBuffer, MakeFrame(mSETFULLIMAGE, 0, {1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(FrameTest, MarkersOfTheOutgoingRecordsNeverChange) {
  // An error return of -1 and a payload of 0xFF fill their bytes with ones, so a field written
  // over a marker would show.
  d.exchange.BuildFrame(mGETSTATUS, -1, ByteArray(4, 0xFF), 4);
  EXPECT_EQ(d.exchange.mtypSendHead.bytSOM, 0xAA);
  EXPECT_EQ(d.exchange.mtypSendHead.bytSOH, 0xAB);
  EXPECT_EQ(d.exchange.mtypSendHead.bytEOH, 0xAC);
  EXPECT_EQ(d.exchange.mtypSendHead.bytSTX, 0xAD);
  EXPECT_EQ(d.exchange.mtypSendTail.bytETX, 0xAE);
  EXPECT_EQ(d.exchange.mtypSendTail.bytEOM, 0xAF);
}

TEST_F(FrameTest, LengthOverflowRaisesTheOverflowError) {
  try {
    // The 26 bytes of head and tail bring the total to INT32_MAX + 1, the first that does not fit.
    // The payload is empty too, so error 6 rather than 9 shows that the overflow is found before
    // the payload is measured.
    d.exchange.BuildFrame(mGETSTATUS, 0, {}, INT32_MAX - 25);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), 6);
    EXPECT_EQ(e.Description(), "Overflow");
  }
}

TEST_F(FrameTest, DataSizeBeyondThePayloadIsRefused) {
  try {
    d.exchange.BuildFrame(mGETSTATUS, 0, ByteArray(3), 4);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), 9);
  }
}

TEST(HeadRecord, ReadsBackWhatWasWrittenAndIgnoresTheGaps) {
  typBufferHead h;
  h.bytSOM = 0xAA;
  h.lngMessageSize = -123456;
  h.bytSOH = 0xAB;
  h.intCommand = -2;
  h.lngErrorReturn = 20036;
  h.lngDataSize = 0x01020304;
  h.bytEOH = 0xAC;
  h.bytSTX = 0xAD;
  // Left uninitialised, so zeros in the gaps have to come from WriteHead itself.
  uint8_t raw[24];
  WriteHead(h, raw);
  for (int gap : {1, 2, 3, 9, 22, 23}) EXPECT_EQ(raw[gap], 0) << gap;
  EXPECT_EQ(raw[16], 0x04);
  EXPECT_EQ(raw[19], 0x01);
  // Junk in the gaps must not reach any field when the record is read back.
  for (int gap : {1, 2, 3, 9, 22, 23}) raw[gap] = 0x77;
  const typBufferHead r = ReadHead(raw);
  EXPECT_EQ(r.lngMessageSize, h.lngMessageSize);
  EXPECT_EQ(r.intCommand, h.intCommand);
  EXPECT_EQ(r.lngErrorReturn, h.lngErrorReturn);
  EXPECT_EQ(r.lngDataSize, h.lngDataSize);
  EXPECT_EQ(r.bytSTX, 0xAD);
}

// The codes travel in the frame, so adding or removing one in the middle would shift the later
// ones and break the exchange with the other end.
TEST(CommandCodes, RunFromOneTo41InTheirOrder) {
  EXPECT_EQ(mABORTACQUISITION, 1);
  EXPECT_EQ(mGETACQUIREDDATA, 4);
  EXPECT_EQ(mI2CBURSTREAD, 16);
  EXPECT_EQ(mSENDACQUIREDDATA, 21);
  EXPECT_EQ(mSETEXPOSURETIME, 25);
  EXPECT_EQ(mSETRANDOMTRACK, 33);
  EXPECT_EQ(mSTARTACQUISITION, 41);
}

}  // namespace
}  // namespace ccdlink::test
