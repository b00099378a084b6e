// The simulated camera: argument checks as the driver makes them, cooling and acquisition in
// time, and a synthetic spectrum read out with noise.

#include "ccdlink/SimulatedCamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "driver/ConstantsAndDeclares.h"

namespace ccdlink::sim {
namespace {

// splitmix64: small, fast and the same on every platform, unlike the standard distributions.
class Random {
 public:
  // The seed is the whole state, so two generators with equal seeds give equal sequences. Fill
  // relies on this to make a frame repeatable.
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The step is odd and the addition wraps modulo 2^64, so the state passes through all 2^64
    // values before it repeats. No seed is a bad one, zero included.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// Uniform in (0, 1].
  double Uniform() { return (static_cast<double>(Next() >> 11) + 1.0) * 0x1.0p-53; }
  /// Standard normal (Box-Muller).
  double Normal() {
    // Each pair of uniform draws yields two normal values; the second waits here for the next
    // call. Every other call therefore draws nothing from the state, and adding or dropping one
    // call shifts all the noise after it.
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    // Uniform excludes 0, so the logarithm stays finite. The radius and the angle are drawn in
    // separate statements because the order of two draws within one expression would be up to the
    // compiler, and the sequence could then differ between platforms.
    const double r = std::sqrt(-2.0 * std::log(Uniform()));
    const double a = 2.0 * 3.14159265358979323846 * Uniform();
    spare_ = r * std::sin(a);
    hasSpare_ = true;
    return r * std::cos(a);
  }

 private:
  uint64_t state_;
  bool hasSpare_ = false;
  double spare_ = 0;
};

// Stricter than its name: negative values are refused along with NaN and the infinities. Zero
// passes, and as a cycle time it gives the shortest cycle possible.
bool Finite(float t) { return std::isfinite(t) && t >= 0; }

// The spectrum along the columns: a sloping fluorescence background with sharp Lorentzian lines,
// in photoelectrons per second summed over the slit image. Positions are fractions of the width.
struct Line {
  // position is a fraction of the width, but halfWidth is in columns, so a line keeps its width in
  // pixels on any chip. At a distance of halfWidth from the centre the line has fallen to half its
  // amplitude.
  double position, halfWidth, amplitude;
};
constexpr Line kLines[] = {{0.12, 2.5, 9000},  {0.27, 3.0, 30000}, {0.41, 2.0, 14000}, {0.46, 2.2, 22000},
                           {0.63, 3.5, 40000}, {0.78, 2.0, 8000},  {0.90, 4.0, 16000}};

// x is a position in columns, with x - 0.5 as the middle of column x. The background falls from
// 4000 at the left edge to 1500 at the right, with a broad hump of up to 1500 around 0.35 of the
// width. On a chip 1000 columns wide, the line at 0.27 peaks at x = 270 and adds 30000 there.
double Spectrum(double x, double width) {
  const double u = x / width;
  double s = 1500.0 + 2500.0 * (1.0 - u) + 1500.0 * std::exp(-std::pow((u - 0.35) / 0.3, 2));
  for (const Line& line : kLines) {
    const double d = (x - line.position * width) / line.halfWidth;
    s += line.amplitude / (1.0 + d * d);
  }
  return s;
}

}  // namespace

/// What one acquisition reads out, fixed when it starts.
struct SimulatedCamera::Capture {
  // A copy taken at the start: once an acquisition has finished, the settings may change before
  // its data is fetched, and the image must still be the one that was asked for.
  std::vector<Area> areas;
  // 64-bit, as is Values(): areas times frames of a long series can exceed the int32_t range, and
  // GetAcquiredData compares the caller's size against the true count.
  int64_t valuesPerFrame = 0;
  int32_t frames = 1;
  int32_t accumulations = 1;
  // Seconds for one accumulation, not for the sum of them; Fill multiplies by the number of
  // accumulations.
  double exposure = 0;
  /// The noise of each frame: that of a single acquisition taken in its place, so that a
  /// kinetic series reads as the same number of acquisitions one after the other.
  std::vector<uint64_t> seeds;
  int64_t Values() const { return valuesPerFrame * frames; }
  /// The values read out, computed at the first download and kept: later downloads copy them,
  /// as a driver copies from the buffer that its readout filled. Empty until then.
  std::vector<int32_t> values;
};

SimulatedCamera::SimulatedCamera() : SimulatedCamera(Options{}) {}

SimulatedCamera::SimulatedCamera(Options options)
    : options_([&] {
        // The sizes are clamped inside the initialiser because everything built afterwards divides
        // by them or indexes with them; a width of 0 becomes 1. The temperature initialiser reads
        // options_, so options_ has to be declared before temperature_ in the class.
        options.width = std::max(options.width, 1);
        options.height = std::max(options.height, 1);
        return options;
      }()),
      temperature_(options_.ambient) {
  // Time comes from the first source present: the seconds function, then the clock object, then
  // the steady clock. The first two let the caller drive cooling and acquisitions without real
  // waiting.
  if (options_.seconds) {
    now_ = options_.seconds;
  } else if (options_.clock) {
    now_ = [clock = options_.clock] { return static_cast<double>(clock->Now()); };
  } else {
    // Counts from construction and cannot jump when the system time is set.
    now_ = [start = std::chrono::steady_clock::now()] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
  }
  // Sets the origin for the first Advance, which charges the time since construction to cooling.
  time_ = now_();
  settings_ = Defaults();

  const int32_t w = options_.width, h = options_.height;
  // Running sums: entry x holds the light of columns 1 to x, and entry 0 is zero. The light on a
  // binned pixel is then one subtraction whatever the bin size: columns 5 to 8 give columnSum_[8]
  // - columnSum_[4]. The extra entry lets a range that starts at column 1 work without a special
  // case.
  columnSum_.assign(static_cast<std::size_t>(w) + 1, 0.0);
  for (int32_t x = 1; x <= w; ++x) columnSum_[x] = columnSum_[x - 1] + Spectrum(x - 0.5, w);
  // The slit's image: a band over the middle quarter of the rows with soft edges and a faint
  // stray-light floor, normalised so that all rows together take the whole spectrum.
  std::vector<double> profile(static_cast<std::size_t>(h));
  // With 256 rows the centre is 128, the half height 32 and the edge 2, so the bright band covers
  // rows 97 to 160. The lower limits of 0.5 keep the band and its edges from vanishing on a chip
  // of a few rows; the next loop divides by edge.
  const double centre = h / 2.0, half = std::max(h / 8.0, 0.5), edge = std::max(h / 128.0, 0.5);
  double total = 0;
  for (int32_t y = 0; y < h; ++y) {
    const double c = y + 0.5;
    // The two error functions differ by 2 inside the band and by 0 far outside it, so the halved
    // term runs from 1 to 0. The floor added to it keeps total above zero for the division that
    // follows.
    profile[y] = 0.002 + 0.5 * (std::erf((c - (centre - half)) / edge) - std::erf((c - (centre + half)) / edge));
    total += profile[y];
  }
  rowSum_.assign(static_cast<std::size_t>(h) + 1, 0.0);
  // The same scheme as columnSum_, but as fractions of the light: it rises from 0 to 1, so binning
  // all the rows collects the whole spectrum.
  for (int32_t y = 1; y <= h; ++y) rowSum_[y] = rowSum_[y - 1] + profile[y - 1] / total;
}

SimulatedCamera::~SimulatedCamera() = default;

// The defaults follow the chip. With 256 rows the single track has centre 128 and height 64, the
// multi-track bottom is 1 + (256 - 64) / 2 = 97, and the random track covers rows 96 to 159. The
// max and min calls keep every value on the chip even when it has a single row.
SimulatedCamera::Settings SimulatedCamera::Defaults() const {
  const int32_t w = options_.width, h = options_.height;
  Settings s;
  s.image = Area{1, 1, 1, w, 1, h};
  s.singleTrackCentre = std::max(h / 2, 1);
  s.singleTrackHeight = std::max(h / 4, 1);
  s.multiTrackHeight = std::max(h / 4, 1);
  s.multiTrackBottom = 1 + (h - s.multiTrackHeight) / 2;
  const int32_t bottom = s.singleTrackCentre - s.singleTrackHeight / 2;
  s.randomTracks = {std::max(bottom, 1), std::min(bottom + s.singleTrackHeight - 1, h)};
  return s;
}

// Returns a copy made under the lock, so a test can inspect it while another thread goes on
// calling the camera.
SimulatedCamera::Settings SimulatedCamera::CurrentSettings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// Counts the runs of Fill, not downloads: fetching the same image twice normally adds one. A
// kinetic series also counts as one, however many frames it has.
int64_t SimulatedCamera::FramesComputed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesComputed_;
}

