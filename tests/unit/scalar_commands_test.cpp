// The camera methods with scalar arguments, in both roles, against the scriptable socket and
// the recording driver: one table typed from the command table, one test per role over it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "errors/Errors.h"
#include "support/CommandTable.h"
#include "support/LinkRig.h"

namespace ccdlink::test {
namespace {

// Distinct values per slot; reals with bit patterns that a conversion would change.
constexpr int32_t kIn[6] = {2, -40, 123456789, INT32_MIN, 7, INT32_MAX};
const float kInF[3] = {0.1f, -1.17549435e-38f, 3.40282347e38f};
constexpr int32_t kSentinel = 777;

Vals Inputs() {
  Vals v{};
  for (int i = 0; i < 6; ++i) v.l[i] = kIn[i];
  for (int i = 0; i < 3; ++i) v.f[i] = kInF[i];
  v.status = kSentinel;
  return v;
}

// The 4 bytes of field p when it holds the k-th integer or real input.
Bytes FieldBytes(F f, int longIndex, int singleIndex, const Vals& v) {
  return IsSingle(f) ? LE(v.f[singleIndex]) : LE(v.l[longIndex]);
}

struct Scalar : ::testing::TestWithParam<MethodCase>, LinkRig {};

TEST_P(Scalar, ClientSendsInputsAndTakesOutputs) {
  const MethodCase& c = GetParam();
  Vals v = Inputs();
  // Outputs start at a sentinel; the reply brings distinct values, and junk where inputs stand.
  Bytes request, reply;
  std::vector<std::function<void()>> checks;
  int li = 0, si = 0;
  for (F f : c.fields) {
    const int l = IsSingle(f) ? -1 : li++;
    const int s = IsSingle(f) ? si++ : -1;
    if (IsIn(f)) {
      Bytes b = FieldBytes(f, l, s, v);
      request.insert(request.end(), b.begin(), b.end());
      reply.insert(reply.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    } else {
      request.insert(request.end(), 4, 0);
      if (IsSingle(f)) {
        v.f[s] = 99.0f;
        const float back = std::nextafter(kInF[s], 0.0f);
        Bytes b = LE(back);
        reply.insert(reply.end(), b.begin(), b.end());
        checks.push_back([&v, s, back] { EXPECT_EQ(Bits(v.f[s]), Bits(back)) << "real " << s; });
      } else {
        v.l[l] = kSentinel;
        const int32_t back = 5000 + l;
        Bytes b = LE(back);
        reply.insert(reply.end(), b.begin(), b.end());
        checks.push_back([&v, l, back] { EXPECT_EQ(v.l[l], back) << "integer " << l; });
      }
    }
  }
  ASSERT_EQ(static_cast<int32_t>(request.size()), c.size);
  const Vals before = v;
  ReplyWith(MakeFrame(c.code, c.accepted, reply));

  c.call(*link, v);

  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(c.code, 0, request));
  for (auto& check : checks) check();
  li = si = 0;
  for (F f : c.fields) {  // inputs are not overwritten
    const int l = IsSingle(f) ? -1 : li++;
    const int s = IsSingle(f) ? si++ : -1;
    if (f == F::LIn) {
      EXPECT_EQ(v.l[l], before.l[l]);
    }
    if (f == F::SIn) {
      EXPECT_EQ(Bits(v.f[s]), Bits(before.f[s]));
    }
  }
  EXPECT_EQ(v.status, c.status ? c.accepted : kSentinel);
  EXPECT_EQ(d->commands.mlngErrorReturn, c.accepted);
  EXPECT_TRUE(driver->Calls().empty());
  EXPECT_TRUE(events.Take().empty());
}

TEST_P(Scalar, ClientRaisesRefusedCodeAndWritesNoOutput) {
  const MethodCase& c = GetParam();
  // 20066 by context; 20002 where only other codes are accepted.
  for (int32_t code : {20066, 20073, 20002}) {
    if (code == c.accepted || (code == 20002 && c.code != mGETTEMPERATURE)) continue;
    if (code == 20073 && c.code == mABORTACQUISITION) continue;
    Vals v{};
    for (auto& x : v.l) x = kSentinel;
    for (auto& x : v.f) x = 99.0f;
    v.status = kSentinel;
    Bytes reply(static_cast<size_t>(c.size), 0x5A);
    ReplyWith(MakeFrame(c.code, code, reply));
    try {
      c.call(*link, v);
      ADD_FAILURE() << code << " not raised";
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), code + kCodedErrorBase);
      EXPECT_EQ(e.Description(), ReturnCodeText(code, c.code));
    }
    for (int i = 0; i < 6; ++i) {
      // Inputs the method sent are still the caller's; outputs were never written.
      EXPECT_EQ(v.l[i], kSentinel) << i;
    }
    for (float x : v.f) EXPECT_EQ(x, 99.0f);
    EXPECT_EQ(v.status, kSentinel);
    EXPECT_EQ(d->commands.mlngErrorReturn, code);
  }
}

