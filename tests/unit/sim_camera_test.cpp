// The simulated camera on a fake clock: every call, the parameter codes, cooling, acquisition
// in time, the data each read mode produces, I2C, aux ports and the fault hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "ccdlink/SimulatedCamera.h"
#include "driver/ConstantsAndDeclares.h"
#include "support/DriverCalls.h"
#include "support/StandIns.h"

namespace ccdlink {
namespace {

using sim::SimulatedCamera;

// Each test runs on a fresh fixture: its own fake clock and a camera with seed 1 that SetUp has
// initialized, so no setting, frame or elapsed time passes from one test to the next. The tests
// move the clock themselves, which makes every expected temperature and end of acquisition
// computable.
class SimCamera : public ::testing::Test {
 protected:
  // The clock is shared, not owned by the camera alone: a second camera built from the same
  // pointer runs in step with `cam`. The default seed is the one `cam` gets, so a twin with seed 1
  // can reproduce its data.
  static SimulatedCamera::Options Opts(std::shared_ptr<test::FakeClock> clock, uint64_t seed = 1) {
    SimulatedCamera::Options o;
    o.clock = std::move(clock);
    o.seed = seed;
    return o;
  }
  // A fatal failure here makes gtest skip the test body, so no test runs on a camera that would
  // answer NotInitialized.
  void SetUp() override { ASSERT_EQ(cam.Initialize("/opt/cam"), ReturnCode::Success); }