// Does not move the clock on: this is the unrounded temperature as of the last call that went
// through Run and reached Advance.
double SimulatedCamera::Temperature() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return temperature_;
}

// Each forced code serves one call and is then gone. There is one slot per function name plus one
// for any function, so forcing a second code before the first is used replaces it.
void SimulatedCamera::ForceNextReturn(int32_t code, const std::string& function) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (function.empty()) {
    forcedAny_ = code;
  } else {
    forcedNamed_[function] = code;
  }
}

void SimulatedCamera::ClearForcedReturns() {
  std::lock_guard<std::mutex> lock(mutex_);
  forcedAny_.reset();
  forcedNamed_.clear();
}

// Every call: under the lock, a forced return first, then the initialisation check, then the
// clock moves the temperature and the acquisition on before the call acts.
template <typename Body>
int32_t SimulatedCamera::Run(const char* name, bool needsInit, Body body) {
  // The mutex is not recursive and stays locked while body runs, so a body must not call another
  // public method of the camera; it would block on itself.
  std::lock_guard<std::mutex> lock(mutex_);
  // A named code comes before the general one, which then stays in place for a later call. Either
  // way the call ends at once: nothing is checked, the clock does not move and body does not run.
  // The outputs are left unwritten, and even Initialize can be made to fail.
  if (auto it = forcedNamed_.find(name); it != forcedNamed_.end()) {
    const int32_t code = it->second;
    forcedNamed_.erase(it);
    return code;
  }
  if (forcedAny_) {
    const int32_t code = *forcedAny_;
    forcedAny_.reset();
    return code;
  }
  if (needsInit && !settings_.initialized) return ReturnCode::NotInitialized;
  // Body sees state brought up to the present. An acquisition whose time is up has already
  // finished here, and the elapsed time has been charged to the old set point before body can
  // change it.
  Advance();
  return body();
}