TEST_P(Scalar, ServerCallsDriverWithRequestAndRepliesWithOutputs) {
  const MethodCase& c = GetParam();
  link->Client(false);
  d->mblnConnected = kTrue;
  driver->result = 20072;  // any code travels back unchanged
  // Slots hold values of an earlier request; the request's own values must reach the driver.
  for (int32_t* slot : {&d->server.slots.mlngArg1, &d->server.slots.mlngArg2, &d->server.slots.mlngArg3,
                        &d->server.slots.mlngArg4, &d->server.slots.mlngArg5, &d->server.slots.mlngArg6})
    *slot = -9;
  d->server.slots.msngArg1 = d->server.slots.msngArg2 = d->server.slots.msngArg3 = -9.0f;
  const Vals v = Inputs();
  Bytes request, reply;
  DriverCall expected{c.driverName};
  int li = 0, si = 0, out = 0;
  for (F f : c.fields) {
    const int l = IsSingle(f) ? -1 : li++;
    const int s = IsSingle(f) ? si++ : -1;
    if (IsIn(f)) {
      Bytes b = FieldBytes(f, l, s, v);
      request.insert(request.end(), b.begin(), b.end());
      reply.insert(reply.end(), 4, 0);
      if (IsSingle(f))
        expected.singles.push_back(v.f[s]);
      else
        expected.longs.push_back(v.l[l]);
    } else {
      request.insert(request.end(), 4, 0);
      Bytes b = IsSingle(f) ? LE(driver->outSingles[static_cast<size_t>(s)])
                            : LE(driver->outLongs[static_cast<size_t>(out++)]);
      reply.insert(reply.end(), b.begin(), b.end());
    }
  }
  if (c.code == mINITIALIZE) expected.text = "C:\\Camera\\";
  parts.data->DeliverReceive(MakeFrame(c.code, 0, request));
  ASSERT_EQ(d->mblnRequestPending, kTrue);

  d->server.ServeRequests();

  ASSERT_EQ(driver->Calls().size(), 1u);
  const DriverCall got = driver->Calls()[0];
  EXPECT_EQ(got.name, expected.name);
  EXPECT_EQ(got.longs, expected.longs);
  ASSERT_EQ(got.singles.size(), expected.singles.size());
  for (size_t i = 0; i < got.singles.size(); ++i) EXPECT_EQ(Bits(got.singles[i]), Bits(expected.singles[i]));
  EXPECT_EQ(got.text, expected.text);
  ASSERT_EQ(parts.data->sent.size(), 1u);
  EXPECT_EQ(parts.data->sent[0], MakeFrame(c.code, 20072, reply));
  std::vector<std::string> seq = {"Idle", "Busy"};
  if (c.log) seq.push_back(std::string("Log:") + c.log);
  EXPECT_EQ(events.Take(), seq);
  EXPECT_EQ(d->commands.mlngErrorReturn, 20072);
}

INSTANTIATE_TEST_SUITE_P(AllMethods, Scalar, ::testing::ValuesIn(Table()),
                         [](const auto& info) { return std::string(info.param.method); });

// Single cases of the table that are worth seeing byte for byte.
struct ScalarBytes : ::testing::Test, LinkRig {};

TEST_F(ScalarBytes, SetExposureTimeHalfSecond) {
  ReplyWith(MakeFrame(mSETEXPOSURETIME, 20002, {0, 0, 0, 0}));
  link->SetExposureTime(0.5f);
  ASSERT_EQ(parts.data->sent.size(), 1u);
  const Bytes& f = parts.data->sent[0];
  EXPECT_EQ(f[10], 25);
  EXPECT_EQ(f[16], 4);
  EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 28), (Bytes{0x00, 0x00, 0x00, 0x3F}));
}

