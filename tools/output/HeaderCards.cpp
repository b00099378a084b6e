/*
 * Turns a frame's information into the ordered list of header cards that a file writer puts into
 * its file. HeaderCards fills one Cards collector, partly through Series, Coordinates and Tracks,
 * and mostly skips what is unknown; an exposure time that is not finite is left out with a
 * warning. SingleDigits and SingleText find the shortest text of a float that still reads back as
 * the same value.
 */
#include "HeaderCards.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ErrorText.h"
#include "SimCamera.h"

namespace ccdlink::tools {
namespace {

// "[1:1024,119:138]": a detector section as FITS readers of CCD data expect it. Formatted
// into a buffer: GCC 12 at -O3 warns falsely on a literal plus a string here.
std::string Section(PixelRange columns, PixelRange rows) {
  // Large enough for extremes: four 32-bit numbers of up to 11 characters, five punctuation marks
  // and the final zero make 50.
  char text[64];
  std::snprintf(text, sizeof text, "[%ld:%ld,%ld:%ld]", static_cast<long>(columns.first),
                static_cast<long>(columns.last), static_cast<long>(rows.first), static_cast<long>(rows.last));
  return text;
}

// Collects cards in the order of the calls, which is the order they reach the file. Each method
// fixes the type held in the card's value, and WriteCard later picks the CFITSIO call by that
// type, so choosing Single or Real also decides how many digits are written.
class Cards {
 public:
  void Int(const char* key, int64_t value, std::string comment) { cards.push_back({key, value, std::move(comment)}); }
  void Single(const char* key, float value, std::string comment) { cards.push_back({key, value, std::move(comment)}); }
  void Real(const char* key, double value, std::string comment) { cards.push_back({key, value, std::move(comment)}); }
  void Text(const char* key, std::string value, std::string comment) {
    cards.push_back({key, std::move(value), std::move(comment)});
  }
  // WriteCard recognises this key among the text cards and writes the text as commentary rather
  // than as a keyword with a value.
  void Comment(std::string text) { cards.push_back({"COMMENT", std::move(text), ""}); }
  std::vector<HeaderCard> cards;
};

// Pixel coordinates of an image (binned, of a region) back to the detector's: physical =
// (logical - LTV) / LTM, as IRAF and DS9 read them. A bin of b pixels from column s has its
// centre at s + (b - 1) / 2.
void Coordinates(Cards& h, const FrameInfo& i) {
  // Only images with a known area have such a mapping; a bin below 1 would divide by zero or flip
  // the axis.
  if (i.readMode != "image" || !i.columns || !i.rows || i.hbin < 1 || i.vbin < 1) return;
  // With start 101 and bin 2 this gives 0.5 - 100.5 / 2 = -49.75, and the scale is 0.5. Image
  // pixel 1 then maps to (1 + 49.75) / 0.5 = 101.5, the middle of detector pixels 101 and 102.
  auto ltv = [](int32_t start, int32_t bin) { return 0.5 - (start - 0.5) / bin; };
  h.Real("LTV1", ltv(i.columns->first, i.hbin), "detector to image: offset of columns");
  h.Real("LTV2", ltv(i.rows->first, i.vbin), "detector to image: offset of rows");
  h.Real("LTM1_1", 1.0 / i.hbin, "detector to image: scale of columns");
  h.Real("LTM2_2", 1.0 / i.vbin, "detector to image: scale of rows");
}

void Tracks(Cards& h, const FrameInfo& i) {
  if (i.readMode == "single-track") {
    h.Int("TRKCENT", i.trackCenter, "centre row of the track");
    h.Int("TRKHEIGH", i.trackHeight, "rows in the track");
  } else if (i.readMode == "multi-track") {
    h.Int("NTRACKS", i.trackCount, "number of tracks");
    h.Int("TRKHEIGH", i.trackHeight, "rows in each track");
    h.Int("TRKOFFS", i.trackOffset, "offset of the tracks [rows]");
    h.Comment("The camera places multiple tracks itself; the link does not report their rows.");
  } else if (i.readMode == "random-track") {
    h.Int("NTRACKS", i.trackCount, "number of tracks");
  }
  // One keyword per listed track, up to the largest number that fits in a keyword name.
  for (std::size_t t = 0; t < i.tracks.size() && t < 999; ++t) {
    const std::string key = "TRACK" + std::to_string(t + 1);
    // A track spans the full detector width, so only its rows vary: rows 119 to 138 on a detector
    // 1024 wide give [1:1024,119:138].
    h.Text(key.c_str(), Section({1, i.detectorWidth}, i.tracks[t]),
           "detector area of track " + std::to_string(t + 1) + ", data row " + std::to_string(t + 1));
  }
}

// Covers both a whole series and one frame taken out of it. FrameOfSeries leaves frames at 1 and
// sets frameNumber, so a frame from there gets NFRAMES once, from seriesFrames.
void Series(Cards& h, const Frame& f) {
  const FrameInfo& i = f.info;
  if (!i.acquisitionMode.empty()) h.Text("ACQMODE", i.acquisitionMode, "acquisition mode");
  if (f.frames > 1) h.Int("NFRAMES", f.frames, "frames in the series (last axis)");
  if (i.frameNumber) {
    h.Int("FRAME", *i.frameNumber, "frame of the series in this file");
    h.Int("NFRAMES", i.seriesFrames, "frames in the series");
    // FrameOfSeries has cut the list down to this frame's own start, so the first entry is the
    // right one.
    if (!i.frameTimes.empty()) h.Real("FRAMETIM", i.frameTimes.front(), "start of this frame after DATE-OBS [s]");
  }
  if (i.kineticCycle && std::isfinite(*i.kineticCycle)) {
    h.Single("KINCYCLE", *i.kineticCycle, "kinetic cycle time [s]");
  }
  if (f.frames > 1 && !i.frameTimes.empty()) {
    h.Comment("Table FRAMES holds each frame's start after DATE-OBS.");
  }
}

}  // namespace

// Tries 6, 7 and 8 significant digits and takes the first that reads back as the same float; 9 are
// enough for any finite one. 0.1f needs 6, while 16777216 needs 8, since 6 and 7 digits read back
// as 16777200 and 16777220. NaN equals nothing and ends at 9.
int SingleDigits(float value) {
  for (int digits = 6; digits < 9; ++digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) return digits;
  }
  return 9;
}