  /// Starts an acquisition, lets the clock run past it and returns its data, checking that
  /// exactly `count` values are produced: one fewer is refused as too small.
  std::vector<int32_t> Acquire(int64_t count) {
    // EXPECT and not ASSERT, because gtest's fatal assertions can be used only in functions
    // returning void. After a failure the helper goes on and still returns an array of `count`
    // values.
    EXPECT_EQ(cam.StartAcquisition(), ReturnCode::Success);
    // The longest acquisition here is 100000 accumulations of 1000 s, 10^8 s plus readouts, so
    // 10^9 s leaves ample room.
    clock->Advance(1'000'000'000);  // past any acquisition these tests make
    std::vector<int32_t> data(static_cast<std::size_t>(count));
    // The two calls bracket the size: refusal at count - 1 shows that the frame is not smaller,
    // success at count that it is not larger. The array holds `count` values, so both stay within
    // it, and the refused call must leave the frame available for the second.
    EXPECT_EQ(cam.GetAcquiredData(data.data(), static_cast<int32_t>(count - 1)), ReturnCode::Parameter2Invalid);
    EXPECT_EQ(cam.GetAcquiredData(data.data(), static_cast<int32_t>(count)), ReturnCode::Success);
    return data;
  }
  // Two results are kept apart: the return code says whether the query worked, and is checked
  // here; the state, Idle or Acquiring, comes through the pointer and is returned.
  int32_t Status() {
    int32_t s = 0;
    EXPECT_EQ(cam.GetStatus(&s), ReturnCode::Success);
    return s;
  }

  // Must stay declared before `cam`: members are initialized in order of declaration, and the
  // initializer of `cam` copies this pointer.
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  SimulatedCamera cam{Opts(clock)};
};

// The calls that the tests of every driver make: one for each function of the list, once.
TEST(DriverCalls, OneForEveryDriverFunction) {
  // A multiset keeps duplicates, so a function with two rows counts 2 and fails; a plain set would
  // hide the second row.
  std::multiset<std::string> names;
  for (const auto& row : test::DriverCalls()) names.insert(row.name);
  for (const char* name : kDriverFunctionNames) {
    EXPECT_EQ(names.count(name), 1u) << name << ": add its call to tests/support/DriverCalls.cpp";
  }
  // Catches rows whose name is not in the list: with each listed name found once, an extra row
  // could show only in the total.
  EXPECT_EQ(names.size(), kDriverFunctionCount);
}

// The rows all run on one camera, so each meets the state left by those before it, and their order
// matters. Settings are looked at twice: in mid-list, right after SetComplexImage, and again after
// the last row, when the camera has been shut down.
TEST_F(SimCamera, EveryCallOnceInOrderAndWhatWasSetReadsBack) {
  for (const auto& row : test::DriverCalls()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(cam), row.expected);
    if (std::string(row.name) == "SetComplexImage") {
      // Read back just before the camera shuts down below.
      const auto s = cam.CurrentSettings();
      EXPECT_EQ(s.directory, ".");
      EXPECT_EQ(s.horizontalSpeed, 1);
      EXPECT_EQ(s.verticalSpeed, 2);
      EXPECT_EQ(s.setTemperature, -30);
      EXPECT_EQ(s.readMode, 0);
      EXPECT_EQ(s.acquisitionMode, 3);
      EXPECT_FLOAT_EQ(s.exposure, 0.25f);
      EXPECT_FLOAT_EQ(s.accumulationCycle, 0.5f);
      EXPECT_FLOAT_EQ(s.kineticCycle, 2.0f);
      EXPECT_EQ(s.numberAccumulations, 3);
      EXPECT_EQ(s.numberKinetics, 2);
      // An Area is given in the order of SetImage's arguments: horizontal and vertical binning,
      // first and last column, first and last row. This one is the whole 1024 x 256 chip binned 2
      // x 2, which gives 512 x 128 values.
      EXPECT_EQ(s.image, (SimulatedCamera::Area{2, 2, 1, 1024, 1, 256}));
      EXPECT_EQ(s.singleTrackCentre, 128);
      EXPECT_EQ(s.singleTrackHeight, 20);
      EXPECT_EQ(s.multiTrackNumber, 4);
      EXPECT_EQ(s.randomTracks, (std::vector<int32_t>{10, 20, 30, 40}));
      // Fatal, because the next line indexes the second area and would read past the end of a
      // shorter list.
      ASSERT_EQ(s.complexAreas.size(), 2u);
      EXPECT_EQ(s.complexAreas[1], (SimulatedCamera::Area{2, 2, 1, 512, 11, 30}));
    }
  }
  const auto s = cam.CurrentSettings();
  // The camera is shut down by now, yet the settings can still be read: shutter, aux outputs and
  // the last I2C write outlive the shut-down.
  EXPECT_FALSE(s.initialized);
  EXPECT_EQ(s.shutterType, 1);
  EXPECT_EQ(s.shutterClosing, 10);
  EXPECT_EQ(s.shutterOpening, 20);
  EXPECT_EQ(s.auxOutputs, (std::array<int32_t, 4>{0, 1, 0, 0}));
  EXPECT_EQ(s.lastI2CAddress, 0x50);
  EXPECT_EQ(s.lastI2CWrite, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(s.acquisitionsStarted, 1);
}

// Covers the two ways of being uninitialized: `fresh` was never initialized, and `cam` was and is
// then shut down. Both must refuse every other call of the list with the same code.
TEST_F(SimCamera, OnlyInitializeWorksBeforeInitializeAndAfterShutDown) {
  SimulatedCamera fresh(Opts(clock));
  ASSERT_EQ(cam.ShutDown(), ReturnCode::Success);
  for (SimulatedCamera* c : {&fresh, &cam}) {
    for (const auto& row : test::DriverCalls()) {
      // Initialize would succeed and switch the camera on, and the rows after it would then no
      // longer be answered NotInitialized.
      if (std::string(row.name) == "Initialize") continue;
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.call(*c), ReturnCode::NotInitialized);
    }
  }
  // A shut-down is not final: the same object can be initialized again, and the GetDetector call
  // below shows that ordinary calls work once more.
  EXPECT_EQ(cam.Initialize(""), ReturnCode::Success);
  int32_t x = 0, y = 0;
  EXPECT_EQ(cam.GetDetector(&x, &y), ReturnCode::Success);
}

// Invalid values, one row per parameter position that the camera checks.
TEST_F(SimCamera, InvalidArgumentsGiveTheCodeOfTheirPosition) {
  int32_t out = 0, bottom = 0, gap = 0;
  // Four bytes are enough although one row asks to write 257: the length must be refused before
  // the buffer is read. The same holds for `goodTracks`, which has two tracks but is passed with a
  // count of 257.
  uint8_t bytes[4] = {};
  int32_t goodTracks[] = {1, 5, 10, 20};
  // Tracks are pairs of first and last row, both included: 1 to 10 and 10 to 20 share row 10, and
  // that is enough to be refused.
  int32_t overlapping[] = {1, 10, 10, 20};
  // The last row, 257, is one beyond the chip's 256. The row with a count of 0 passes this array
  // too and still expects the code of parameter 1, so the count is judged before the areas.
  int32_t badArea[] = {1, 1, 1, 1024, 1, 257};
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
  };
  // Each row breaks one rule and expects the code of the argument at fault. Examples: 1024 columns
  // do not divide by 3; four tracks of 65 rows need 260 of 256; a track 20 high around row 250
  // runs off the chip. An end below its start is blamed on the end. NaN needs its own care, since
  // it compares false with everything and passes a plain "less than 0" test. The lambdas capture
  // the locals by reference, so they must run inside this test.
  const Row rows[] = {
      {"SetImage hbin 0", [&] { return cam.SetImage(0, 1, 1, 1024, 1, 256); }, ReturnCode::Parameter1Invalid},
      {"SetImage hbin not dividing width", [&] { return cam.SetImage(3, 1, 1, 1024, 1, 256); },
       ReturnCode::Parameter1Invalid},
      {"SetImage vbin 257", [&] { return cam.SetImage(1, 257, 1, 1024, 1, 256); }, ReturnCode::Parameter2Invalid},
      {"SetImage hstart 0", [&] { return cam.SetImage(1, 1, 0, 1024, 1, 256); }, ReturnCode::Parameter3Invalid},
      {"SetImage hend below hstart", [&] { return cam.SetImage(1, 1, 10, 9, 1, 256); }, ReturnCode::Parameter4Invalid},
      {"SetImage hend 1025", [&] { return cam.SetImage(1, 1, 1, 1025, 1, 256); }, ReturnCode::Parameter4Invalid},
      {"SetImage vstart 257", [&] { return cam.SetImage(1, 1, 1, 1024, 257, 257); }, ReturnCode::Parameter5Invalid},
      {"SetImage vend 257", [&] { return cam.SetImage(1, 1, 1, 1024, 1, 257); }, ReturnCode::Parameter6Invalid},
      {"SetFullImage hbin 2048", [&] { return cam.SetFullImage(2048, 1); }, ReturnCode::Parameter1Invalid},
      {"SetFullImage vbin 0", [&] { return cam.SetFullImage(1, 0); }, ReturnCode::Parameter2Invalid},
      {"SetSingleTrack centre 0", [&] { return cam.SetSingleTrack(0, 1); }, ReturnCode::Parameter1Invalid},
      {"SetSingleTrack too high near the edge", [&] { return cam.SetSingleTrack(250, 20); },
       ReturnCode::Parameter2Invalid},
      {"SetMultiTrack number 0", [&] { return cam.SetMultiTrack(0, 10, 0, &bottom, &gap); },
       ReturnCode::Parameter1Invalid},
      {"SetMultiTrack tracks taller than chip", [&] { return cam.SetMultiTrack(4, 65, 0, &bottom, &gap); },
       ReturnCode::Parameter2Invalid},
      {"SetMultiTrack offset off chip", [&] { return cam.SetMultiTrack(4, 10, 100, &bottom, &gap); },
       ReturnCode::Parameter3Invalid},
      {"SetMultiTrack no bottom", [&] { return cam.SetMultiTrack(4, 10, 0, nullptr, &gap); },
       ReturnCode::Parameter4Invalid},
      {"SetMultiTrack no gap", [&] { return cam.SetMultiTrack(4, 10, 0, &bottom, nullptr); },
       ReturnCode::Parameter5Invalid},
      {"SetRandomTracks number 0", [&] { return cam.SetRandomTracks(0, goodTracks); }, ReturnCode::Parameter1Invalid},
      {"SetRandomTracks number above rows", [&] { return cam.SetRandomTracks(257, goodTracks); },
       ReturnCode::Parameter1Invalid},
      {"SetRandomTracks overlapping", [&] { return cam.SetRandomTracks(2, overlapping); },
       ReturnCode::Parameter2Invalid},
      {"SetComplexImage number 0", [&] { return cam.SetComplexImage(0, badArea); }, ReturnCode::Parameter1Invalid},
      {"SetComplexImage bad area", [&] { return cam.SetComplexImage(1, badArea); }, ReturnCode::Parameter2Invalid},
      {"SetShutter type 2", [&] { return cam.SetShutter(2, 0, 0, 0); }, ReturnCode::Parameter1Invalid},
      {"SetShutter mode 3", [&] { return cam.SetShutter(0, 3, 0, 0); }, ReturnCode::Parameter2Invalid},
      {"SetShutter closing -1", [&] { return cam.SetShutter(0, 0, -1, 0); }, ReturnCode::Parameter3Invalid},
      {"SetShutter opening -1", [&] { return cam.SetShutter(0, 0, 0, -1); }, ReturnCode::Parameter4Invalid},
      {"SetTriggerMode 2", [&] { return cam.SetTriggerMode(2); }, ReturnCode::Parameter1Invalid},
      {"SetReadMode 5", [&] { return cam.SetReadMode(5); }, ReturnCode::Parameter1Invalid},
      {"SetReadMode -1", [&] { return cam.SetReadMode(-1); }, ReturnCode::Parameter1Invalid},
      {"SetAcquisitionMode 0", [&] { return cam.SetAcquisitionMode(0); }, ReturnCode::Parameter1Invalid},
      {"SetAcquisitionMode 4", [&] { return cam.SetAcquisitionMode(4); }, ReturnCode::Parameter1Invalid},
      {"SetHorizontalSpeed 4", [&] { return cam.SetHorizontalSpeed(4); }, ReturnCode::Parameter1Invalid},
      {"SetVerticalSpeed -1", [&] { return cam.SetVerticalSpeed(-1); }, ReturnCode::Parameter1Invalid},
      {"GetHorizontalSpeed 4", [&] { return cam.GetHorizontalSpeed(4, &out); }, ReturnCode::Parameter1Invalid},
      {"GetVerticalSpeed 3", [&] { return cam.GetVerticalSpeed(3, &out); }, ReturnCode::Parameter1Invalid},
      {"SetExposureTime -1", [&] { return cam.SetExposureTime(-1.0f); }, ReturnCode::Parameter1Invalid},
      {"SetAccumulationCycleTime NaN", [&] { return cam.SetAccumulationCycleTime(std::nanf("")); },
       ReturnCode::Parameter1Invalid},
      {"SetKineticCycleTime -0.5", [&] { return cam.SetKineticCycleTime(-0.5f); }, ReturnCode::Parameter1Invalid},
      {"SetNumberAccumulations 0", [&] { return cam.SetNumberAccumulations(0); }, ReturnCode::Parameter1Invalid},
      {"SetNumberKinetics -3", [&] { return cam.SetNumberKinetics(-3); }, ReturnCode::Parameter1Invalid},
      {"SetTemperature -101", [&] { return cam.SetTemperature(-101); }, ReturnCode::Parameter1Invalid},
      {"SetTemperature 21", [&] { return cam.SetTemperature(21); }, ReturnCode::Parameter1Invalid},
      {"OutAuxPort 0", [&] { return cam.OutAuxPort(0, 1); }, ReturnCode::Parameter1Invalid},
      {"InAuxPort 5", [&] { return cam.InAuxPort(5, &out); }, ReturnCode::Parameter1Invalid},
      {"I2CBurstWrite 257 bytes", [&] { return cam.I2CBurstWrite(0x50, 257, bytes); }, ReturnCode::Parameter2Invalid},
      {"I2CBurstRead -1 bytes", [&] { return cam.I2CBurstRead(0x50, -1, bytes); }, ReturnCode::Parameter2Invalid},
      {"I2CBurstRead no buffer", [&] { return cam.I2CBurstRead(0x50, 4, nullptr); }, ReturnCode::Parameter3Invalid},
      {"GetAcquiredData no array", [&] { return cam.GetAcquiredData(nullptr, 10); }, ReturnCode::Parameter1Invalid},
  };
  // The calls share one camera, so a wrongly accepted value could affect later rows. The last row
  // expects the code for the missing array although nothing was acquired, so the pointer is
  // checked before the data.
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;
  // None of the refused values was taken.
  const auto s = cam.CurrentSettings();
  // These are the values in force after Initialize: whole chip without binning, read mode 4, set
  // point -20. ImageModeSpreadsTheSlitOverTheMiddleRows relies on that read mode, as it sets none
  // itself.
  EXPECT_EQ(s.image, (SimulatedCamera::Area{1, 1, 1, 1024, 1, 256}));
  EXPECT_EQ(s.readMode, 4);
  EXPECT_EQ(s.setTemperature, -20);
  EXPECT_TRUE(s.lastI2CWrite.empty());
}

// The return code carries the state of the cooling, and the reading is stored through the pointer
// with each of these codes, not just with Success. From 20 to -40 is 60 degrees, so at 10 a second
// the set point is reached after 6 s and counts as stable at 11 s; the steps of 3, 3, 4 and 1 s
// land on both sides of these moments.
TEST_F(SimCamera, CoolingCodesInOrder) {
  int32_t t = 0;
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::CoolerOff);
  EXPECT_EQ(t, 20);
  ASSERT_EQ(cam.SetTemperature(-40), ReturnCode::Success);
  ASSERT_EQ(cam.CoolerON(), ReturnCode::Success);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureNotReached);
  EXPECT_EQ(t, 20);
  clock->Advance(3);  // 10 degrees per second
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureNotReached);
  EXPECT_EQ(t, -10);
  clock->Advance(3);  // reached at 6 s
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureNotStabilized);
  EXPECT_EQ(t, -40);
  clock->Advance(4);  // stable 5 s after reaching
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureNotStabilized);
  clock->Advance(1);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureStabilized);
  EXPECT_EQ(t, -40);

  // Readable during an acquisition; a new set point is no longer reached.
  ASSERT_EQ(cam.StartAcquisition(), ReturnCode::Success);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureStabilized);
  // Accepted while acquiring, unlike SetExposureTime, which the next test sees refused. The new
  // set point is 5 degrees lower and takes 0.5 s, so a second later it is reached but has not yet
  // held for 5 s.
  ASSERT_EQ(cam.SetTemperature(-45), ReturnCode::Success);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureNotReached);
  clock->Advance(1);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureNotStabilized);
  EXPECT_EQ(t, -45);

  ASSERT_EQ(cam.CoolerOFF(), ReturnCode::Success);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::CoolerOff);
  // Warming runs at the same 10 degrees a second: from -45, 2 s give -25. The 60 s that follow
  // would add 600 degrees if ambient did not stop it at 20.
  clock->Advance(2);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::CoolerOff);
  EXPECT_EQ(t, -25);
  clock->Advance(60);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::CoolerOff);
  EXPECT_EQ(t, 20);  // back at ambient, and no further
}