void SimulatedCamera::Advance() {
  // A clock that steps back is held at the last time seen, so dt is never negative and a finished
  // acquisition cannot become unfinished.
  const double now = std::max(now_(), time_);
  const double dt = now - time_;
  const double target = settings_.coolerOn ? settings_.setTemperature : options_.ambient;
  const double distance = std::abs(target - temperature_);
  const double rate = options_.coolingRate;
  if (distance == 0 || (rate > 0 && distance <= rate * dt)) {
    // Records the moment of arrival, not the moment of this call. At 2 degrees per second, cooling
    // from 20 to -60 takes 40 s; if the next call comes after 50 s, the arrival is still dated 40
    // s after the last one. Stabilisation is counted from there, so the result does not depend on
    // how often the camera is polled.
    if (settings_.coolerOn && !reachedAt_) reachedAt_ = time_ + (rate > 0 ? distance / rate : 0.0);
    temperature_ = target;
  } else if (rate > 0) {
    // Steps towards the target without overshooting, since the branch above takes the cases where
    // it would be reached. With a rate of zero the temperature stays where it is.
    temperature_ += (target > temperature_ ? rate : -rate) * dt;
  }
  time_ = now;
  // The move leaves pending_ null, and that is what the rest of the class reads as no acquisition
  // under way. pending_ and acquired_ are never both set: StartAcquisition clears acquired_ when
  // it sets pending_.
  if (pending_ && time_ >= acquisitionEnd_) acquired_ = std::move(pending_);
}

// Readout: every row shifts once; every row that leaves the chip after vertical binning shifts
// the whole register. Cycles are at least what one exposure and readout take.
SimulatedCamera::Timings SimulatedCamera::CurrentTimings() const {
  const Settings& s = settings_;
  double rowsRead = 0;
  // Counts rows after binning: a full image of 256 rows reads 256, full vertical binning reads
  // only 1, which is why it is so much faster.
  for (const Area& a : ReadoutAreas()) rowsRead += (a.vend - a.vstart + 1) / a.vbin;
  Timings t{};
  // The speeds are microseconds per shift, hence the factor. The vertical part covers the full
  // height whatever the area, while the horizontal part grows with the rows read.
  t.readout = 1e-6 * (options_.height * kVerticalSpeeds[s.verticalSpeed] +
                      rowsRead * options_.width * kHorizontalSpeeds[s.horizontalSpeed]);
  // With an exposure of 0.1 s, a readout of 0.05 s and no cycle times set, the accumulation cycle
  // is 0.15 s. Ten accumulations then make a kinetic cycle of 1.5 s, and a series of five takes
  // 7.5 s. A requested cycle counts only when it is longer than these.
  t.accumulate = std::max<double>(s.accumulationCycle, s.exposure + t.readout);
  t.kinetic = std::max<double>(s.kineticCycle, s.numberAccumulations * t.accumulate);
  switch (s.acquisitionMode) {
    case kAcquisitionAccumulate: t.total = s.numberAccumulations * t.accumulate; break;
    case kAcquisitionKinetics: t.total = s.numberKinetics * t.kinetic; break;
    // A single scan ignores both cycle times and the number of accumulations, just as
    // StartAcquisition does.
    default: t.total = s.exposure + t.readout; break;
  }
  return t;
}

// The areas the read mode takes off the chip, in the order their values are delivered.
std::vector<SimulatedCamera::Area> SimulatedCamera::ReadoutAreas() const {
  const Settings& s = settings_;
  const int32_t w = options_.width, h = options_.height;
  // A track is an area binned over its whole height, so it yields one row of w values: rows 97 to
  // 160 give a vertical bin of 64.
  auto track = [w](int32_t bottom, int32_t top) { return Area{1, top - bottom + 1, 1, w, bottom, top}; };
  std::vector<Area> areas;
  switch (s.readMode) {
    case kReadFullVerticalBinning: areas.push_back(track(1, h)); break;
    case kReadMultiTrack:
      for (int32_t i = 0; i < s.multiTrackNumber; ++i) {
        // Bottom and gap were settled by SetMultiTrack, which made sure that the last track still
        // ends on the chip.
        const int32_t bottom = s.multiTrackBottom + i * (s.multiTrackHeight + s.multiTrackGap);
        areas.push_back(track(bottom, bottom + s.multiTrackHeight - 1));
      }
      break;
    case kReadRandomTrack:
      // The list holds pairs of first and last row; the bound i + 1 < size keeps a lone last entry
      // from being read as a pair.
      for (std::size_t i = 0; i + 1 < s.randomTracks.size(); i += 2)
        areas.push_back(track(s.randomTracks[i], s.randomTracks[i + 1]));
      break;
    case kReadSingleTrack: {
      // Must stay the same formula as in SetSingleTrack, which checks these very rows.
      const int32_t bottom = s.singleTrackCentre - s.singleTrackHeight / 2;
      areas.push_back(track(bottom, bottom + s.singleTrackHeight - 1));
      break;
    }
    default:
      // A complex image, once set, takes precedence over the plain one. SetImage and SetFullImage
      // clear the list, so whichever was set last is in force.
      if (s.complexAreas.empty()) {
        areas.push_back(s.image);
      } else {
        areas = s.complexAreas;
      }
      break;
  }
  return areas;
}

