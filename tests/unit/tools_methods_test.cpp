// The table of camera methods that drives "ccdlink call".

#include <gtest/gtest.h>

#include <set>

#include "Methods.h"
#include "Options.h"

namespace ccdlink::tools {
namespace {

TEST(ToolsMethods, TableHoldsEveryCameraMethodOnce) {
  const auto& table = MethodTable();
  EXPECT_EQ(table.size(), 40u);
  std::set<std::string> names;
  for (const auto& m : table) {
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    EXPECT_NE(m.invoke, nullptr) << m.name;
    int longs = 0, singles = 0;
    for (const auto& p : m.params) {
      longs += p.type == ParamType::Long;
      singles += p.type == ParamType::Single;
      if (p.direction == Direction::Out && (p.type == ParamType::LongArray || p.type == ParamType::ByteArray)) {
        EXPECT_NE(p.sizedBy, nullptr) << m.name;
      }
    }
    EXPECT_LE(longs, 6) << m.name;
    EXPECT_LE(singles, 3) << m.name;
  }
  for (const char* n : {"SetRandomTrack", "CoolerOn", "CoolerOFF", "GetAcquiredData", "I2CBurstWrite", "ShutDown"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
  EXPECT_FALSE(names.count("SetRandomTracks"));
  EXPECT_FALSE(names.count("SendAcquiredData"));
}

TEST(ToolsMethods, FindIgnoresLetterCase) {
  ASSERT_NE(FindMethod("gettemperature"), nullptr);
  EXPECT_STREQ(FindMethod("gettemperature")->name, "GetTemperature");
  EXPECT_EQ(FindMethod("GetTemperatures"), nullptr);
}

TEST(ToolsMethods, UsageNamesTheInputs) {
  EXPECT_EQ(ArgumentUsage(*FindMethod("GetHorizontalSpeed")), "lngIndex");
  EXPECT_EQ(ArgumentUsage(*FindMethod("GetTemperature")), "");
  EXPECT_EQ(ArgumentUsage(*FindMethod("I2CBurstRead")), "bytAddress lngNumBytes SIZE");
  EXPECT_EQ(ArgumentUsage(*FindMethod("I2CBurstWrite")), "bytAddress lngNumBytes BYTE...");
  EXPECT_EQ(ArgumentUsage(*FindMethod("SetRandomTrack")), "lngNumTracks VALUE...");
  EXPECT_EQ(ArgumentUsage(*FindMethod("GetAcquiredData")), "lngSize");
  EXPECT_EQ(ArgumentUsage(*FindMethod("Initialize")), "[strDirectory]");
}

TEST(ToolsMethods, ParsesScalarsIntoSlotsInParameterOrder) {
  CallSlots s;
  ParseArguments(*FindMethod("SetImage"), {"1", "2", "3", "4", "5", "6"}, s);
  EXPECT_EQ(std::vector<int32_t>(s.lng, s.lng + 6), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  CallSlots e;
  ParseArguments(*FindMethod("SetExposureTime"), {"0.1"}, e);
  EXPECT_EQ(e.sng[0], 0.1f);
  CallSlots g;
  ParseArguments(*FindMethod("GetHorizontalSpeed"), {"2"}, g);
  EXPECT_EQ(g.lng[0], 2);
  EXPECT_EQ(g.lng[1], 0);
}

TEST(ToolsMethods, ParsesArrayForms) {
  CallSlots r;
  ParseArguments(*FindMethod("I2CBurstRead"), {"0x50", "4", "16"}, r);
  EXPECT_EQ(r.byt, 0x50);
  EXPECT_EQ(r.lng[0], 4);
  EXPECT_EQ(r.bytArray.size(), 16u);
  CallSlots w;
  ParseArguments(*FindMethod("I2CBurstWrite"), {"80", "3", "1", "2", "255"}, w);
  EXPECT_EQ(w.bytArray.Values(), (std::vector<uint8_t>{1, 2, 255}));
  CallSlots t;
  ParseArguments(*FindMethod("SetRandomTrack"), {"2", "10", "20", "30", "40"}, t);
  EXPECT_EQ(t.lng[0], 2);
  EXPECT_EQ(t.lngArray.Values(), (std::vector<int32_t>{10, 20, 30, 40}));
  CallSlots d;
  ParseArguments(*FindMethod("GetAcquiredData"), {"100"}, d);
  EXPECT_EQ(d.lng[0], 100);
  EXPECT_EQ(d.lngArray.size(), 100u);
  CallSlots i;
  ParseArguments(*FindMethod("Initialize"), {}, i);
  EXPECT_EQ(i.str, "");
}

TEST(ToolsMethods, RefusesWrongArguments) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> bad = {
      {"GetHorizontalSpeed", {}},          {"GetHorizontalSpeed", {"1", "2"}}, {"SetTemperature", {"cold"}},
      {"SetExposureTime", {"x"}},          {"GetStatus", {"1"}},               {"I2CBurstRead", {"1", "2"}},
      {"I2CBurstWrite", {"1", "2"}},       {"I2CBurstWrite", {"256", "1", "1"}}, {"I2CBurstWrite", {"1", "1", "300"}},
      {"SetRandomTrack", {"2"}},           {"GetAcquiredData", {"0"}},         {"GetAcquiredData", {}},
  };
  for (const auto& [name, args] : bad) {
    CallSlots s;
    EXPECT_THROW(ParseArguments(*FindMethod(name), args, s), UsageError) << name;
  }
}

TEST(ToolsMethods, FormatsOutputsByName) {
  CallSlots s;
  s.lng[0] = -40;
  s.lng[1] = 20036;
  EXPECT_EQ(FormatOutputs(*FindMethod("GetTemperature"), s), "lngTemperature=-40\nlngTempStatus=20036\n");
  EXPECT_EQ(FormatOutputs(*FindMethod("SetTemperature"), s), "");
  CallSlots t;
  t.sng[0] = 0.1f;
  t.sng[1] = 0.25f;
  t.sng[2] = 3.0f;
  EXPECT_EQ(FormatOutputs(*FindMethod("GetAcquisitionTimings"), t), "sglExposure=0.1\nsglAccumulate=0.25\nsglKinetic=3\n");
  CallSlots a;
  a.bytArray = BoundedArray<uint8_t>(0, std::vector<uint8_t>{7, 0, 255});
  EXPECT_EQ(FormatOutputs(*FindMethod("I2CBurstRead"), a), "bytDataArray=7 0 255\n");
}

}  // namespace
}  // namespace ccdlink::tools