TEST_F(ScalarBytes, OutAuxPortSendsBothValues) {
  ReplyWith(MakeFrame(mOUTAUXPORT, 20002, Bytes(8, 0)));
  link->OutAuxPort(1, 1);
  EXPECT_EQ(parts.data->sent.at(0), MakeFrame(20, 0, {1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(ScalarBytes, GetTemperatureStatusAndTemperature) {
  ReplyWith(MakeFrame(mGETTEMPERATURE, 20036, LE(-20)));
  int32_t t = 0, status = 0;
  link->GetTemperature(t, status);
  EXPECT_EQ(t, -20);
  EXPECT_EQ(status, 20036);
}

TEST_F(ScalarBytes, AbortWithoutStatusAcceptsIdle) {
  ReplyWith(MakeFrame(mABORTACQUISITION, 20073, {}));
  EXPECT_NO_THROW(link->AbortAcquisition());
}

TEST_F(ScalarBytes, ErrorFromExchangeLeavesOutputs) {
  // A reply of the wrong size: 20203 from the exchange, outputs untouched.
  ReplyWith(MakeFrame(mGETDETECTOR, 20002, Bytes(4, 1)));
  int32_t x = 5, y = 6;
  try {
    link->GetDetector(x, y);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), 20203);
  }
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
}

TEST_F(ScalarBytes, ServerSetMultiTrackRepliesZerosThoughDriverWritesBottomAndGap) {
  const Bytes reply = Serve(mSETMULTITRACK, Concat({LE(2), LE(10), LE(3), LE(4), LE(5)}));
  EXPECT_EQ(reply, MakeFrame(mSETMULTITRACK, 20002, Bytes(20, 0)));
  EXPECT_EQ(driver->Calls().at(0).longs, (std::vector<int32_t>{2, 10, 3, 4, 5}));
  EXPECT_EQ(d->server.slots.mlngArg4, 101);  // the driver's values stay in the slots
}

// A request shorter than its command's payload: answered at once with the parameter code of the
// first field missing, a zero payload of the request's own size, and no driver call.
TEST_F(ScalarBytes, ServerShortRequestsAnsweredWithParameterCode) {
  struct Case {
    int16_t code;
    Bytes payload;
    int32_t answer;
  };
  const Case cases[] = {
      {mGETHORIZONTALSPEED, LE(2), 20067},   // index there, room for the speed missing
      {mSETEXPOSURETIME, {0, 0, 0}, 20066},  // three bytes of a real
      {mSETMULTITRACK, Concat({LE(1), LE(2), LE(3)}), 20069},
      {mSETIMAGE, Concat({LE(1), LE(2), LE(3), LE(4), LE(5)}), 20077},
      {mSETIMAGE, Concat({LE(1), LE(2), LE(3), LE(4)}), 20076},
      {mGETSTATUS, {}, 20066},  // no room for the output
      {mGETHARDWAREVERSION, Bytes(8, 0), 20068},
  };
  for (const Case& c : cases) {
    const Bytes reply = Serve(c.code, c.payload);
    EXPECT_EQ(reply, MakeFrame(c.code, c.answer, Bytes(c.payload.size(), 0))) << c.code;
  }
  EXPECT_TRUE(driver->Calls().empty());
}

TEST_F(ScalarBytes, ServerEmptyRequestDoesNotReuseEarlierPayload) {
  // An earlier request left its payload in mbytReceivedData; an empty one must not use it.
  Serve(mSETTEMPERATURE, LE(-30));
  ASSERT_EQ(driver->Calls().size(), 1u);
  events.Take();
  const Bytes reply = Serve(mSETTEMPERATURE, {});
  EXPECT_EQ(reply, MakeFrame(mSETTEMPERATURE, 20066, {}));
  EXPECT_EQ(driver->Calls().size(), 1u);
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"Idle", "Busy", "Log:SetTemperature"}));
}

TEST_F(ScalarBytes, ServerLongRequestReadsFixedOffsetsAndRepliesWithN) {
  const Bytes reply = Serve(mSETEXPOSURETIME, Concat({LE(0.25f), LE(9), LE(9)}));
  EXPECT_EQ(reply, MakeFrame(mSETEXPOSURETIME, 20002, Bytes(4, 0)));
  EXPECT_EQ(driver->Calls().at(0).singles, std::vector<float>{0.25f});
}

TEST_F(ScalarBytes, ServerInitializeUsesItsOwnDirectory) {
  link->Directory("  /opt/cam/  ");
  d->server.slots.mstrArgDirectory = "ignored";
  Serve(mINITIALIZE, {});
  EXPECT_EQ(driver->Calls().at(0).text, "/opt/cam/");
  EXPECT_EQ(d->server.slots.mstrArgDirectory, "ignored");
}

TEST_F(ScalarBytes, ServerWithoutDriverFailsLikeAMissingLibrary) {
  link->Driver(nullptr);
  link->Client(false);
  int32_t status = 0;
  d->receiver.mbytReceivedData = LE(0);
  d->receiver.mtypReceiveHead.lngDataSize = 4;
  try {
    link->GetStatus(status);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), kErrDllLoad);
  }
  EXPECT_TRUE(parts.data->sent.empty());
}

}  // namespace
}  // namespace ccdlink::test