// Follows the states in order: nothing acquired, acquiring, finished with data, aborted. A
// download is answered AcquisitionErrors when there is no data and Acquiring while it is still on
// its way, so a caller can tell "never" from "not yet".
TEST_F(SimCamera, AcquisitionRunsForItsTimeOnTheClock) {
  // With nothing to abort the answer is Idle, not Success; further down the same call on a running
  // acquisition returns Success.
  EXPECT_EQ(cam.AbortAcquisition(), ReturnCode::Idle);
  EXPECT_EQ(Status(), ReturnCode::Idle);
  int32_t data[1024];
  EXPECT_EQ(cam.GetAcquiredData(data, 1024), ReturnCode::AcquisitionErrors);

  // Single scan, full vertical binning, 0.1 s: over once the clock moves a second on.
  ASSERT_EQ(cam.SetReadMode(kReadFullVerticalBinning), ReturnCode::Success);
  ASSERT_EQ(cam.SetExposureTime(0.1f), ReturnCode::Success);
  ASSERT_EQ(cam.StartAcquisition(), ReturnCode::Success);
  EXPECT_EQ(Status(), ReturnCode::Acquiring);
  // A second start, a download and a change of exposure are all refused while acquiring, and none
  // of them may disturb the running acquisition: it still ends on time and delivers its data.
  EXPECT_EQ(cam.StartAcquisition(), ReturnCode::Acquiring);
  EXPECT_EQ(cam.GetAcquiredData(data, 1024), ReturnCode::Acquiring);
  EXPECT_EQ(cam.SetExposureTime(1.0f), ReturnCode::Acquiring);
  clock->Advance(1);
  EXPECT_EQ(Status(), ReturnCode::Idle);
  EXPECT_EQ(cam.GetAcquiredData(data, 1024), ReturnCode::Success);

  // Accumulate 3 of 1 s: acquiring for 3 s and the readouts, idle a second later.
  ASSERT_EQ(cam.SetAcquisitionMode(kAcquisitionAccumulate), ReturnCode::Success);
  ASSERT_EQ(cam.SetExposureTime(1.0f), ReturnCode::Success);
  ASSERT_EQ(cam.SetNumberAccumulations(3), ReturnCode::Success);
  // Starting from 0 makes the checks below fail if the call leaves a value unwritten.
  float e = 0, a = 0, k = 0;
  ASSERT_EQ(cam.GetAcquisitionTimings(&e, &a, &k), ReturnCode::Success);
  EXPECT_FLOAT_EQ(e, 1.0f);
  EXPECT_GT(a, 1.0f);  // exposure plus readout
  EXPECT_LT(a, 1.1f);
  // One accumulation cycle lies between 1.0 and 1.1 s, so three take more than 3 s and less than
  // 3.3 s. That is why the status is still Acquiring after 3 s and Idle after 4 s.
  EXPECT_FLOAT_EQ(k, 3 * a);
  ASSERT_EQ(cam.StartAcquisition(), ReturnCode::Success);
  clock->Advance(3);
  EXPECT_EQ(Status(), ReturnCode::Acquiring);
  clock->Advance(1);
  EXPECT_EQ(Status(), ReturnCode::Idle);

  // Aborting ends it at once and leaves no data.
  ASSERT_EQ(cam.StartAcquisition(), ReturnCode::Success);
  EXPECT_EQ(cam.AbortAcquisition(), ReturnCode::Success);
  EXPECT_EQ(Status(), ReturnCode::Idle);
  // The data of the finished accumulation is not offered either: starting the aborted acquisition
  // gave it up.
  EXPECT_EQ(cam.GetAcquiredData(data, 1024), ReturnCode::AcquisitionErrors);
}

