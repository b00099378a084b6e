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

// One row of the shape table: settings in, expected columns and rows out. The rows with 2 tracks
// in fvb, single-track and image mode show that the track count has no effect there.
struct ShapeCase {
  ReadMode mode;
  int32_t hbin, vbin, tracks;
  int32_t columns, rows;
};

// Binning changes the shape in image mode alone, and by whole-number division: 1024 / 3 gives 341
// columns and 256 / 3 gives 85 rows, the leftover pixels dropped. A bin wider than the detector
// yields 0 columns here instead of an exception, so a caller that needs data has to look for the
// empty shape itself.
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
    // The list of ranges is kept as long as the track count, so both agree on the rows expected
    // for random-track. The ranges are all alike and so overlap, which does not matter to
    // DataShape: it answers with the number of tracks.
    s.trackRows.assign(static_cast<std::size_t>(c.tracks), PixelRange{1, 2});
    EXPECT_EQ(DataShape(s, 1024, 256), std::make_pair(c.columns, c.rows))
        << ReadModeName(c.mode) << " " << c.hbin << "x" << c.vbin;
  }
}

// The frame type outranks the other options: with the same command line each time, dark and bias
// close the shutter despite "--shutter open", and bias also drops the requested 0.02 s to 0. The
// opening and closing times are passed on whichever way the shutter is held.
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
    // 1 is expected where the frame's record says "open", 2 where it says "closed".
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
    // The settings are read back from the camera and compared separately from the frame's own
    // record, so a record that disagreed with what the camera was told would show up.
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

// Column and row numbers count from 1 and run upwards, so "0:10" and "10:1" are both refused; a
// region is also refused together with fvb mode. Frame types are matched with their case, unlike
// read modes: "Dark" is an error.
TEST(ToolsAcquisition, RegionFrameTypeAndShutterOptionsAreChecked) {
  const std::vector<std::vector<std::string>> bad = {
      {"--region", "1:10"},          {"--region", "10:1,1:5"},     {"--region", "0:10,1:5"},
      {"--region", "1-10,1-5"},      {"--read-mode", "fvb", "--region", "1:10,1:5"},
      {"--frame-type", "Dark"},      {"--shutter-opening", "-1"}, {"--shutter-closing", "x"},
  };
  for (const auto& args : bad) {
    OptionSet o;
    DeclareAcquireOptions(o);
    // Parse stands outside EXPECT_THROW, so it has to accept these strings as they are; the
    // UsageError must come from ParseAcquireSettings.
    o.Parse(args);
    EXPECT_THROW(ParseAcquireSettings(o), UsageError) << args.back();
  }
  // A region as given and as RegionText gives it back, so that a message names it as typed.
  OptionSet o;
  DeclareAcquireOptions(o);
  o.Parse({"--region", "1:512,101:200"});
  const auto r = ParseAcquireSettings(o).region;
  ASSERT_TRUE(r);
  EXPECT_EQ(std::make_pair(r->columns.first, r->columns.last), std::make_pair(1, 512));
  EXPECT_EQ(std::make_pair(r->rows.first, r->rows.last), std::make_pair(101, 200));
  EXPECT_EQ(RegionText(*r), "1:512,101:200");
  try {
    // The second argument is the name that the message puts in front. The first range is well
    // formed, so the message has to quote the faulty item alone, not the whole list.
    ParseTrackRows("10-29,40", "ROWS");
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "ROWS: '40' is not of the form FIRST-LAST");
  }
}

