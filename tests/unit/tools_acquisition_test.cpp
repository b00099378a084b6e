// One acquisition through a serving link over loopback: the data's shape by read mode, the
// time limit from the camera's own timings (on a clock the test moves), cancellation, the
// temperature read, and a detector too large to hold refused before the camera exposes.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "AcquireOptions.h"
#include "Acquisition.h"
#include "ErrorText.h"
#include "Info.h"
#include "Options.h"
#include "Temperature.h"
#include "ccdlink/SimulatedCamera.h"
#include "support/FakeDriver.h"
#include "support/ServerRig.h"

namespace ccdlink::tools {
namespace {

struct ShapeCase {
  ReadMode mode;
  int32_t hbin, vbin, tracks;
  int32_t columns, rows;
};

TEST(ToolsAcquisition, DataShapeByReadModeAndBinning) {
  // A 1024 x 256 detector.
  const ShapeCase cases[] = {
      {ReadMode::Fvb, 1, 1, 2, 1024, 1},         {ReadMode::Fvb, 2, 8, 2, 1024, 1},
      {ReadMode::SingleTrack, 4, 1, 2, 1024, 1}, {ReadMode::MultiTrack, 1, 1, 5, 1024, 5},
      {ReadMode::MultiTrack, 2, 1, 3, 1024, 3},  {ReadMode::Image, 1, 1, 2, 1024, 256},
      {ReadMode::Image, 2, 4, 2, 512, 64},       {ReadMode::Image, 3, 3, 2, 341, 85},
      {ReadMode::Image, 2048, 1, 2, 0, 256},     {ReadMode::RandomTrack, 1, 1, 3, 1024, 3},
  };
  for (const auto& c : cases) {
    AcquireSettings s;
    s.mode = c.mode;
    s.hbin = c.hbin;
    s.vbin = c.vbin;
    s.tracks = c.tracks;
    s.trackRows.assign(static_cast<std::size_t>(c.tracks), PixelRange{1, 2});
    EXPECT_EQ(DataShape(s, 1024, 256), std::make_pair(c.columns, c.rows))
        << ReadModeName(c.mode) << " " << c.hbin << "x" << c.vbin;
  }
}

TEST(ToolsAcquisition, ARegionReadsWholeBinsFromItsFirstPixel) {
  sim::SimulatedCamera::Options options;
  options.width = 256;
  options.height = 64;
  auto camera = std::make_shared<sim::SimulatedCamera>(options);
  test::ServerRig rig(camera);
  ASSERT_NE(rig.Port(), 0) << rig.error;
  auto link = test::ConnectedClient(rig);
  OptionSet o;
  DeclareAcquireOptions(o);
  // 31 columns and 20 rows in bins of 2: 15 x 10 values, the last column left out.
  o.Parse({"--exposure", "0.01", "--bin", "2x2", "--region", "11:41,21:40"});
  Cancellation cancel;
  AcquireHooks hooks;
  hooks.cancel = &cancel;
  const Frame f = Acquire(*link, ParseAcquireSettings(o), hooks);
  EXPECT_EQ(f.width, 15);
  EXPECT_EQ(f.height, 10);
  EXPECT_EQ(camera->CurrentSettings().image, (sim::SimulatedCamera::Area{2, 2, 11, 40, 21, 40}));
  ASSERT_TRUE(f.info.columns && f.info.rows);
  EXPECT_EQ(f.info.columns->first, 11);
  EXPECT_EQ(f.info.columns->last, 40);
  EXPECT_EQ(f.info.rows->first, 21);
  EXPECT_EQ(f.info.rows->last, 40);

  // One the camera refuses: its own error.
  OptionSet off;
  DeclareAcquireOptions(off);
  off.Parse({"--region", "200:300,1:64"});
  try {
    Acquire(*link, ParseAcquireSettings(off), hooks);
    FAIL() << "accepted";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), ReturnCode::Parameter4Invalid);
  }
}