// The number of values is columns after binning, times rows or tracks, times kinetic scans.
// Acquire proves each number exactly, so an error of one value in either direction fails.
TEST_F(SimCamera, DataSizePerReadModeAndBinning) {
  int32_t bottom = 0, gap = 0;
  int32_t tracks[] = {1, 10, 50, 60, 100, 101};
  // Six numbers per area, in SetImage's order. The second area has columns 101 to 900 binned by 4,
  // which is 200, and rows 11 to 30 binned by 2, which is 10: 2000 values after the 10240 of the
  // first.
  int32_t areas[] = {1, 1, 1, 1024, 1, 10, 4, 2, 101, 900, 11, 30};
  struct Row {
    const char* what;
    std::function<void()> setUp;
    int64_t values;
  };
  // Ranges include both ends: columns 101 to 200 are 100, rows 11 to 30 are 20. A single track
  // gives one line of 1024 whatever its height, since its rows are summed. Kinetic scans are
  // stored one after another, 3 x 1024, whereas accumulated scans are added into one frame and do
  // not enlarge it. The setters' return codes are not checked here; a refused one shows as a wrong
  // size.
  const Row rows[] = {
      {"full vertical binning", [&] { cam.SetReadMode(kReadFullVerticalBinning); }, 1024},
      {"single track", [&] { cam.SetReadMode(kReadSingleTrack), cam.SetSingleTrack(100, 7); }, 1024},
      {"multi-track", [&] { cam.SetReadMode(kReadMultiTrack), cam.SetMultiTrack(5, 3, 0, &bottom, &gap); }, 5 * 1024},
      {"random tracks", [&] { cam.SetReadMode(kReadRandomTrack), cam.SetRandomTracks(3, tracks); }, 3 * 1024},
      {"full image", [&] { cam.SetReadMode(kReadImage); }, 1024 * 256},
      {"full image binned 2 x 4", [&] { cam.SetReadMode(kReadImage), cam.SetFullImage(2, 4); }, 512 * 64},
      {"sub-area", [&] { cam.SetReadMode(kReadImage), cam.SetImage(1, 1, 101, 200, 11, 30); }, 100 * 20},
      {"sub-area binned", [&] { cam.SetReadMode(kReadImage), cam.SetImage(4, 5, 1, 1024, 1, 20); }, 256 * 4},
      {"complex image", [&] { cam.SetReadMode(kReadImage), cam.SetComplexImage(2, areas); }, 1024 * 10 + 200 * 10},
      {"kinetics of 3",
       [&] {
         cam.SetReadMode(kReadFullVerticalBinning), cam.SetAcquisitionMode(kAcquisitionKinetics),
             cam.SetNumberKinetics(3);
       },
       3 * 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Brings the settings back to their start values, so that a row does not inherit binning or
    // the acquisition mode from the one before. The trace names the row, because failures inside
    // Acquire are reported at Acquire's own lines.
    ASSERT_EQ(cam.Initialize("."), ReturnCode::Success);
    row.setUp();
    Acquire(row.values);
  }
  // A larger array is fine: the values fill its start, the rest is left alone.
  ASSERT_EQ(cam.Initialize("."), ReturnCode::Success);
  // Relies on the Initialize above having ended kinetics mode: three scans would need 3072 values,
  // and the array of 2000 would be refused.
  ASSERT_EQ(cam.SetReadMode(kReadFullVerticalBinning), ReturnCode::Success);
  ASSERT_EQ(cam.StartAcquisition(), ReturnCode::Success);
  clock->Advance(1);
  // The filler is negative while acquired values are positive, so written and untouched places
  // cannot be confused.
  std::vector<int32_t> big(2000, -7);
  ASSERT_EQ(cam.GetAcquiredData(big.data(), 2000), ReturnCode::Success);
  EXPECT_TRUE(std::all_of(big.begin(), big.begin() + 1024, [](int32_t v) { return v > 0; }));
  EXPECT_TRUE(std::all_of(big.begin() + 1024, big.end(), [](int32_t v) { return v == -7; }));
}

// Checks the simulated light through relations between acquisitions instead of stored numbers.
// `first` and `peak` serve as the reference for the later parts, so the first acquisition must
// stay the camera's first, with an exposure of 0.5 s.
TEST_F(SimCamera, SpectrumShapeNoiseAndSaturation) {
  ASSERT_EQ(cam.SetReadMode(kReadFullVerticalBinning), ReturnCode::Success);
  ASSERT_EQ(cam.SetExposureTime(0.5f), ReturnCode::Success);
  const auto first = Acquire(1024);
  std::vector<int32_t> again(1024);
  ASSERT_EQ(cam.GetAcquiredData(again.data(), 1024), ReturnCode::Success);
  EXPECT_EQ(again, first);  // reading the same acquisition twice gives the same data
  const auto second = Acquire(1024);
  EXPECT_NE(second, first);  // a new acquisition has new noise

  // The strongest line sits at 0.63 of the width, sharp above the background and bias.
  const auto peak = std::max_element(first.begin(), first.end()) - first.begin();
  // 0.63 x 1024 is 645.1; two columns either way are allowed for the noise.
  EXPECT_NEAR(peak, 645, 2);
  EXPECT_GT(first[peak], 4 * first[peak - 20]);
  EXPECT_GT(first[peak], 4 * first[peak + 20]);
  EXPECT_GT(*std::min_element(first.begin(), first.end()), SimulatedCamera::kBias);

  // Twice the exposure, twice the light above the bias.
  ASSERT_EQ(cam.SetExposureTime(1.0f), ReturnCode::Success);
  const auto doubled = Acquire(1024);
  // The bias is taken off both readings, because it does not grow with the exposure and would pull
  // the ratio below 2.
  const double ratio = (doubled[peak] - SimulatedCamera::kBias) / (first[peak] - SimulatedCamera::kBias);
  EXPECT_NEAR(ratio, 2.0, 0.05);

  // The same seed on the same clock gives the same data; another seed other noise.
  for (uint64_t seed : {1ull, 2ull}) {
    // Must match the conditions of `first`: same read mode, same exposure, and the twin's first
    // acquisition, since a second one has other noise. The clock stands far later than it did for
    // `first`, so equal data also shows that the noise does not depend on the time of the start.
    SimulatedCamera twin(Opts(clock, seed));
    ASSERT_EQ(twin.Initialize("."), ReturnCode::Success);
    ASSERT_EQ(twin.SetReadMode(kReadFullVerticalBinning), ReturnCode::Success);
    ASSERT_EQ(twin.SetExposureTime(0.5f), ReturnCode::Success);
    ASSERT_EQ(twin.StartAcquisition(), ReturnCode::Success);
    clock->Advance(1);
    std::vector<int32_t> data(1024);
    ASSERT_EQ(twin.GetAcquiredData(data.data(), 1024), ReturnCode::Success);
    if (seed == 1) {
      EXPECT_EQ(data, first);
    } else {
      EXPECT_NE(data, first);
    }
  }

  // Overexposed: each read saturates at the converter's full scale; a sum of many reads stops
  // at the largest 32-bit count instead of wrapping.
  ASSERT_EQ(cam.SetExposureTime(1000.0f), ReturnCode::Success);
  ASSERT_EQ(cam.SetAcquisitionMode(kAcquisitionAccumulate), ReturnCode::Success);
  ASSERT_EQ(cam.SetNumberAccumulations(2), ReturnCode::Success);
  // Each read is cut at 65535 before the two are added: 131070. Cutting the sum instead would give
  // 65535.
  EXPECT_EQ(Acquire(1024)[peak], 2 * 65535);
  ASSERT_EQ(cam.SetNumberAccumulations(100000), ReturnCode::Success);
  // 100000 x 65535 is about 6.55 x 10^9, three times what a signed 32-bit value can hold.
  EXPECT_EQ(Acquire(1024)[peak], std::numeric_limits<int32_t>::max());
}

// The values of an acquisition are computed once, at its first download, and every later
// download copies the kept frame: the same values, whatever array they go into; a new
// acquisition, or a shut-down, replaces or drops the frame.
TEST_F(SimCamera, KeepsTheAcquiredFrameAndCopiesItOut) {
  ASSERT_EQ(cam.SetReadMode(kReadImage), ReturnCode::Success);
  // A small area of 64 x 32, 2048 values, keeps the repeated downloads short.
  ASSERT_EQ(cam.SetImage(1, 1, 1, 64, 1, 32), ReturnCode::Success);
  EXPECT_EQ(cam.FramesComputed(), 0);
  const auto first = Acquire(64 * 32);  // one refused call, one download
  EXPECT_EQ(cam.FramesComputed(), 1);
  for (int k = 0; k < 3; ++k) {
    // Five places more than the frame, filled with -1, show that a copy ends where the frame ends.
    // The array differs in size from the one first used, so the kept frame cannot be tied to the
    // caller's array.
    std::vector<int32_t> again(64 * 32 + 5, -1);
    ASSERT_EQ(cam.GetAcquiredData(again.data(), static_cast<int32_t>(again.size())), ReturnCode::Success);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), again.begin()));
    EXPECT_TRUE(std::all_of(again.begin() + 64 * 32, again.end(), [](int32_t v) { return v == -1; }));
  }
  EXPECT_EQ(cam.FramesComputed(), 1);

  // A new acquisition brings a new frame, computed at its first download only.
  ASSERT_EQ(cam.StartAcquisition(), ReturnCode::Success);
  // Still 1: starting an acquisition computes nothing, the work waits for a download.
  EXPECT_EQ(cam.FramesComputed(), 1);
  clock->Advance(1'000'000);
  std::vector<int32_t> second(64 * 32);
  ASSERT_EQ(cam.GetAcquiredData(second.data(), 64 * 32), ReturnCode::Success);
  ASSERT_EQ(cam.GetAcquiredData(second.data(), 64 * 32), ReturnCode::Success);
  // Two downloads, one computation: the count went from 1 to 2, not to 3.
  EXPECT_EQ(cam.FramesComputed(), 2);
  EXPECT_NE(second, first);

  // After a shut-down there is no frame to copy out.
  ASSERT_EQ(cam.ShutDown(), ReturnCode::Success);
  ASSERT_EQ(cam.Initialize("."), ReturnCode::Success);
  EXPECT_EQ(cam.GetAcquiredData(second.data(), 64 * 32), ReturnCode::AcquisitionErrors);
  // The refused download computed nothing, and the count itself is not reset by ShutDown or
  // Initialize.
  EXPECT_EQ(cam.FramesComputed(), 2);
}