// Matching ignores case but takes nothing else loosely: a trailing space is not trimmed and
// "track" does not stand for any of the track modes.
TEST(ToolsAcquisition, ReadModesByNameInAnyCaseAndByTheDriversNumbers) {
  EXPECT_EQ(ParseReadMode("fvb"), ReadMode::Fvb);
  EXPECT_EQ(ParseReadMode("FVB"), ReadMode::Fvb);
  EXPECT_EQ(ParseReadMode("single-track"), ReadMode::SingleTrack);
  EXPECT_EQ(ParseReadMode("Multi-Track"), ReadMode::MultiTrack);
  EXPECT_EQ(ParseReadMode("random-track"), ReadMode::RandomTrack);
  EXPECT_EQ(ParseReadMode("image"), ReadMode::Image);
  EXPECT_THROW(ParseReadMode("FVB "), UsageError);
  EXPECT_THROW(ParseReadMode("track"), UsageError);
  // These numbers go to the camera, so the enumerators must not be renumbered or put in a handier
  // order: random-track (2) comes before single-track (3).
  EXPECT_EQ(static_cast<int>(ReadMode::Fvb), 0);
  EXPECT_EQ(static_cast<int>(ReadMode::MultiTrack), 1);
  EXPECT_EQ(static_cast<int>(ReadMode::RandomTrack), 2);
  EXPECT_EQ(static_cast<int>(ReadMode::SingleTrack), 3);
  EXPECT_EQ(static_cast<int>(ReadMode::Image), 4);
}

TEST(ToolsAcquisition, TimeLimitFromTheCamerasTimings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // In order: the exposure, the cycle of one accumulation and the kinetic cycle, in seconds.
    std::optional<std::array<float, 3>> timings;
    double exposure;
    int32_t accumulations;
    double expected, limit;
    bool fromCamera;
  };
  // With usable timings, the expected time is the longer of accumulations times accumulation cycle
  // and the kinetic cycle, and the limit adds a tenth and 10 s: max(2 x 0.6, 5) = 5 s gives 5.5 +
  // 10 = 15.5 s. Without them it is exposure times accumulations, and the limit is twice that plus
  // 60 s: 2 x 3 = 6 s gives 72 s. One NaN, negative or absurdly large timing is enough to discard
  // all three.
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
    // The tolerance is needed because the timings are single precision: 300 x 0.264f is not
    // exactly 79.2.
    EXPECT_NEAR(t.expected, c.expected, 1e-4) << c.accumulations;
    EXPECT_NEAR(t.limit, c.limit, 1e-4) << c.accumulations;
    EXPECT_EQ(t.fromCamera, c.fromCamera) << c.accumulations;
  }
  // A kinetic series of 10 frames of 2 accumulations, each frame a kinetic cycle of 2 s: 20 s;
  // without timings, the requested exposures of every frame.
  const TimeLimit series = AcquisitionTimeLimit(std::array<float, 3>{0.5f, 0.6f, 2}, 0.5, 2, 10);
  // 10 frames x 2 s = 20 s, and 20 x 1.1 + 10 = 32 s. The two accumulations of 0.6 s fit within
  // the 2 s cycle, so the cycle decides.
  EXPECT_NEAR(series.expected, 20, 1e-4);
  EXPECT_NEAR(series.limit, 32, 1e-4);
  const TimeLimit guessed = AcquisitionTimeLimit(std::nullopt, 0.5, 2, 10);
  // 0.5 s x 2 accumulations x 10 frames = 10 s, and 2 x 10 + 60 = 80 s.
  EXPECT_NEAR(guessed.expected, 10, 1e-4);
  EXPECT_NEAR(guessed.limit, 80, 1e-4);
}

// A time the test moves: the client's waits advance it, and the simulated camera reads it.
struct FakeTime {
  // Atomic because the waiting client moves it while the serving side may be reading it for the
  // camera.
  std::atomic<double> now{1000};
  // The hooks keep a pointer to this object and to the cancellation, so both must outlive every
  // acquisition that uses them.
  AcquireHooks Hooks(Cancellation& cancel) {
    AcquireHooks h;
    h.cancel = &cancel;
    h.now = [this] { return now.load(); };
    // No real time passes, so a long acquisition is tested at once. The load and the store are two
    // separate steps, which is sound while a single thread does the waiting.
    h.sleep = [this](double s) { now = now + s; };
    return h;
  }
};

