#pragma once
/// A simulated cooled spectroscopy CCD camera behind the driver's functions.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ccdlink/CameraDriver.h"
#include "ccdlink/Clock.h"

namespace ccdlink::sim {

/// Behaves as the driver of a camera on a spectrograph: it validates its arguments as the driver
/// does, cools toward a set point, exposes and reads out in time, and delivers a synthetic
/// spectrum with noise. Every call is guarded by one lock, so the accessors may be read from
/// another thread while a server drives the camera.
///
/// The camera reads and writes only as many elements of an array argument as the count that
/// goes with it says: SetRandomTracks reads 2 values per track, SetComplexImage 6 per area,
/// the I2C functions the byte count, GetAcquiredData writes the values the read mode produces
/// and refuses a smaller size. A count outside what the camera can take is refused with the
/// parameter code of its position.
class SimulatedCamera final : public CameraDriver {
 public:
  /// The camera's make-up and its time source.
  struct Options {
    int32_t width = 1024;  ///< detector columns
    int32_t height = 256;  ///< detector rows
    uint64_t seed = 1;     ///< noise of every acquisition derives from it
    /// Whole-second time source, as tests use with a fake clock. Used when `seconds` is empty.
    std::shared_ptr<Clock> clock;
    /// Time source in seconds (any origin). Neither this nor `clock` set: a steady clock.
    std::function<double()> seconds;
    double coolingRate = 10.0;       ///< degrees per second toward the set point, or toward ambient with the cooler off
    double stabilisationTime = 5.0;  ///< seconds at the set point before the temperature counts as stable
    int32_t ambient = 20;            ///< degrees; the detector starts at this temperature
  };

  /// One rectangle of the detector read out with binning; pixels 1-based, ends inclusive.
  struct Area {
    int32_t hbin = 1;    ///< columns summed into one value
    int32_t vbin = 1;    ///< rows summed into one value
    int32_t hstart = 1;  ///< first column
    int32_t hend = 1;    ///< last column
    int32_t vstart = 1;  ///< first row
    int32_t vend = 1;    ///< last row
    /// Equal in every field.
    bool operator==(const Area&) const = default;
  };

  /// What the camera was last told; see Settings().
  struct Settings {
    bool initialized = false;             ///< Initialize succeeded and ShutDown has not come since
    std::string directory;                ///< the directory Initialize was given
    float exposure = 0.01f;               ///< seconds (SetExposureTime)
    float accumulationCycle = 0;          ///< seconds (SetAccumulationCycleTime)
    float kineticCycle = 0;               ///< seconds (SetKineticCycleTime)
    int32_t numberAccumulations = 1;      ///< SetNumberAccumulations
    int32_t numberKinetics = 1;           ///< SetNumberKinetics
    int32_t acquisitionMode = 1;          ///< 1 single scan, 2 accumulate, 3 kinetics
    int32_t readMode = 4;                 ///< 0 full vertical binning, 1 multi-track, 2 random, 3 single, 4 image
    int32_t triggerMode = 0;              ///< 0 internal, 1 external
    int32_t shutterType = 0;              ///< 0 opens on a low signal, 1 on a high one
    int32_t shutterMode = 0;              ///< 0 automatic, 1 open, 2 closed
    int32_t shutterClosing = 0;           ///< milliseconds the shutter takes to close
    int32_t shutterOpening = 0;           ///< milliseconds the shutter takes to open
    int32_t horizontalSpeed = 0;          ///< speed index
    int32_t verticalSpeed = 0;            ///< speed index
    int32_t setTemperature = -20;         ///< degrees (SetTemperature)
    bool coolerOn = false;                ///< CoolerON without a CoolerOFF since
    Area image;                           ///< SetImage / SetFullImage
    std::vector<Area> complexAreas;       ///< SetComplexImage; empty while SetImage rules image mode
    int32_t singleTrackCentre = 0;        ///< centre row of the single track
    int32_t singleTrackHeight = 0;        ///< rows of the single track
    int32_t multiTrackNumber = 1;         ///< tracks of the multi-track mode
    int32_t multiTrackHeight = 0;         ///< rows per track
    int32_t multiTrackOffset = 0;         ///< rows the tracks move up from the centre
    int32_t multiTrackBottom = 0;         ///< first row of the lowest track, as SetMultiTrack computed it
    int32_t multiTrackGap = 0;            ///< rows between two tracks, as SetMultiTrack computed it
    std::vector<int32_t> randomTracks;    ///< start and end row of each track
    std::array<int32_t, 4> auxOutputs{};  ///< 0 or 1 for ports 1 to 4
    uint8_t lastI2CAddress = 0;           ///< the address of the last I2C call
    std::vector<uint8_t> lastI2CWrite;    ///< the bytes of the last successful I2CBurstWrite
    int64_t acquisitionsStarted = 0;      ///< StartAcquisition calls that started one
  };