TEST_F(SimCamera, ImageModeSpreadsTheSlitOverTheMiddleRows) {
  ASSERT_EQ(cam.SetExposureTime(1.0f), ReturnCode::Success);
  ASSERT_EQ(cam.SetFullImage(1, 8), ReturnCode::Success);  // 32 binned rows of 8
  const auto image = Acquire(1024 * 32);
  // The start value 0.0 makes the sum a double, so adding 1024 large counts cannot overflow an
  // integer.
  auto rowSum = [&](int row) {
    return std::accumulate(image.begin() + row * 1024, image.begin() + (row + 1) * 1024, 0.0);
  };
  // Taking 1024 times the bias off an edge row leaves just its light, which must be less than a
  // twentieth of a middle row. Binned rows count from 0: row 16 covers chip rows 129 to 136, and
  // rows 0 and 31 are the two edges.
  EXPECT_GT(rowSum(16), 20 * (rowSum(0) - 1024 * SimulatedCamera::kBias));
  EXPECT_GT(rowSum(14), 20 * (rowSum(31) - 1024 * SimulatedCamera::kBias));
  // Rows 15 and 16 meet at the centre of the chip, between chip rows 128 and 129, so a centred
  // slit lights them about equally.
  EXPECT_NEAR(rowSum(16) / rowSum(15), 1.0, 0.05);
}