TEST(ToolsAcquisition, WaitsAsLongAsTheCamerasTimingsSay) {
  FakeTime time;
  sim::SimulatedCamera::Options options;
  // The camera and the client must share one clock. On real time the camera would hardly have
  // begun while the client's waits had already run past the limit.
  options.seconds = [&] { return time.now.load(); };
  test::ServerRig rig(std::make_shared<sim::SimulatedCamera>(options));
  ASSERT_NE(rig.Port(), 0) << rig.error;
  auto link = test::ConnectedClient(rig);
  Cancellation cancel;
  AcquireSettings s;
  // With no exposure, the requested settings alone would give a limit of 60 s. Finishing after
  // more than 79 s is therefore possible only if the camera's timings were used.
  s.exposure = 0;
  s.accumulations = 300;
  s.mode = ReadMode::Image;
  const double start = time.now;
  const Frame f = Acquire(*link, s, time.Hooks(cancel));
  EXPECT_EQ(f.width, 1024);
  EXPECT_EQ(f.height, 256);
  // The camera's own timing: every accumulation reads the whole chip out.
  EXPECT_GT(time.now - start, 79);
  // The upper bound leaves room for the last wait to run a little past the end, but not for
  // waiting until the limit of about 97 s.
  EXPECT_LT(time.now - start, 80);
  EXPECT_FLOAT_EQ(f.info.exposure, 0);
  EXPECT_EQ(f.info.accumulations, 300);
}

TEST(ToolsAcquisition, GivesUpAtTheLimitAndAbortsTheAcquisition) {
  FakeTime time;
  auto driver = std::make_shared<test::FakeDriver>();
  // The fake driver hands out the same numbers for different calls, so the first one serves both
  // as the detector's width and as the status. That is why the message below speaks of status 64.
  driver->outLongs = {64, 8, 0, 0, 0, 0};  // a 64 x 8 detector whose status never turns idle
  // 3 accumulations x 2 s = 6 s, the same as the kinetic cycle, so the limit is 6 x 1.1 + 10 =
  // 16.6 s. The message rounds it to 17 s.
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
  // The unrounded limit is checked here, with a margin for the length of one wait.
  EXPECT_NEAR(time.now - start, 16.6, 0.3);
  // Giving up must not leave the camera exposing, so the abort has to have reached the driver.
  const auto names = driver->Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "AbortAcquisition"), names.end());
}

