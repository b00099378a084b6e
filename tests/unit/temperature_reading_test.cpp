// GetTemperatureReading against the scriptable socket: command 13 as GetTemperature sends it,
// every temperature state taken with the reply's temperature, every other code raised with
// nothing written; GetTemperature itself as it was.

#include <gtest/gtest.h>

#include "errors/Errors.h"
#include "support/LinkRig.h"

namespace ccdlink::test {
namespace {

constexpr int32_t kSentinel = 777;

struct TemperatureReading : ::testing::Test, LinkRig {};

TEST_F(TemperatureReading, EveryTemperatureStateComesWithTheRepliedTemperature) {
  struct Case {
    int32_t code;
    int32_t degrees;
  };
  const Case cases[] = {
      {20033, 5},   {20034, 21},  // the cooler off: the sensor at room temperature
      {20035, -38}, {20036, -40}, {20037, -12}, {20038, -101}, {20039, 0}, {20040, -39},
  };
  for (const Case& c : cases) {
    parts.data->sent.clear();
    ReplyWith(MakeFrame(mGETTEMPERATURE, c.code, LE(c.degrees)));
    int32_t t = kSentinel, status = kSentinel;
    link->GetTemperatureReading(t, status);
    EXPECT_EQ(t, c.degrees) << c.code;
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(d->commands.mlngErrorReturn, c.code);
    // GetTemperature's request, byte for byte: code 13, error return 0, room for the temperature.
    ASSERT_EQ(parts.data->sent.size(), 1u) << c.code;
    EXPECT_EQ(parts.data->sent[0], MakeFrame(mGETTEMPERATURE, 0, Bytes(4, 0))) << c.code;
  }
  EXPECT_TRUE(driver->Calls().empty());
}

TEST_F(TemperatureReading, AnyOtherCodeIsRaisedAndNothingIsWritten) {
  // Success is no temperature state either: GetTemperature raises it too.
  for (int32_t code : {20002, 20032, 20041, 20066, 20072, 20075}) {
    ReplyWith(MakeFrame(mGETTEMPERATURE, code, LE(-20)));
    int32_t t = kSentinel, status = kSentinel;
    try {
      link->GetTemperatureReading(t, status);
      ADD_FAILURE() << code << " not raised";
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), code + kCodedErrorBase);
      EXPECT_EQ(e.Description(), ReturnCodeText(code, mGETTEMPERATURE));
    }
    EXPECT_EQ(t, kSentinel) << code;
    EXPECT_EQ(status, kSentinel) << code;
  }
  // The exchange's own errors end it the same way: a reply of the wrong size is 20203.
  ReplyWith(MakeFrame(mGETTEMPERATURE, 20034, Bytes(8, 1)));
  int32_t t = kSentinel, status = kSentinel;
  try {
    link->GetTemperatureReading(t, status);
    ADD_FAILURE() << "a reply of the wrong size was taken";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), 20203);
  }
  EXPECT_EQ(t, kSentinel);
  EXPECT_EQ(status, kSentinel);
}

TEST_F(TemperatureReading, GetTemperatureStillRaisesTheStatesItDoesNotAccept) {
  for (int32_t code : {20033, 20034, 20038, 20039, 20040}) {
    ReplyWith(MakeFrame(mGETTEMPERATURE, code, LE(21)));
    int32_t t = kSentinel, status = kSentinel;
    try {
      link->GetTemperature(t, status);
      ADD_FAILURE() << code << " not raised";
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), code + kCodedErrorBase);
    }
    EXPECT_EQ(t, kSentinel) << code;
    EXPECT_EQ(status, kSentinel) << code;
  }
  ReplyWith(MakeFrame(mGETTEMPERATURE, 20036, LE(-40)));
  int32_t t = 0, status = 0;
  link->GetTemperature(t, status);
  EXPECT_EQ(t, -40);
  EXPECT_EQ(status, 20036);
}

// In the server role the reading answers the request that has come as GetTemperature does: the
// driver's temperature and code in the reply, no Log.
TEST_F(TemperatureReading, InTheServerRoleItAnswersAsGetTemperatureDoes) {
  driver->resultFor["GetTemperature"] = 20034;
  driver->outLongsFor["GetTemperature"] = {19};
  link->Client(false);
  d->mblnConnected = kTrue;
  std::vector<Bytes> replies;
  for (bool reading : {true, false}) {
    d->receiver.mbytReceivedData = Bytes(4, 0);
    d->receiver.mtypReceiveHead.intCommand = mGETTEMPERATURE;
    d->receiver.mtypReceiveHead.lngDataSize = 4;
    parts.data->sent.clear();
    int32_t t = kSentinel, status = kSentinel;
    if (reading)
      link->GetTemperatureReading(t, status);
    else
      link->GetTemperature(t, status);
    EXPECT_EQ(t, 19);
    ASSERT_EQ(parts.data->sent.size(), 1u);
    replies.push_back(parts.data->sent[0]);
  }
  EXPECT_EQ(replies[0], MakeFrame(mGETTEMPERATURE, 20034, LE(19)));
  EXPECT_EQ(replies[1], replies[0]);
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"GetTemperature", "GetTemperature"}));
  EXPECT_TRUE(events.Take().empty());
}

}  // namespace
}  // namespace ccdlink::test