TEST_F(SimCamera, I2CDevicesAreMemoriesAndUnknownAddressesAreNotFound) {
  // Each byte holds its own offset, 0 to 255, so a shifted or shortened transfer shows as a wrong
  // value.
  std::vector<uint8_t> block(256);
  std::iota(block.begin(), block.end(), 0);
  for (uint8_t address : SimulatedCamera::kI2CAddresses)
    ASSERT_EQ(cam.I2CBurstWrite(address, 256, block.data()), ReturnCode::Success) << int(address);
  uint8_t two[2] = {9, 8};
  // A write starts at offset 0 and replaces as many bytes as it brings: the first two become 9 and
  // 8, and the rest of the device keeps the block written before.
  ASSERT_EQ(cam.I2CBurstWrite(0xA0, 2, two), ReturnCode::Success);
  std::vector<uint8_t> read(256, 0xFF);
  ASSERT_EQ(cam.I2CBurstRead(0xA0, 256, read.data()), ReturnCode::Success);
  EXPECT_EQ(read[0], 9);
  EXPECT_EQ(read[1], 8);
  EXPECT_EQ(read[255], 255);
  ASSERT_EQ(cam.I2CBurstRead(0x50, 256, read.data()), ReturnCode::Success);
  EXPECT_EQ(read, block);  // the other devices are separate memories

  uint8_t one = 0x5A;
  EXPECT_EQ(cam.I2CBurstRead(0x51, 1, &one), ReturnCode::I2CDeviceNotFound);
  EXPECT_EQ(cam.I2CBurstWrite(0x00, 1, &one), ReturnCode::I2CDeviceNotFound);
  // The read that found no device left the caller's byte as it was.
  EXPECT_EQ(one, 0x5A);
  // A null buffer is accepted because the length is 0; with a length of 4 the same call is refused
  // for its third parameter.
  EXPECT_EQ(cam.I2CBurstRead(0x50, 0, nullptr), ReturnCode::Success);  // nothing to move
}