// The outcome depends on how many requests arrive once data is flowing: after one the whole image
// is still returned, after two Interrupted is thrown and no frame comes back.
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
    // Null until the hook runs, so the comparison at the end also fails if the first piece was
    // never reported.
    const char* notice = nullptr;
    hooks.downloading = [&](int32_t done, int32_t) {
      // The image has 256 x 64 = 16384 values and the hook is called as they come in. Acting at
      // 1024 alone places the requests early, with most of the download still ahead, and makes
      // them once.
      if (done != 1024) return;  // the first piece
      notice = cancel.Request();
      if (requests == 2) cancel.Request();
    };
    AcquireSettings s;
    s.exposure = 0.01;
    if (requests == 1) {
      const Frame f = Acquire(*link, s, hooks);
      EXPECT_EQ(f.values.size(), 256u * 64u);
      // The size by itself would not prove a full download; a value in the last place does.
      EXPECT_NE(f.values[f.values.size() - 1], 0) << "all of it";
      // The request stays on record although the frame was returned, so a caller can still stop
      // afterwards.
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
  // During the exposure there is no download to finish, so Request gives no notice (null) and a
  // single request is enough to end the acquisition.
  hooks.exposing = [&](double, double) { EXPECT_EQ(cancel.Request(), nullptr); };
  EXPECT_THROW(Acquire(*link, AcquireSettings{}, hooks), Interrupted);
  // The status never turns idle here, so the exposure can end only through the abort that is
  // looked for.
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
  // The server and camera are made anew for each depth, since a second acquisition on the same
  // camera would not be its first image. The fixed seed makes the two cameras alike.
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
    // The depth has to arrive at the link itself; equal images alone would not show that the
    // option had any effect.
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

// Every face reads the temperature the same way: every temperature state comes back as the
// cooler's state with the camera's temperature, the cooler off and a drift too (which
// GetTemperature raises), but for a camera that says it has none; anything else is an error.
TEST(ToolsAcquisition, TheTemperatureReadTakesEveryStateWithItsTemperatureAndRaisesEverythingElse) {
  struct Case {
    int32_t code;
    bool raised;  ///< the read raises the link's error
    bool withValue;
  };
  const Case cases[] = {
      {ReturnCode::TemperatureStabilized, false, true}, {ReturnCode::TemperatureNotReached, false, true},
      {ReturnCode::CoolerOff, false, true},             {ReturnCode::TemperatureDrift, false, true},
      {ReturnCode::TemperatureNotSupported, false, false},
      {ReturnCode::Acquiring, true, false}, {ReturnCode::NotInitialized, true, false},
  };
  auto driver = std::make_shared<test::FakeDriver>();
  // The driver supplies -41 with every code, so whether a value comes back is decided by the code
  // alone. For TemperatureNotSupported the number is there but must be dropped.
  driver->outLongsFor["GetTemperature"] = {-41};
  test::ServerRig rig(driver);
  ASSERT_NE(rig.Port(), 0) << rig.error;
  auto link = test::ConnectedClient(rig);
  for (const Case& c : cases) {
    driver->resultFor["GetTemperature"] = c.code;
    if (c.raised) {
      EXPECT_THROW(ReadTemperature(*link), LinkError) << c.code;
      // The text reads the temperature as well and must let the same error through rather than
      // leave the temperature out.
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
  // 46341 x 46341 = 2147488281, just above the largest signed 32-bit value, 2147483647, while
  // 46340 x 46340 = 2147395600 would still fit. The product must therefore not be formed in 32
  // bits before it is checked.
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
  // The refusal has to come from the detector's size alone, before the camera is started.
  EXPECT_EQ(std::find(names.begin(), names.end(), "StartAcquisition"), names.end());
}


// A camera of its own on a fake clock, its link connected.
struct Rig {
  // The camera's clock captures this object's address, so a Rig must stay where it was built and
  // not be copied or moved.
  explicit Rig(sim::SimulatedCamera::Options options = {}) {
    options.seconds = [this] { return time.now.load(); };
    camera = std::make_shared<sim::SimulatedCamera>(options);
    server = std::make_unique<test::ServerRig>(camera);
    link = test::ConnectedClient(*server);
  }
  // The order of the members matters: the clock comes before the camera that reads it and the link
  // after the server it talks to. Destruction runs the other way, so the link goes before the
  // server and the clock outlasts both.
  FakeTime time;
  std::shared_ptr<sim::SimulatedCamera> camera;
  std::unique_ptr<test::ServerRig> server;
  std::unique_ptr<CcdLink> link;
  Cancellation cancel;
};

// The fixed seed lets two cameras built from these options give the same sequence of images. The
// refusal messages further down depend on the size of 128 x 32.
sim::SimulatedCamera::Options Small() {
  sim::SimulatedCamera::Options o;
  o.width = 128;
  o.height = 32;
  o.seed = 9;
  return o;
}

// Each frame of a kinetic series is what the camera gives for one acquisition in its place,
// handed on whole and in order as the download goes, with its start in the series.
TEST(ToolsAcquisition, AKineticSeriesIsTheFramesOfAcquisitionsOneAfterTheOther) {
  AcquireSettings s;
  s.exposure = 0.05;
  s.accumulations = 2;
  for (ReadMode mode : {ReadMode::Image, ReadMode::Fvb}) {
    SCOPED_TRACE(ReadModeName(mode));
    s.mode = mode;
    // Two cameras alike: one takes the six frames as a series, the other takes them as six
    // acquisitions.
    Rig series(Small()), single(Small());
    s.kinetics = 6;
    s.kineticCycle = 0.5;
    AcquireHooks hooks = series.time.Hooks(series.cancel);
    std::vector<int32_t> handed;
    // The frame passed in is the whole series as filled so far, and k is the frame just completed.
    // Its last value lies at FrameValues x (k + 1) - 1: in image mode a frame has 128 x 32 = 4096
    // values, so frame 1 ends at index 8191. Returning false lets the series go on, as the six
    // calls show.
    hooks.frameArrived = [&](const Frame& f, int32_t k) {
      // Whole when handed on: its last value has come.
      EXPECT_NE(f.values[f.FrameValues() * static_cast<std::size_t>(k + 1) - 1], 0) << k;
      handed.push_back(k);
      return false;
    };
    const Frame cube = Acquire(*series.link, s, hooks);
    EXPECT_EQ(handed, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(cube.frames, 6);
    EXPECT_EQ(cube.info.acquisitionMode, "kinetics");
    const auto settings = series.camera->CurrentSettings();
    EXPECT_EQ(settings.acquisitionMode, 3);
    EXPECT_EQ(settings.numberKinetics, 6);
    EXPECT_EQ(settings.numberAccumulations, 2);
    ASSERT_TRUE(cube.info.kineticCycle);
    EXPECT_FLOAT_EQ(*cube.info.kineticCycle, 0.5f);
    // Frame k starts at k x 0.5 s, counted from the start of the first frame.
    EXPECT_EQ(cube.info.frameTimes, (std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5}));

    // Back to plain acquisitions for the comparison. The settings outlive the pass, so the next
    // read mode sets both fields again before its series.
    s.kinetics = 1;
    s.kineticCycle.reset();
    // The k-th acquisition is compared with frame k, so the loop has to run in order without
    // skipping or repeating one.
    for (int32_t k = 0; k < 6; ++k) {
      const Frame one = Acquire(*single.link, s, single.time.Hooks(single.cancel));
      ASSERT_EQ(one.values.size(), cube.FrameValues());
      EXPECT_TRUE(std::equal(one.values.begin(), one.values.end(), cube.values.begin() + k * one.values.size()))
          << "frame " << k;
    }
  }
}

TEST(ToolsAcquisition, ARegionIsReadOutBinnedWithinIt) {
  Rig rig(Small());
  AcquireSettings s;
  s.exposure = 0.01;
  s.hbin = 2;
  s.vbin = 4;
  s.region = Region{{11, 51}, {5, 20}};  // 41 columns: 20 whole bins, the last column left out
  const Frame f = Acquire(*rig.link, s, rig.time.Hooks(rig.cancel));
  EXPECT_EQ(std::make_pair(f.width, f.height), std::make_pair(20, 4));
  // Bins first, then columns, then rows. The camera is given the region cut down to whole bins: 20
  // bins of 2 columns from 11 end at 50, not at the requested 51. The 16 rows divide evenly by 4
  // and stay as they were.
  EXPECT_EQ(rig.camera->CurrentSettings().image, (sim::SimulatedCamera::Area{2, 4, 11, 50, 5, 20}));
  ASSERT_TRUE(f.info.columns && f.info.rows);
  // The frame records the columns really read out, which may be fewer than the user asked for.
  EXPECT_EQ(std::make_pair(f.info.columns->first, f.info.columns->last), std::make_pair(11, 50));
  EXPECT_EQ(std::make_pair(f.info.rows->first, f.info.rows->last), std::make_pair(5, 20));
}

// A setting that the camera cannot take is refused before anything is set, naming the range it
// has (the simulated camera: 128 x 32, four horizontal and three vertical speeds, -100..20 C).
TEST(ToolsAcquisition, SettingsOutsideTheCameraAreRefusedNamingItsRange) {
  Rig rig(Small());
  struct Case {
    std::vector<std::string> options;
    std::string refusal;
  };
  // A track of even height reaches one row further below its centre than above it. With 6 rows,
  // centre 4 covers rows 1 to 6 and centre 30 covers 27 to 32, hence 4..30; centre 31 would need
  // row 33. For multi-track, 32 rows / 4 tracks leave at most 8 each.
  const Case cases[] = {
      {{"--read-mode", "single-track", "--track-center", "31", "--track-height", "6"},
       "--track-center: 31 is out of range 4..30 (the centres at which a track of 6 rows fits on 32 rows)"},
      {{"--read-mode", "single-track", "--track-height", "40"}, "--track-height: 40 is out of range 1..32"},
      {{"--read-mode", "multi-track", "--tracks", "4", "--track-height", "9"},
       "--track-height: 9 is out of range 1..8 (the rows of each of 4 tracks on 32 rows)"},
      {{"--read-mode", "random-track", "--track-rows", "1-10,30-40"}, "--track-rows: 40 is out of range 1..32"},
      {{"--read-mode", "random-track", "--track-rows", "1-10,8-12"}, "without overlapping (8 is not above 10)"},
      {{"--region", "1:129,1:32"}, "--region: 129 is out of range 1..128"},
      {{"--bin", "1x33"}, "--bin: 33 is out of range 1..32"},
      {{"--hspeed", "4"}, "--hspeed: 4 is out of range 0..3 (the camera's horizontal speeds)"},
      {{"--vspeed", "3"}, "--vspeed: 3 is out of range 0..2"},
      {{"--set-point", "-150"}, "--set-point: -150 is out of range -100..20 (the camera's set points)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[1]);
    OptionSet o;
    DeclareAcquireOptions(o);
    o.Parse(c.options);
    try {
      Acquire(*rig.link, ParseAcquireSettings(o), rig.time.Hooks(rig.cancel));
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      // A search within the message, not an exact match, since the overlap case gives just a part
      // of its text.
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
  // All cases share one camera, so anything set by any of them would still be visible here. Read
  // mode 4 is image, while several of the cases ask for track modes.
  EXPECT_EQ(rig.camera->CurrentSettings().acquisitionsStarted, 0);
  EXPECT_EQ(rig.camera->CurrentSettings().readMode, 4) << "nothing was set";
}

// A timed series starts one acquisition every interval; a first request stops it after the
// acquisition under way, which is still handed over; a second one aborts that one too.
TEST(ToolsAcquisition, ATimedSeriesKeepsItsIntervalAndStopsAfterTheCurrentAcquisition) {
  Rig rig(Small());
  AcquireSettings s;
  s.exposure = 1;
  // A count of 0 sets no end, so this series runs until it is stopped; the 10 is the interval in
  // seconds.
  SeriesSettings every10{0, 10};
  std::vector<double> starts;
  SeriesHooks hooks;
  // Called before each acquisition, which makes it the place to note the start times.
  hooks.hooksFor = [&](int32_t) {
    starts.push_back(rig.time.now);
    return rig.time.Hooks(rig.cancel);
  };
  hooks.taken = [&](int32_t i, Frame& f) {
    EXPECT_EQ(f.values.size(), 128u * 32u);
    // The request comes as the third acquisition is handed over, so the series must end with a
    // count of 3. Unlike a request during a single exposure, it returns a notice.
    if (i == 2) {
      EXPECT_NE(rig.cancel.Request(), nullptr) << "the notice";
    }
  };
  EXPECT_EQ(AcquireSeries(*rig.link, s, every10, rig.time.Hooks(rig.cancel), hooks), 3);
  ASSERT_EQ(starts.size(), 3u);
  // Each start is measured from the first and not from the one before, so small delays may not add
  // up over the series. The 0.11 s allows for the length of a wait.
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[0], 10.0 * i, 0.11) << i;

  Rig aborted(Small());
  SeriesHooks twice;
  int taken = 0;
  twice.hooksFor = [&](int32_t i) {
    AcquireHooks h = aborted.time.Hooks(aborted.cancel);
    // Both requests fall within the second acquisition's exposure: the first would let it finish,
    // the second aborts it. Only the first acquisition is then handed over, though five were asked
    // for.
    if (i == 1) {
      h.exposing = [&](double, double) {
        aborted.cancel.Request();
        aborted.cancel.Request();
      };
    }
    return h;
  };
  twice.taken = [&](int32_t, Frame&) { ++taken; };
  EXPECT_THROW(AcquireSeries(*aborted.link, s, SeriesSettings{5, 0}, aborted.time.Hooks(aborted.cancel), twice),
               Interrupted);
  EXPECT_EQ(taken, 1);
  int32_t status = 0;
  aborted.link->GetStatus(status);
  EXPECT_EQ(status, ReturnCode::Idle) << "the acquisition under way was aborted";
}

}  // namespace
}  // namespace ccdlink::tools