// Prints the float without the digits that its conversion to double would add: 0.1f gives 0.1, not
// 0.100000001.
std::string SingleText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*g", SingleDigits(value), static_cast<double>(value));
  return text;
}

std::vector<HeaderCard> HeaderCards(const Frame& f, std::vector<std::string>& warnings) {
  const FrameInfo& i = f.info;
  Cards h;
  h.Text("BUNIT", "adu", "counts of the analogue-to-digital converter");
  if (!i.frameType.empty()) {
    // As FITS readers of astronomical CCD data sort frames: "Dark Frame".
    std::string type = i.frameType;
    // The check above guarantees a first character; only that one is changed.
    type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    h.Text("IMAGETYP", type + " Frame", "what the frame is for");
  }
  if (!i.object.empty()) h.Text("OBJECT", i.object, "what was observed");
  if (!i.observer.empty()) h.Text("OBSERVER", i.observer, "who observed");
  if (!i.dateObs.empty()) h.Text("DATE-OBS", i.dateObs, "start of the acquisition (UTC)");
  if (!i.dateEnd.empty()) h.Text("DATE-END", i.dateEnd, "camera idle again after readout (UTC)");
  // A FITS header has no number for infinity or NaN, so both keywords are dropped together and the
  // caller is told.
  if (std::isfinite(i.exposure)) {
    h.Single("EXPTIME", i.exposure, "exposure time of each accumulation [s]");
    h.Single("EXPOSURE", i.exposure, "exposure time of each accumulation [s]");
  } else {
    warnings.push_back("the camera reported an exposure time of " + std::to_string(i.exposure) +
                       ", not a number of seconds: EXPTIME and EXPOSURE are left out");
  }
  h.Int("ACCUMUL", i.accumulations, "number of accumulations summed");
  // Here a value that is not finite is dropped without a warning, as is the kinetic cycle in
  // Series.
  if (i.accumulateCycle && std::isfinite(*i.accumulateCycle)) {
    h.Single("ACCCYCLE", *i.accumulateCycle, "accumulation cycle time [s]");
  }
  Series(h, f);
  h.Text("READMODE", i.readMode, "read mode");
  h.Int("HBIN", i.hbin, "horizontal binning [pixels]");
  // Tracks of different heights have no one vertical binning.
  if (i.vbin > 0) {
    h.Int("VBIN", i.vbin, "vertical binning [rows summed]");
    // One text with both factors, columns first: hbin 2 and vbin 4 give "2 4".
    h.Text("CCDSUM", std::to_string(i.hbin) + " " + std::to_string(i.vbin), "binning: columns, rows");
  }
  // A section needs both ranges, so knowing just one of them writes nothing.
  if (i.columns && i.rows) h.Text("DETSEC", Section(*i.columns, *i.rows), "detector area read out [columns,rows]");
  Coordinates(h, i);
  Tracks(h, i);
  h.Int("DETXSIZE", i.detectorWidth, "detector width [pixels]");
  h.Int("DETYSIZE", i.detectorHeight, "detector height [pixels]");
  h.Text("DETSIZE", Section({1, i.detectorWidth}, {1, i.detectorHeight}), "detector size [columns,rows]");
  if (i.setPoint) h.Int("SET-TEMP", *i.setPoint, "cooler set point [C]");
  if (i.temperature) h.Int("CCD-TEMP", *i.temperature, "sensor temperature at readout [C]");
  if (i.temperatureCode) {
    h.Text("TEMPSTAT", CodeText(*i.temperatureCode), "cooler state, code " + std::to_string(*i.temperatureCode));
  }
  if (i.hspeed) {
    h.Int("HSPEED", *i.hspeed, "readout [us per pixel], speed index " + std::to_string(i.hspeedIndex.value_or(0)));
  }
  if (i.vspeed) {
    h.Int("VSPEED", *i.vspeed, "row shift [us per row], speed index " + std::to_string(i.vspeedIndex.value_or(0)));
  }
  if (!i.shutter.empty()) h.Text("SHUTTER", i.shutter, "shutter mode");
  if (!i.shutterTtl.empty()) h.Text("SHUTTTL", i.shutterTtl, "TTL level that opens the shutter");
  if (i.shutterOpening != 0) h.Int("SHUTOPEN", i.shutterOpening, "time the shutter takes to open [ms]");
  if (i.shutterClosing != 0) h.Int("SHUTCLOS", i.shutterClosing, "time the shutter takes to close [ms]");
  if (!i.trigger.empty()) h.Text("TRIGGER", i.trigger, "trigger mode");
  // INSTRUME is written for simulated data only, so that such a file can be told from a
  // measurement by its header.
  if (i.hardwareVersion && IsSimulatedCamera(*i.hardwareVersion)) {
    h.Text("INSTRUME", "simulated camera", "made-up data, not a measurement");
  }
  if (const auto& v = i.hardwareVersion) {
    h.Text("HWVERS", "PCB " + std::to_string((*v)[0]) + ", flex " + std::to_string((*v)[1]), "camera hardware version");
  }
  if (const auto& v = i.softwareVersion) {
    // The VxD and DLL pairs are stored revision first, so the indices are swapped to print
    // version.revision: {1, 2, 3, 4, 5, 6} gives "EPROM 1, COF 2, VxD 4.3, DLL 6.5".
    h.Text("SWVERS",
           "EPROM " + std::to_string((*v)[0]) + ", COF " + std::to_string((*v)[1]) + ", VxD " +
               std::to_string((*v)[3]) + "." + std::to_string((*v)[2]) + ", DLL " + std::to_string((*v)[5]) + "." +
               std::to_string((*v)[4]),
           "camera software versions");
  }
  h.Text("CREATOR", WriterName(), "program that wrote this file");
  // A member of a local object is not moved on return by itself; without std::move the whole list
  // would be copied.
  return std::move(h.cards);
}

}  // namespace ccdlink::tools