TEST(ToolsAcquisition, DarkAndBiasFramesWithTheShutterClosed) {
  sim::SimulatedCamera::Options options;
  options.width = 64;
  options.height = 8;
  auto camera = std::make_shared<sim::SimulatedCamera>(options);
  test::ServerRig rig(camera);
  ASSERT_NE(rig.Port(), 0) << rig.error;
  auto link = test::ConnectedClient(rig);
  struct Case {
    const char* type;
    int32_t shutterMode;  ///< as the camera was told
    float exposure;
  };
  const Case cases[] = {{"light", 1, 0.02f}, {"flat", 1, 0.02f}, {"dark", 2, 0.02f}, {"bias", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    OptionSet o;
    DeclareAcquireOptions(o);
    o.Parse({"--exposure", "0.02", "--shutter", "open", "--frame-type", c.type, "--shutter-opening", "15",
             "--shutter-closing", "30"});
    Cancellation cancel;
    AcquireHooks hooks;
    hooks.cancel = &cancel;
    const Frame f = Acquire(*link, ParseAcquireSettings(o), hooks);
    const auto settings = camera->CurrentSettings();
    EXPECT_EQ(settings.shutterMode, c.shutterMode);
    EXPECT_EQ(settings.shutterOpening, 15);
    EXPECT_EQ(settings.shutterClosing, 30);
    EXPECT_FLOAT_EQ(settings.exposure, c.exposure);
    EXPECT_EQ(f.info.frameType, c.type);
    EXPECT_EQ(f.info.shutter, c.shutterMode == 2 ? "closed" : "open");
    EXPECT_FLOAT_EQ(f.info.exposure, c.exposure);
  }
}

TEST(ToolsAcquisition, RegionFrameTypeAndShutterOptionsAreChecked) {
  const std::vector<std::vector<std::string>> bad = {
      {"--region", "1:10"},          {"--region", "10:1,1:5"},     {"--region", "0:10,1:5"},
      {"--region", "1-10,1-5"},      {"--read-mode", "fvb", "--region", "1:10,1:5"},
      {"--frame-type", "Dark"},      {"--shutter-opening", "-1"}, {"--shutter-closing", "x"},
  };
  for (const auto& args : bad) {
    OptionSet o;
    DeclareAcquireOptions(o);
    o.Parse(args);
    EXPECT_THROW(ParseAcquireSettings(o), UsageError) << args.back();
  }
  const Region r = ParseRegion("1:512,101:200", "ROI");
  EXPECT_EQ(RegionText(r), "1:512,101:200");
  try {
    ParseTrackRows("10-29,40", "ROWS");
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "ROWS: '40' is not of the form FIRST-LAST");
  }
}

TEST(ToolsAcquisition, ReadModesByNameInAnyCaseAndByTheDriversNumbers) {
  EXPECT_EQ(ParseReadMode("fvb"), ReadMode::Fvb);
  EXPECT_EQ(ParseReadMode("FVB"), ReadMode::Fvb);
  EXPECT_EQ(ParseReadMode("single-track"), ReadMode::SingleTrack);
  EXPECT_EQ(ParseReadMode("Multi-Track"), ReadMode::MultiTrack);
  EXPECT_EQ(ParseReadMode("random-track"), ReadMode::RandomTrack);
  EXPECT_EQ(ParseReadMode("image"), ReadMode::Image);
  EXPECT_THROW(ParseReadMode("FVB "), UsageError);
  EXPECT_THROW(ParseReadMode("track"), UsageError);
  EXPECT_EQ(static_cast<int>(ReadMode::Fvb), 0);
  EXPECT_EQ(static_cast<int>(ReadMode::MultiTrack), 1);
  EXPECT_EQ(static_cast<int>(ReadMode::RandomTrack), 2);
  EXPECT_EQ(static_cast<int>(ReadMode::SingleTrack), 3);
  EXPECT_EQ(static_cast<int>(ReadMode::Image), 4);
}

TEST(ToolsAcquisition, TimeLimitFromTheCamerasTimings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<std::array<float, 3>> timings;
    double exposure;
    int32_t accumulations;
    double expected, limit;
    bool fromCamera;
  };
  const Case cases[] = {
      // 300 accumulations of no exposure, each read out in 0.264 s: 79 s, not the 60 s that
      // the exposures alone would give.
      {std::array<float, 3>{0, 0.264f, 79.2f}, 0, 300, 79.2, 79.2 * 1.1 + 10, true},
      {std::array<float, 3>{1, 1.2f, 1.2f}, 1, 1, 1.2, 1.2 * 1.1 + 10, true},
      // A kinetic cycle longer than the accumulations rules.
      {std::array<float, 3>{0.5f, 0.6f, 5}, 0.5, 2, 5, 15.5, true},
      // Timings that are not plausible fall back to the requested exposure.
      {std::array<float, 3>{nan, 1, 1}, 2, 3, 6, 72, false},
      {std::array<float, 3>{1, -1, 1}, 2, 3, 6, 72, false},
      {std::array<float, 3>{1, 1, 1e30f}, 2, 3, 6, 72, false},
      {std::nullopt, 0.5, 1, 0.5, 61, false},
  };
  for (const auto& c : cases) {
    const TimeLimit t = AcquisitionTimeLimit(c.timings, c.exposure, c.accumulations);
    EXPECT_NEAR(t.expected, c.expected, 1e-4) << c.accumulations;
    EXPECT_NEAR(t.limit, c.limit, 1e-4) << c.accumulations;
    EXPECT_EQ(t.fromCamera, c.fromCamera) << c.accumulations;
  }
}