  // Fixed values the camera reports.
  static constexpr int32_t kMinTemperature = -100;  ///< lowest set point, degrees
  static constexpr int32_t kMaxTemperature = 20;    ///< highest set point, degrees
  /// Microseconds per pixel, by index.
  static constexpr std::array<int32_t, 4> kHorizontalSpeeds{1, 2, 4, 16};
  /// Microseconds per row shift, by index.
  static constexpr std::array<int32_t, 3> kVerticalSpeeds{8, 16, 32};
  /// What the last of the hardware version's dummy fields holds ("SIMC"), so that a client can
  /// tell that the images are made up; a camera's driver leaves the field 0.
  static constexpr int32_t kSimulatedMark = 0x53494D43;
  /// PCB, Flex, dummy1 to dummy4.
  static constexpr std::array<int32_t, 6> kHardwareVersion{3, 1, 0, 0, 0, kSimulatedMark};
  /// eprom, coffile, vxdrev, vxdver, dllrev, dllver.
  static constexpr std::array<int32_t, 6> kSoftwareVersion{2, 5, 1, 4, 2, 6};
  /// Addresses that answer on the I2C bus; each is a 256-byte memory read and written from 0.
  static constexpr std::array<uint8_t, 3> kI2CAddresses{0x20, 0x50, 0xA0};
  static constexpr int32_t kI2CMemorySize = 256;  ///< bytes of each I2C device's memory
  static constexpr int32_t kAuxPortCount = 4;     ///< auxiliary ports, numbered from 1
  static constexpr double kBias = 300;            ///< counts per read
  static constexpr double kReadNoise = 6;         ///< counts rms per read
  static constexpr double kAdcFullScale = 65535;  ///< counts at which one read saturates

  /// A camera of 1024 x 256 pixels at 20 degrees, on a steady clock.
  SimulatedCamera();
  /// A camera of the given make-up.
  explicit SimulatedCamera(Options options);
  /// Releases the camera; an acquisition under way is dropped.
  ~SimulatedCamera() override;

  /// A copy of the settings as they stand.
  Settings CurrentSettings() const;
  /// The detector temperature in degrees, unrounded.
  double Temperature() const;
  /// Acquisitions whose values have been computed so far. Each is computed once, at its first
  /// GetAcquiredData, and kept until the next acquisition starts or the camera shuts down, so
  /// that every download of it copies the same values out.
  int64_t FramesComputed() const;

  /// Fault hook: the next call of the named function (of any function, when the name is empty)
  /// returns the code and does nothing else: no argument is read or written.
  void ForceNextReturn(int32_t code, const std::string& function = {});
  /// Drops the forced returns not yet used.
  void ClearForcedReturns();

#define CCDLINK_SIM_DECLARE(Name, Params, Args) int32_t Name Params override;
  CCDLINK_DRIVER_FUNCTIONS(CCDLINK_SIM_DECLARE)
#undef CCDLINK_SIM_DECLARE

 private:
  struct Capture;
  struct Timings {
    double readout, accumulate, kinetic, total;
  };
  template <typename Body>
  int32_t Run(const char* name, bool needsInit, Body body);
  void Advance();
  Settings Defaults() const;
  Timings CurrentTimings() const;
  std::vector<Area> ReadoutAreas() const;
  int32_t CheckArea(const Area& a) const;
  void Fill(const Capture& capture, int32_t* array) const;

  const Options options_;
  std::function<double()> now_;
  mutable std::mutex mutex_;
  Settings settings_;
  double time_ = 0;  ///< the time source's value at the last call

  // Thermal state: the temperature at time_ and when the set point was reached.
  double temperature_;
  std::optional<double> reachedAt_;

  // Acquisition: the one under way (ending at acquisitionEnd_) and the last one completed.
  std::unique_ptr<Capture> pending_, acquired_;
  double acquisitionEnd_ = 0;
  uint64_t framesStarted_ = 0;  ///< frames of every acquisition so far: each frame's noise derives from its number

  std::array<std::array<uint8_t, kI2CMemorySize>, kI2CAddresses.size()> i2c_{};
  std::optional<int32_t> forcedAny_;
  std::map<std::string, int32_t, std::less<>> forcedNamed_;

  // The light: photoelectrons per second summed over columns 1..x and the fraction of it
  // falling on rows 1..y (index 0 holds 0), so a binned pixel costs two subtractions.
  std::vector<double> columnSum_, rowSum_;
  int64_t framesComputed_ = 0;
};

}  // namespace ccdlink::sim