// The parameter code of the first invalid value of a sub-area in SetImage's order, or 0. The
// binned extent must be a whole number of bins.
int32_t SimulatedCamera::CheckArea(const Area& a) const {
  const int32_t w = options_.width, h = options_.height;
  // The bins are checked first because the remainders at the end divide by them, and the ranges
  // before the extents that are computed from them. With columns 1 to 10, a bin of 4 leaves a
  // remainder of 2 and is reported as parameter 1, since it is the bin that does not fit.
  if (a.hbin < 1 || a.hbin > w) return ReturnCode::Parameter1Invalid;
  if (a.vbin < 1 || a.vbin > h) return ReturnCode::Parameter2Invalid;
  if (a.hstart < 1 || a.hstart > w) return ReturnCode::Parameter3Invalid;
  if (a.hend < a.hstart || a.hend > w) return ReturnCode::Parameter4Invalid;
  if (a.vstart < 1 || a.vstart > h) return ReturnCode::Parameter5Invalid;
  if (a.vend < a.vstart || a.vend > h) return ReturnCode::Parameter6Invalid;
  if ((a.hend - a.hstart + 1) % a.hbin != 0) return ReturnCode::Parameter1Invalid;
  if ((a.vend - a.vstart + 1) % a.vbin != 0) return ReturnCode::Parameter2Invalid;
  return 0;
}

// Each value: the light on its binned pixel times the exposure, read once per accumulation with
// bias, shot and read noise; a read saturates at the converter's full scale, and the sum of the
// accumulations at the largest 32-bit count.
void SimulatedCamera::Fill(const Capture& c, int32_t* array) const {
  // The array must have room for c.Values() values. They are written frame by frame, within a
  // frame area by area, then by rows and columns, with no gaps between them.
  const double n = c.accumulations;
  const double readVariance = kReadNoise * kReadNoise;
  int64_t k = 0;
  for (int32_t frame = 0; frame < c.frames; ++frame) {
    // A new generator for each frame makes its noise depend on its seed alone, so computing the
    // same capture again gives the same values.
    Random random(c.seeds[static_cast<std::size_t>(frame)]);
    for (const Area& a : c.areas) {
      for (int32_t r = a.vstart; r + a.vbin - 1 <= a.vend; r += a.vbin) {
        // The share of all the light that falls on these binned rows, from 0 to 1. The loop bounds
        // keep r + vbin - 1 on the chip, as rowSum_ ends at the last row.
        const double rows = rowSum_[r + a.vbin - 1] - rowSum_[r - 1];
        for (int32_t col = a.hstart; col + a.hbin - 1 <= a.hend; col += a.hbin) {
          const double signal = c.exposure * rows * (columnSum_[col + a.hbin - 1] - columnSum_[col - 1]);
          double value;
          // Saturation is judged per accumulation, before the noise: every read is then at full
          // scale, the value is exact and no random number is drawn.
          if (kBias + signal >= kAdcFullScale) {
            value = n * kAdcFullScale;
          } else {
            // The sum of n independent reads has n times the variance of one, and the shot noise
            // of a read has a variance equal to its signal. With 4 accumulations and a signal of
            // 900, the shot part alone is the square root of 3600, or 60, on a sum of 3600. One
            // draw thus replaces n draws.
            value = n * (kBias + signal) + std::sqrt(n * (signal + readVariance)) * random.Normal();
            // Noise can carry a value past either end, and the converter gives neither negative
            // counts nor more than full scale.
            value = std::clamp(value, 0.0, n * kAdcFullScale);
          }
          // The limit is applied before the conversion because casting a double beyond the int32_t
          // range is undefined. Many accumulations near full scale can get there.
          value = std::min(std::round(value), static_cast<double>(std::numeric_limits<int32_t>::max()));
          array[k++] = static_cast<int32_t>(value);
        }
      }
    }
  }
}