// A time the test moves: the client's waits advance it, and the simulated camera reads it.
struct FakeTime {
  std::atomic<double> now{1000};
  AcquireHooks Hooks(Cancellation& cancel) {
    AcquireHooks h;
    h.cancel = &cancel;
    h.now = [this] { return now.load(); };
    h.sleep = [this](double s) { now = now + s; };
    return h;
  }
};

TEST(ToolsAcquisition, WaitsAsLongAsTheCamerasTimingsSay) {
  FakeTime time;
  sim::SimulatedCamera::Options options;
  options.seconds = [&] { return time.now.load(); };
  test::ServerRig rig(std::make_shared<sim::SimulatedCamera>(options));
  ASSERT_NE(rig.Port(), 0) << rig.error;
  auto link = test::ConnectedClient(rig);
  Cancellation cancel;
  AcquireSettings s;
  s.exposure = 0;
  s.accumulations = 300;
  s.mode = ReadMode::Image;
  const double start = time.now;
  const Frame f = Acquire(*link, s, time.Hooks(cancel));
  EXPECT_EQ(f.width, 1024);
  EXPECT_EQ(f.height, 256);
  // The camera's own timing: every accumulation reads the whole chip out.
  EXPECT_GT(time.now - start, 79);
  EXPECT_LT(time.now - start, 80);
  EXPECT_FLOAT_EQ(f.info.exposure, 0);
  EXPECT_EQ(f.info.accumulations, 300);
}

TEST(ToolsAcquisition, GivesUpAtTheLimitAndAbortsTheAcquisition) {
  FakeTime time;
  auto driver = std::make_shared<test::FakeDriver>();
  driver->outLongs = {64, 8, 0, 0, 0, 0};  // a 64 x 8 detector whose status never turns idle
  driver->outSingles = {0.5f, 2, 6};
  test::ServerRig rig(driver);
  auto link = test::ConnectedClient(rig);
  Cancellation cancel;
  AcquireSettings s;
  s.exposure = 0.5;
  s.accumulations = 3;
  const double start = time.now;
  try {
    Acquire(*link, s, time.Hooks(cancel));
    FAIL() << "no time limit";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "the camera did not finish the acquisition within 17 s (expected 6 s by its timings; status 64: "
                 "Unknown Error Number)");
  }
  EXPECT_NEAR(time.now - start, 16.6, 0.3);
  const auto names = driver->Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "AbortAcquisition"), names.end());
}

TEST(ToolsAcquisition, OneRequestDuringTheDownloadLetsItFinishASecondStopsIt) {
  sim::SimulatedCamera::Options options;
  options.width = 256;
  options.height = 64;
  test::ServerRig rig(std::make_shared<sim::SimulatedCamera>(options));
  auto link = test::ConnectedClient(rig);
  for (int requests : {1, 2}) {
    SCOPED_TRACE(requests);
    Cancellation cancel;
    AcquireHooks hooks;
    hooks.cancel = &cancel;
    const char* notice = nullptr;
    hooks.downloading = [&](int32_t done, int32_t) {
      if (done != 1024) return;  // the first piece
      notice = cancel.Request();
      if (requests == 2) cancel.Request();
    };
    AcquireSettings s;
    s.exposure = 0.01;
    if (requests == 1) {
      const Frame f = Acquire(*link, s, hooks);
      EXPECT_EQ(f.values.size(), 256u * 64u);
      EXPECT_NE(f.values[f.values.size() - 1], 0) << "all of it";
      EXPECT_TRUE(cancel.AnyRequest());
    } else {
      EXPECT_THROW(Acquire(*link, s, hooks), Interrupted);
    }
    EXPECT_STREQ(notice, "finishing the download; Ctrl-C again to abort");
  }
}