// All outputs are set before any input is read, so an output that reached a neighbouring port
// would be seen. Inputs report a level, not the number written: 5 reads back as 1.
TEST_F(SimCamera, EachAuxOutputIsWiredToItsInput) {
  for (int32_t port = 1; port <= 4; ++port) ASSERT_EQ(cam.OutAuxPort(port, port % 2 ? 5 : 0), ReturnCode::Success);
  for (int32_t port = 1; port <= 4; ++port) {
    int32_t state = -1;
    ASSERT_EQ(cam.InAuxPort(port, &state), ReturnCode::Success);
    EXPECT_EQ(state, port % 2 ? 1 : 0) << port;
  }
}

// A forced code given with a name waits for that function and lets others pass; without a name it
// takes the next call. Either way it is used up by one call, which returns before doing its work.
TEST_F(SimCamera, ForcedReturnsReplaceOneCallAndTouchNothing) {
  cam.ForceNextReturn(ReturnCode::TemperatureDrift, "GetTemperature");
  // Values that the camera would not report here, so that 99 still in `t` proves the forced call
  // wrote nothing.
  int32_t x = -1, y = -1, t = 99;
  EXPECT_EQ(cam.GetDetector(&x, &y), ReturnCode::Success);  // another function is not affected
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::TemperatureDrift);
  EXPECT_EQ(t, 99);
  EXPECT_EQ(cam.GetTemperature(&t), ReturnCode::CoolerOff);

  cam.ForceNextReturn(ReturnCode::I2CTimeout);
  uint8_t b = 1;
  EXPECT_EQ(cam.I2CBurstWrite(0x50, 1, &b), ReturnCode::I2CTimeout);
  // The forced write did not reach the device's record; the same call repeated on the next line
  // goes through.
  EXPECT_TRUE(cam.CurrentSettings().lastI2CWrite.empty());
  EXPECT_EQ(cam.I2CBurstWrite(0x50, 1, &b), ReturnCode::Success);

  cam.ForceNextReturn(ReturnCode::Acquiring, "StartAcquisition");
  // Drops a forced code not yet used. Had it stayed, the start below would return Acquiring
  // although nothing is running.
  cam.ClearForcedReturns();
  EXPECT_EQ(cam.StartAcquisition(), ReturnCode::Success);
}

}  // namespace
}  // namespace ccdlink