int32_t SimulatedCamera::AbortAcquisition() {
  return Run("AbortAcquisition", true, [&] {
    // An acquisition whose time is up was completed by Run just before this, so it counts as idle
    // and its data stays available.
    if (!pending_) return ReturnCode::Idle;
    // Nothing is left to download afterwards, since the previous image was discarded at the start;
    // GetAcquiredData then returns AcquisitionErrors.
    pending_.reset();
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::CoolerOFF() {
  return Run("CoolerOFF", true, [&] {
    settings_.coolerOn = false;
    // Forgetting the arrival makes the stabilisation time start over when the cooler comes on
    // again. The set point is kept.
    reachedAt_.reset();
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::CoolerON() {
  return Run("CoolerON", true, [&] {
    // The arrival is left to Advance on the next call. Turning on a cooler that already runs
    // changes nothing, so a stabilised camera stays stabilised.
    settings_.coolerOn = true;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::GetAcquiredData(int32_t* array, int32_t size) {
  return Run("GetAcquiredData", true, [&] {
    // Tested first: while an acquisition is under way the caller is told to wait, whatever the
    // arguments are.
    if (pending_) return ReturnCode::Acquiring;
    if (array == nullptr) return ReturnCode::Parameter1Invalid;
    if (!acquired_) return ReturnCode::AcquisitionErrors;
    // size counts values, not bytes. A larger array is accepted, and only its first Values()
    // elements are written.
    if (size < acquired_->Values()) return ReturnCode::Parameter2Invalid;
    Capture& c = *acquired_;
    const auto count = static_cast<std::size_t>(c.Values());
    // The stored values are empty until the first download, so the size tells whether Fill has
    // run. Computing here rather than at the start keeps StartAcquisition quick and costs nothing
    // for an image nobody fetches.
    if (c.values.size() != count) {
      try {
        c.values.resize(count);
      } catch (const std::bad_alloc&) {
        // No room to keep the frame: it is computed straight into the caller's array instead.
        c.values.clear();
        // With nothing kept, a later download computes again, but from the same seeds, so the
        // caller still gets identical values.
        Fill(c, array);
        ++framesComputed_;
        return ReturnCode::Success;
      }
      Fill(c, c.values.data());
      ++framesComputed_;
    }
    if (count > 0) std::memcpy(array, c.values.data(), count * sizeof(int32_t));
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::GetAcquisitionTimings(float* exposure, float* accumulate, float* kinetic) {
  return Run("GetAcquisitionTimings", true, [&] {
    if (exposure == nullptr) return ReturnCode::Parameter1Invalid;
    if (accumulate == nullptr) return ReturnCode::Parameter2Invalid;
    if (kinetic == nullptr) return ReturnCode::Parameter3Invalid;
    // Reports the times that will be used, not those requested: a cycle set to 0 comes back as the
    // shortest one possible.
    const Timings t = CurrentTimings();
    *exposure = settings_.exposure;
    *accumulate = static_cast<float>(t.accumulate);
    *kinetic = static_cast<float>(t.kinetic);
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::GetDetector(int32_t* xpixels, int32_t* ypixels) {
  return Run("GetDetector", true, [&] {
    if (xpixels == nullptr) return ReturnCode::Parameter1Invalid;
    if (ypixels == nullptr) return ReturnCode::Parameter2Invalid;
    *xpixels = options_.width;
    *ypixels = options_.height;
    return ReturnCode::Success;
  });
}

namespace {
// Checks every pointer before writing through any, so a failed call leaves all outputs untouched.
// The code names the first null one, counted from 1: out[2] missing gives parameter 3.
int32_t WriteSix(const std::array<int32_t, 6>& values, const std::array<int32_t*, 6>& out) {
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == nullptr) return ParameterInvalid(static_cast<int>(i) + 1);
  for (std::size_t i = 0; i < out.size(); ++i) *out[i] = values[i];
  return ReturnCode::Success;
}
}  // namespace

int32_t SimulatedCamera::GetHardwareVersion(int32_t* PCB, int32_t* Flex, int32_t* dummy1, int32_t* dummy2,
                                            int32_t* dummy3, int32_t* dummy4) {
  return Run("GetHardwareVersion", true, [&] {
    return WriteSix(kHardwareVersion, {PCB, Flex, dummy1, dummy2, dummy3, dummy4});
  });
}

int32_t SimulatedCamera::GetHorizontalSpeed(int32_t index, int32_t* speed) {
  return Run("GetHorizontalSpeed", true, [&] {
    // The index counts from 0, so the highest one accepted is the number from
    // GetNumberHorizontalSpeeds less one.
    if (index < 0 || index >= static_cast<int32_t>(kHorizontalSpeeds.size())) return ReturnCode::Parameter1Invalid;
    if (speed == nullptr) return ReturnCode::Parameter2Invalid;
    *speed = kHorizontalSpeeds[index];
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::GetNumberHorizontalSpeeds(int32_t* number) {
  return Run("GetNumberHorizontalSpeeds", true, [&] {
    if (number == nullptr) return ReturnCode::Parameter1Invalid;
    *number = static_cast<int32_t>(kHorizontalSpeeds.size());
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::GetNumberVerticalSpeeds(int32_t* number) {
  return Run("GetNumberVerticalSpeeds", true, [&] {
    if (number == nullptr) return ReturnCode::Parameter1Invalid;
    *number = static_cast<int32_t>(kVerticalSpeeds.size());
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::GetSoftwareVersion(int32_t* eprom, int32_t* coffile, int32_t* vxdrev, int32_t* vxdver,
                                            int32_t* dllrev, int32_t* dllver) {
  return Run("GetSoftwareVersion", true, [&] {
    return WriteSix(kSoftwareVersion, {eprom, coffile, vxdrev, vxdver, dllrev, dllver});
  });
}

int32_t SimulatedCamera::GetStatus(int32_t* status) {
  return Run("GetStatus", true, [&] {
    if (status == nullptr) return ReturnCode::Parameter1Invalid;
    *status = pending_ ? ReturnCode::Acquiring : ReturnCode::Idle;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::GetTemperature(int32_t* temperature) {
  // The return code carries the state of the cooling, so success is not a single code here, and
  // the temperature is written in each of these states.
  return Run("GetTemperature", true, [&] {
    if (temperature == nullptr) return ReturnCode::Parameter1Invalid;
    *temperature = static_cast<int32_t>(std::lround(temperature_));
    if (!settings_.coolerOn) return ReturnCode::CoolerOff;
    if (!reachedAt_) return ReturnCode::TemperatureNotReached;
    // If the target was reached at 40 s and the stabilisation time is 10 s, a call at 45 s finds
    // the temperature not stabilised and one at 50 s finds it stabilised.
    if (time_ < *reachedAt_ + options_.stabilisationTime) return ReturnCode::TemperatureNotStabilized;
    return ReturnCode::TemperatureStabilized;
  });
}

int32_t SimulatedCamera::GetTemperatureRange(int32_t* mintemp, int32_t* maxtemp) {
  return Run("GetTemperatureRange", true, [&] {
    if (mintemp == nullptr) return ReturnCode::Parameter1Invalid;
    if (maxtemp == nullptr) return ReturnCode::Parameter2Invalid;
    *mintemp = kMinTemperature;
    *maxtemp = kMaxTemperature;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::GetVerticalSpeed(int32_t index, int32_t* speed) {
  return Run("GetVerticalSpeed", true, [&] {
    if (index < 0 || index >= static_cast<int32_t>(kVerticalSpeeds.size())) return ReturnCode::Parameter1Invalid;
    if (speed == nullptr) return ReturnCode::Parameter2Invalid;
    *speed = kVerticalSpeeds[index];
    return ReturnCode::Success;
  });
}

namespace {
/// The memory index of an I2C address, or -1.
int I2CDevice(uint8_t address) {
  // The position in the address list is also the index into i2c_, so the two must keep the same
  // order and length.
  const auto& a = SimulatedCamera::kI2CAddresses;
  const auto it = std::find(a.begin(), a.end(), address);
  return it == a.end() ? -1 : static_cast<int>(it - a.begin());
}
}  // namespace

int32_t SimulatedCamera::I2CBurstRead(uint8_t address, int32_t number, uint8_t* data) {
  return Run("I2CBurstRead", true, [&] {
    if (number < 0 || number > kI2CMemorySize) return ReturnCode::Parameter2Invalid;
    // A null pointer is accepted when number is 0: such a call copies nothing but still reports
    // whether the device exists.
    if (data == nullptr && number > 0) return ReturnCode::Parameter3Invalid;
    const int device = I2CDevice(address);
    if (device < 0) return ReturnCode::I2CDeviceNotFound;
    // Reading starts at the beginning of the memory each time; there is no read position that
    // moves on.
    if (number > 0) std::memcpy(data, i2c_[device].data(), static_cast<std::size_t>(number));
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::I2CBurstWrite(uint8_t address, int32_t number, uint8_t* data) {
  return Run("I2CBurstWrite", true, [&] {
    if (number < 0 || number > kI2CMemorySize) return ReturnCode::Parameter2Invalid;
    if (data == nullptr && number > 0) return ReturnCode::Parameter3Invalid;
    const int device = I2CDevice(address);
    if (device < 0) return ReturnCode::I2CDeviceNotFound;
    // Overwrites from the start and leaves the rest: after a write of 3 bytes, a read of 5 returns
    // those 3 followed by 2 older ones.
    if (number > 0) std::memcpy(i2c_[device].data(), data, static_cast<std::size_t>(number));
    // The last write is also recorded in the settings, for inspection through CurrentSettings.
    // Unlike the device memory, this record is lost on Initialize.
    settings_.lastI2CAddress = address;
    settings_.lastI2CWrite.assign(data, data + number);
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::InAuxPort(int32_t port, int32_t* state) {
  return Run("InAuxPort", true, [&] {
    // Ports count from 1, the array from 0.
    if (port < 1 || port > kAuxPortCount) return ReturnCode::Parameter1Invalid;
    if (state == nullptr) return ReturnCode::Parameter2Invalid;
    *state = settings_.auxOutputs[port - 1];  // each output is wired back to its input
    return ReturnCode::Success;
  });
}

// Initialise sets every acquisition setting to its default; the cooler and its set point stay.
int32_t SimulatedCamera::Initialize(const char* dir) {
  // The one call that works before initialisation, hence the false. It may also be repeated at any
  // time, and then drops the acquisition under way and the stored image.
  return Run("Initialize", false, [&] {
    Settings fresh = Defaults();
    fresh.initialized = true;
    fresh.directory = dir != nullptr ? dir : "";
    fresh.coolerOn = settings_.coolerOn;
    fresh.setTemperature = settings_.setTemperature;
    // Carried over so that the count covers the camera's whole life rather than starting again
    // from zero with each Initialize.
    fresh.acquisitionsStarted = settings_.acquisitionsStarted;
    // Assigned as a whole, so a setting added to Settings returns to its default unless it is
    // carried over above. The temperature, the arrival time and the I2C memory live outside
    // Settings and are not touched.
    settings_ = std::move(fresh);
    pending_.reset();
    acquired_.reset();
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::OutAuxPort(int32_t port, int32_t state) {
  return Run("OutAuxPort", true, [&] {
    if (port < 1 || port > kAuxPortCount) return ReturnCode::Parameter1Invalid;
    // Any nonzero state is stored as 1, so InAuxPort reads back 0 or 1.
    settings_.auxOutputs[port - 1] = state != 0 ? 1 : 0;
    return ReturnCode::Success;
  });
}

// The acquisition settings cannot change while an acquisition is under way.
#define CCDLINK_NOT_WHILE_ACQUIRING() \
  if (pending_) return ReturnCode::Acquiring

int32_t SimulatedCamera::SetAccumulationCycleTime(float time) {
  return Run("SetAccumulationCycleTime", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (!Finite(time)) return ReturnCode::Parameter1Invalid;
    settings_.accumulationCycle = time;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetAcquisitionMode(int32_t mode) {
  return Run("SetAcquisitionMode", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (mode < kAcquisitionSingleScan || mode > kAcquisitionKinetics) return ReturnCode::Parameter1Invalid;
    settings_.acquisitionMode = mode;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetComplexImage(int32_t numAreas, int32_t* areas) {
  return Run("SetComplexImage", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    // areas must point to 6 * numAreas integers; only the pointer itself can be checked here. The
    // limit on numAreas also keeps the index arithmetic below small.
    if (numAreas < 1 || numAreas > options_.height) return ReturnCode::Parameter1Invalid;
    if (areas == nullptr) return ReturnCode::Parameter2Invalid;
    std::vector<Area> list;
    for (int32_t i = 0; i < numAreas; ++i) {
      // Six integers per area in the order of SetImage's parameters: the third area begins at
      // index 12.
      const int32_t* v = areas + 6 * i;
      const Area a{v[0], v[1], v[2], v[3], v[4], v[5]};
      // Whatever value is wrong, it came in through the second parameter, so the finer code from
      // CheckArea is not passed on.
      if (CheckArea(a) != 0) return ReturnCode::Parameter2Invalid;
      list.push_back(a);
    }
    // Stored only once every area has passed, so a refused list leaves the previous one in force.
    // It takes effect only in the image read mode.
    settings_.complexAreas = std::move(list);
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetExposureTime(float time) {
  return Run("SetExposureTime", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (!Finite(time)) return ReturnCode::Parameter1Invalid;
    settings_.exposure = time;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetFullImage(int32_t hbin, int32_t vbin) {
  return Run("SetFullImage", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    const Area a{hbin, vbin, 1, options_.width, 1, options_.height};
    // The area spans the whole chip, so only the bins can be wrong, and their codes, 1 and 2,
    // match this function's own parameters. On 1024 columns a bin of 3 is refused because 1024
    // leaves a remainder of 1.
    if (const int32_t code = CheckArea(a)) return code;
    settings_.image = a;
    settings_.complexAreas.clear();
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetHorizontalSpeed(int32_t index) {
  return Run("SetHorizontalSpeed", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (index < 0 || index >= static_cast<int32_t>(kHorizontalSpeeds.size())) return ReturnCode::Parameter1Invalid;
    settings_.horizontalSpeed = index;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetImage(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart,
                                  int32_t vend) {
  return Run("SetImage", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    const Area a{hbin, vbin, hstart, hend, vstart, vend};
    // The code passes through unchanged because the parameters are numbered in the order CheckArea
    // uses.
    if (const int32_t code = CheckArea(a)) return code;
    settings_.image = a;
    settings_.complexAreas.clear();
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetKineticCycleTime(float time) {
  return Run("SetKineticCycleTime", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (!Finite(time)) return ReturnCode::Parameter1Invalid;
    settings_.kineticCycle = time;
    return ReturnCode::Success;
  });
}

// The tracks are spread evenly over the rows: the gap between them is what the rows left over
// allow, and the whole set is centred, then moved up by the offset.
int32_t SimulatedCamera::SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t* bottom, int32_t* gap) {
  return Run("SetMultiTrack", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    const int32_t rows = options_.height;
    if (number < 1 || number > rows) return ReturnCode::Parameter1Invalid;
    // Multiplied in 64 bits: the product of two large int32_t values could otherwise wrap round
    // and seem to fit. After this check, number * height is known to fit in 32 bits.
    if (height < 1 || static_cast<int64_t>(number) * height > rows) return ReturnCode::Parameter2Invalid;
    const int32_t spare = rows - number * height;
    // The spare rows are shared among number + 1 spaces, those between the tracks and the two
    // ends. With 256 rows and 3 tracks of 20, 196 rows are spare and the gap is 196 / 4 = 49.
    const int32_t g = number > 1 ? spare / (number + 1) : 0;
    const int32_t used = number * height + (number - 1) * g;
    // In the same example the set takes up 60 + 98 = 158 rows and starts at 1 + 98 / 2 = 50, so
    // the tracks are rows 50 to 69, 119 to 138 and 188 to 207. Offsets from -49 to 49 keep it on
    // the chip. The sum is made in 64 bits because the offset has not been checked yet.
    const int64_t first = 1 + (rows - used) / 2 + static_cast<int64_t>(offset);
    if (first < 1 || first + used - 1 > rows) return ReturnCode::Parameter3Invalid;
    // The output pointers are tested before any setting changes, so a refused call leaves the
    // earlier tracks complete.
    if (bottom == nullptr) return ReturnCode::Parameter4Invalid;
    if (gap == nullptr) return ReturnCode::Parameter5Invalid;
    settings_.multiTrackNumber = number;
    settings_.multiTrackHeight = height;
    settings_.multiTrackOffset = offset;
    settings_.multiTrackBottom = *bottom = static_cast<int32_t>(first);
    settings_.multiTrackGap = *gap = g;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetNumberAccumulations(int32_t number) {
  return Run("SetNumberAccumulations", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (number < 1) return ReturnCode::Parameter1Invalid;
    settings_.numberAccumulations = number;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetNumberKinetics(int32_t number) {
  return Run("SetNumberKinetics", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (number < 1) return ReturnCode::Parameter1Invalid;
    settings_.numberKinetics = number;
    return ReturnCode::Success;
  });
}

// Each track is a start and an end row; the tracks lie in rising order without overlapping.
int32_t SimulatedCamera::SetRandomTracks(int32_t numTracks, int32_t* areas) {
  return Run("SetRandomTracks", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (numTracks < 1 || numTracks > options_.height) return ReturnCode::Parameter1Invalid;
    if (areas == nullptr) return ReturnCode::Parameter2Invalid;
    // Reads 2 * numTracks integers, so the caller's array must be that long. The copy is what gets
    // checked and stored.
    const std::vector<int32_t> tracks(areas, areas + 2 * static_cast<std::ptrdiff_t>(numTracks));
    // Starting at 0 makes the one comparison in the loop serve the first track too, which must
    // begin at row 1 or later. The rows {1, 10, 11, 20} pass; {1, 10, 10, 20} fail because row 10
    // would be in both tracks.
    int32_t previousEnd = 0;
    for (std::size_t i = 0; i < tracks.size(); i += 2) {
      if (tracks[i] <= previousEnd || tracks[i + 1] < tracks[i] || tracks[i + 1] > options_.height)
        return ReturnCode::Parameter2Invalid;
      previousEnd = tracks[i + 1];
    }
    settings_.randomTracks = tracks;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetReadMode(int32_t mode) {
  return Run("SetReadMode", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (mode < kReadFullVerticalBinning || mode > kReadImage) return ReturnCode::Parameter1Invalid;
    settings_.readMode = mode;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetShutter(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime) {
  return Run("SetShutter", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (type != kShutterTtlLow && type != kShutterTtlHigh) return ReturnCode::Parameter1Invalid;
    if (mode < kShutterAuto || mode > kShutterClosed) return ReturnCode::Parameter2Invalid;
    if (closingtime < 0) return ReturnCode::Parameter3Invalid;
    if (openingtime < 0) return ReturnCode::Parameter4Invalid;
    // The shutter settings are only recorded: neither Fill nor CurrentTimings reads them, so even
    // a closed shutter leaves the spectrum in the image.
    settings_.shutterType = type;
    settings_.shutterMode = mode;
    settings_.shutterClosing = closingtime;
    settings_.shutterOpening = openingtime;
    return ReturnCode::Success;
  });
}

// The track's rows: height rows from centre - height / 2, all on the chip.
int32_t SimulatedCamera::SetSingleTrack(int32_t centre, int32_t height) {
  return Run("SetSingleTrack", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (centre < 1 || centre > options_.height) return ReturnCode::Parameter1Invalid;
    // The division rounds down, so an even height puts the extra row below the centre: centre 128
    // with height 64 covers rows 96 to 159, with height 65 rows 96 to 160.
    const int64_t bottom = centre - height / 2;
    if (height < 1 || bottom < 1 || bottom + height - 1 > options_.height) return ReturnCode::Parameter2Invalid;
    settings_.singleTrackCentre = centre;
    settings_.singleTrackHeight = height;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetTemperature(int32_t temperature) {
  return Run("SetTemperature", true, [&] {
    // Unlike the acquisition settings, the set point may change while an acquisition is under way.
    if (temperature < kMinTemperature || temperature > kMaxTemperature) return ReturnCode::Parameter1Invalid;
    // Setting the same temperature again does not restart the stabilisation; a different one does,
    // since the target has yet to be reached.
    if (temperature != settings_.setTemperature) reachedAt_.reset();
    settings_.setTemperature = temperature;
    return ReturnCode::Success;
  });
}

// An external trigger is taken as arriving at once.
int32_t SimulatedCamera::SetTriggerMode(int32_t mode) {
  return Run("SetTriggerMode", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (mode != kTriggerInternal && mode != kTriggerExternal) return ReturnCode::Parameter1Invalid;
    settings_.triggerMode = mode;
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::SetVerticalSpeed(int32_t index) {
  return Run("SetVerticalSpeed", true, [&] {
    CCDLINK_NOT_WHILE_ACQUIRING();
    if (index < 0 || index >= static_cast<int32_t>(kVerticalSpeeds.size())) return ReturnCode::Parameter1Invalid;
    settings_.verticalSpeed = index;
    return ReturnCode::Success;
  });
}

#undef CCDLINK_NOT_WHILE_ACQUIRING

// Shutting down ends any acquisition and turns the cooler off; the detector warms to ambient.
int32_t SimulatedCamera::ShutDown() {
  return Run("ShutDown", true, [&] {
    // The temperature is not reset, and later calls are refused before they reach Advance. The
    // next Initialize charges the whole pause to the warming at once, towards the ambient target
    // set by turning the cooler off here.
    settings_.initialized = false;
    settings_.coolerOn = false;
    reachedAt_.reset();
    pending_.reset();
    acquired_.reset();
    return ReturnCode::Success;
  });
}

int32_t SimulatedCamera::StartAcquisition() {
  return Run("StartAcquisition", true, [&] {
    if (pending_) return ReturnCode::Acquiring;
    const Settings& s = settings_;
    auto capture = std::make_unique<Capture>();
    capture->areas = ReadoutAreas();
    for (const Area& a : capture->areas)
      capture->valuesPerFrame +=
          static_cast<int64_t>((a.hend - a.hstart + 1) / a.hbin) * ((a.vend - a.vstart + 1) / a.vbin);
    capture->frames = s.acquisitionMode == kAcquisitionKinetics ? s.numberKinetics : 1;
    // A kinetic series accumulates as well: each of its frames is the sum of numberAccumulations
    // reads.
    capture->accumulations = s.acquisitionMode == kAcquisitionSingleScan ? 1 : s.numberAccumulations;
    capture->exposure = s.exposure;
    ++settings_.acquisitionsStarted;
    for (int32_t frame = 0; frame < capture->frames; ++frame) {
      ++framesStarted_;
      // framesStarted_ runs on across acquisitions, so a series of 3 frames after 2 single scans
      // takes the numbers 3, 4 and 5, as three more single scans would. Given the same seed
      // option, the same sequence of acquisitions yields the same images.
      capture->seeds.push_back(Random(options_.seed ^ (0xA5A5A5A5ull * framesStarted_)).Next());
    }
    // time_ is the present, since Run has just called Advance. The end is fixed here and later
    // calls only compare against it.
    acquisitionEnd_ = time_ + CurrentTimings().total;
    pending_ = std::move(capture);
    // The previous image goes as soon as a new acquisition starts, so an old frame can never be
    // fetched in place of the new one.
    acquired_.reset();
    return ReturnCode::Success;
  });
}

}  // namespace ccdlink::sim