TEST(ToolsAcquisition, ARequestBeforeTheDownloadStopsAtOnce) {
  FakeTime time;
  auto driver = std::make_shared<test::FakeDriver>();
  driver->outLongs = {64, 8, 0, 0, 0, 0};
  driver->outSingles = {10, 10, 10};
  test::ServerRig rig(driver);
  auto link = test::ConnectedClient(rig);
  Cancellation cancel;
  AcquireHooks hooks = time.Hooks(cancel);
  hooks.exposing = [&](double, double) { EXPECT_EQ(cancel.Request(), nullptr); };
  EXPECT_THROW(Acquire(*link, AcquireSettings{}, hooks), Interrupted);
  const auto names = driver->Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "AbortAcquisition"), names.end());
}

TEST(ToolsAcquisition, APipelinedDownloadGivesTheSameImageAndItsDepthIsChecked) {
  sim::SimulatedCamera::Options options;
  options.width = 256;
  options.height = 64;
  options.seed = 5;
  // Two cameras alike: each gives the same first image.
  std::vector<Frame> frames;
  for (const char* depth : {"1", "8"}) {
    test::ServerRig rig(std::make_shared<sim::SimulatedCamera>(options));
    auto link = test::ConnectedClient(rig);
    OptionSet o;
    DeclareAcquireOptions(o);
    o.Parse({"--exposure", "0.01", "--pipeline", depth});
    Cancellation cancel;
    AcquireHooks hooks;
    hooks.cancel = &cancel;
    frames.push_back(Acquire(*link, ParseAcquireSettings(o), hooks));
    EXPECT_EQ(link->PipelineDepth(), std::stoi(depth));
  }
  ASSERT_EQ(frames[0].values.size(), 256u * 64u);
  EXPECT_TRUE(std::equal(frames[0].values.begin(), frames[0].values.end(), frames[1].values.begin()));
  for (const char* bad : {"0", "257", "x"}) {
    OptionSet o;
    DeclareAcquireOptions(o);
    o.Parse({"--pipeline", bad});
    EXPECT_THROW(ParseAcquireSettings(o), UsageError) << bad;
  }
}

// Every face reads the temperature the same way: the states that the link raises without a
// temperature come back as the cooler's state; anything else is an error, not a state.
TEST(ToolsAcquisition, TheTemperatureReadTakesRaisedStatesAndRaisesEverythingElse) {
  struct Case {
    int32_t code;
    bool raised;  ///< the read raises the link's error
    bool withValue;
  };
  const Case cases[] = {
      {ReturnCode::TemperatureStabilized, false, true}, {ReturnCode::TemperatureNotReached, false, true},
      {ReturnCode::CoolerOff, false, false},            {ReturnCode::TemperatureDrift, false, false},
      {ReturnCode::Acquiring, true, false}, {ReturnCode::NotInitialized, true, false},
  };
  auto driver = std::make_shared<test::FakeDriver>();
  driver->outLongsFor["GetTemperature"] = {-41};
  test::ServerRig rig(driver);
  ASSERT_NE(rig.Port(), 0) << rig.error;
  auto link = test::ConnectedClient(rig);
  for (const Case& c : cases) {
    driver->resultFor["GetTemperature"] = c.code;
    if (c.raised) {
      EXPECT_THROW(ReadTemperature(*link), LinkError) << c.code;
      EXPECT_THROW(InfoText(*link, false), LinkError) << c.code;
      continue;
    }
    const TemperatureReading t = ReadTemperature(*link);
    EXPECT_EQ(t.code, c.code);
    EXPECT_EQ(t.value, c.withValue ? std::optional<int32_t>(-41) : std::nullopt) << c.code;
    EXPECT_NE(InfoText(*link, false).find(CodeText(c.code)), std::string::npos) << c.code;
  }
}

TEST(ToolsAcquisition, AnImageTooLargeToHoldIsRefusedBeforeTheExposure) {
  auto driver = std::make_shared<test::FakeDriver>();
  driver->outLongs = {46341, 46341, 0, 0, 0, 0};
  test::ServerRig rig(driver);
  auto link = test::ConnectedClient(rig);
  Cancellation cancel;
  AcquireHooks hooks;
  hooks.cancel = &cancel;
  try {
    Acquire(*link, AcquireSettings{}, hooks);
    FAIL() << "accepted";
  } catch (const ImageTooLarge& e) {
    EXPECT_STREQ(e.what(), "a 46341 x 46341 image has more values than one download can carry");
  }
  const auto names = driver->Names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "StartAcquisition"), names.end());
}

}  // namespace
}  // namespace ccdlink::tools
