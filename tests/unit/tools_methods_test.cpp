// The table of camera methods that drives "ccdlink call".

#include <gtest/gtest.h>

#include <set>

#include "Methods.h"
#include "Options.h"

namespace ccdlink::tools {
namespace {

// Exercises the table of camera methods and the functions that work from it: lookup by name, the
// usage text, the parsing of command-line words into slots, and the printing of slots as
// name=value lines. The parameter list of a table row drives all of these, so the tests compare
// them on the same few methods. FindMethod gives null for a name it does not know, so a name
// dereferenced here has to stay in the table.
TEST(ToolsMethods, TableHoldsEveryCameraMethodOnce) {
  const auto& table = MethodTable();
  // Every command but the server side of the download (command 21) is a camera method.
  EXPECT_EQ(table.size(), static_cast<size_t>(kLastCommand - 1));
  std::set<std::string> names;
  for (const auto* m : table) {
    // insert().second is false when the name is already in the set, so a row listed twice fails
    // here with its name.
    EXPECT_TRUE(names.insert(m->method).second) << m->method;
    EXPECT_NE(m->invoke, nullptr) << m->method;
    // The limits below equal the numbered slots that these tests use, mlngArg1 to mlngArg6 and
    // msngArg1 to msngArg3.
    int longs = 0, singles = 0;
    for (const auto& p : m->params) {
      longs += p.type == commands::ParamType::Long;
      singles += p.type == commands::ParamType::Single;
    }
    EXPECT_LE(longs, 6) << m->method;
    EXPECT_LE(singles, 3) << m->method;
  }
  for (const char* n : {"SetRandomTrack", "CoolerOn", "CoolerOFF", "GetAcquiredData", "I2CBurstWrite", "ShutDown"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
  EXPECT_FALSE(names.count("SetRandomTracks"));
  EXPECT_FALSE(names.count("SendAcquiredData"));
}

TEST(ToolsMethods, FindIgnoresLetterCase) {
  ASSERT_NE(FindMethod("gettemperature"), nullptr);
  EXPECT_STREQ(FindMethod("gettemperature")->method, "GetTemperature");
  EXPECT_EQ(FindMethod("GetTemperatures"), nullptr);
}

TEST(ToolsMethods, UsageNamesTheInputs) {
  EXPECT_EQ(ArgumentUsage(*FindMethod("GetHorizontalSpeed")), "lngIndex");
  EXPECT_EQ(ArgumentUsage(*FindMethod("GetTemperature")), "");
  // SIZE stands for an array that the call fills: the word gives its length, not its content. An
  // array that the caller supplies shows as a repeated BYTE or VALUE instead.
  EXPECT_EQ(ArgumentUsage(*FindMethod("I2CBurstRead")), "bytAddress lngNumBytes SIZE");
  EXPECT_EQ(ArgumentUsage(*FindMethod("I2CBurstWrite")), "bytAddress lngNumBytes BYTE...");
  EXPECT_EQ(ArgumentUsage(*FindMethod("SetRandomTrack")), "lngNumTracks VALUE...");
  EXPECT_EQ(ArgumentUsage(*FindMethod("GetAcquiredData")), "lngSize");
  EXPECT_EQ(ArgumentUsage(*FindMethod("Initialize")), "[strDirectory]");
}

TEST(ToolsMethods, ParsesScalarsIntoSlotsInParameterOrder) {
  ArgumentSlots s;
  ParseArguments(*FindMethod("SetImage"), {"1", "2", "3", "4", "5", "6"}, s);
  EXPECT_EQ((std::vector<int32_t>{s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5, s.mlngArg6}),
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  ArgumentSlots e;
  ParseArguments(*FindMethod("SetExposureTime"), {"0.1"}, e);
  // Exact comparison works because both sides are the float nearest to 0.1; against the double 0.1
  // it would fail.
  EXPECT_EQ(e.msngArg1, 0.1f);
  ArgumentSlots g;
  ParseArguments(*FindMethod("GetHorizontalSpeed"), {"2"}, g);
  EXPECT_EQ(g.mlngArg1, 2);
  EXPECT_EQ(g.mlngArg2, 0);
}

TEST(ToolsMethods, ParsesArrayForms) {
  ArgumentSlots r;
  // The byte count and the array length are separate words: 4 goes to mlngArg1, while 16 only
  // sizes the array.
  ParseArguments(*FindMethod("I2CBurstRead"), {"0x50", "4", "16"}, r);
  EXPECT_EQ(r.mbytArgAddress, 0x50);
  EXPECT_EQ(r.mlngArg1, 4);
  EXPECT_EQ(r.mbytArgDataArray.size(), 16u);
  ArgumentSlots w;
  ParseArguments(*FindMethod("I2CBurstWrite"), {"80", "3", "1", "2", "255"}, w);
  EXPECT_EQ(w.mbytArgDataArray.Values(), (std::vector<uint8_t>{1, 2, 255}));
  ArgumentSlots t;
  // The first word is the track count; the four values after it, two for each track, all land in
  // the array.
  ParseArguments(*FindMethod("SetRandomTrack"), {"2", "10", "20", "30", "40"}, t);
  EXPECT_EQ(t.mlngArg1, 2);
  EXPECT_EQ(t.mlngArgTrackArray.Values(), (std::vector<int32_t>{10, 20, 30, 40}));
  ArgumentSlots d;
  // One word does two jobs here: 100 is stored as lngSize and also sizes the array that receives
  // the data.
  ParseArguments(*FindMethod("GetAcquiredData"), {"100"}, d);
  EXPECT_EQ(d.mlngArg1, 100);
  EXPECT_EQ(d.mlngArgDataArray.size(), 100u);
  ArgumentSlots i;
  ParseArguments(*FindMethod("Initialize"), {}, i);
  EXPECT_EQ(i.mstrArgDirectory, "");
}

TEST(ToolsMethods, RefusesWrongArguments) {
  // The list covers missing words, words too many, text that is no number, bytes above 255 (256 as
  // address, 300 as data), arrays without their values, and a download size of 0.
  const std::vector<std::pair<const char*, std::vector<std::string>>> bad = {
      {"GetHorizontalSpeed", {}},
      {"GetHorizontalSpeed", {"1", "2"}},
      {"SetTemperature", {"cold"}},
      {"SetExposureTime", {"x"}},
      {"GetStatus", {"1"}},
      {"I2CBurstRead", {"1", "2"}},
      {"I2CBurstWrite", {"1", "2"}},
      {"I2CBurstWrite", {"256", "1", "1"}},
      {"I2CBurstWrite", {"1", "1", "300"}},
      {"SetRandomTrack", {"2"}},
      {"GetAcquiredData", {"0"}},
      {"GetAcquiredData", {}},
  };
  for (const auto& [name, args] : bad) {
    ArgumentSlots s;
    EXPECT_THROW(ParseArguments(*FindMethod(name), args, s), UsageError) << name;
  }
}

TEST(ToolsMethods, FormatsOutputsByName) {
  ArgumentSlots s;
  s.mlngArg1 = -40;
  s.mlngArg2 = 20036;
  EXPECT_EQ(FormatOutputs(*FindMethod("GetTemperature"), s), "lngTemperature=-40\nlngTempStatus=20036\n");
  // The slots still hold -40 and 20036, but a method without outputs prints nothing.
  EXPECT_EQ(FormatOutputs(*FindMethod("SetTemperature"), s), "");
  ArgumentSlots t;
  // The float 0.1f has to print as 0.1, not with the digits of its nearest binary value, and 3.0f
  // without a decimal point.
  t.msngArg1 = 0.1f;
  t.msngArg2 = 0.25f;
  t.msngArg3 = 3.0f;
  EXPECT_EQ(FormatOutputs(*FindMethod("GetAcquisitionTimings"), t),
            "sglExposure=0.1\nsglAccumulate=0.25\nsglKinetic=3\n");
  ArgumentSlots a;
  // Bytes have to print as numbers: streamed as uint8_t, 7 and 0 would come out as control
  // characters.
  a.mbytArgDataArray = BoundedArray<uint8_t>(0, std::vector<uint8_t>{7, 0, 255});
  EXPECT_EQ(FormatOutputs(*FindMethod("I2CBurstRead"), a), "bytDataArray=7 0 255\n");
}

}  // namespace
}  // namespace ccdlink::tools
