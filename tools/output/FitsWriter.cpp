#include "FitsWriter.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ErrorText.h"

namespace ccdlink::tools {
namespace {

void CheckFits(int status, const char* what) {
  if (status == 0) return;
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  throw std::runtime_error(std::string("FITS ") + what + ": " + text);
}

// The fewest significant digits (6 to 9) that read back as the same single-precision value,
// so that 0.1f is written 0.1, not 0.100000001490116.
int SingleDigits(float value) {
  for (int digits = 6; digits < 9; ++digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) return digits;
  }
  return 9;
}

// "[1:1024,119:138]": a detector section as FITS readers of CCD data expect it. Formatted
// into a buffer: GCC 12 at -O3 warns falsely on a literal plus a string here.
std::string Section(PixelRange columns, PixelRange rows) {
  char text[64];
  std::snprintf(text, sizeof text, "[%ld:%ld,%ld:%ld]", static_cast<long>(columns.first),
                static_cast<long>(columns.last), static_cast<long>(rows.first), static_cast<long>(rows.last));
  return text;
}

class Header {
 public:
  explicit Header(fitsfile* fp) : fp_(fp) {}
  void Int(const char* key, int32_t value, const char* comment) {
    long v = value;
    fits_write_key(fp_, TLONG, key, &v, comment, &status_);
  }
  void Single(const char* key, float value, const char* comment) {
    fits_write_key_flt(fp_, key, value, -SingleDigits(value), comment, &status_);
  }
  void Text(const char* key, const std::string& value, const char* comment) {
    fits_write_key_str(fp_, key, value.c_str(), comment, &status_);
  }
  void Check() const { CheckFits(status_, "header"); }

 private:
  fitsfile* fp_;
  int status_ = 0;
};

void WriteKeywords(fitsfile* fp, const Frame& f, std::vector<std::string>& warnings) {
  const FrameInfo& i = f.info;
  Header h(fp);
  int status = 0;
  h.Text("BUNIT", "adu", "counts of the analogue-to-digital converter");
  if (!i.frameType.empty()) {
    // As FITS readers of astronomical CCD data sort frames: "Dark Frame".
    std::string type = i.frameType;
    type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    h.Text("IMAGETYP", type + " Frame", "what the frame is for");
  }
  if (!i.object.empty()) h.Text("OBJECT", i.object, "what was observed");
  if (!i.observer.empty()) h.Text("OBSERVER", i.observer, "who observed");
  if (!i.dateObs.empty()) h.Text("DATE-OBS", i.dateObs, "start of the acquisition (UTC)");
  if (!i.dateEnd.empty()) h.Text("DATE-END", i.dateEnd, "camera idle again after readout (UTC)");
  if (std::isfinite(i.exposure)) {
    h.Single("EXPTIME", i.exposure, "exposure time of each accumulation [s]");
    h.Single("EXPOSURE", i.exposure, "exposure time of each accumulation [s]");
  } else {
    warnings.push_back("the camera reported an exposure time of " + std::to_string(i.exposure) +
                       ", not a number of seconds: EXPTIME and EXPOSURE are left out");
  }
  h.Int("ACCUMUL", i.accumulations, "number of accumulations summed");
  if (i.accumulateCycle && std::isfinite(*i.accumulateCycle)) {
    h.Single("ACCCYCLE", *i.accumulateCycle, "accumulation cycle time [s]");
  }
  h.Text("READMODE", i.readMode, "read mode");
  h.Int("HBIN", i.hbin, "horizontal binning [pixels]");
  // Tracks of different heights have no one vertical binning.
  if (i.vbin > 0) {
    h.Int("VBIN", i.vbin, "vertical binning [rows summed]");
    h.Text("CCDSUM", std::to_string(i.hbin) + " " + std::to_string(i.vbin), "binning: columns, rows");
  }
  if (i.columns && i.rows) h.Text("DETSEC", Section(*i.columns, *i.rows), "detector area read out [columns,rows]");
  if (i.readMode == "single-track") {
    h.Int("TRKCENT", i.trackCenter, "centre row of the track");
    h.Int("TRKHEIGH", i.trackHeight, "rows in the track");
  } else if (i.readMode == "multi-track") {
    h.Int("NTRACKS", i.trackCount, "number of tracks");
    h.Int("TRKHEIGH", i.trackHeight, "rows in each track");
    h.Int("TRKOFFS", i.trackOffset, "offset of the tracks [rows]");
    fits_write_comment(fp, "The camera places multiple tracks itself; the link does not report their rows.", &status);
  } else if (i.readMode == "random-track") {
    h.Int("NTRACKS", i.trackCount, "number of tracks");
  }
  // One keyword per listed track, up to the largest number that fits in a keyword name.
  for (std::size_t t = 0; t < i.tracks.size() && t < 999; ++t) {
    const std::string key = "TRACK" + std::to_string(t + 1);
    const std::string comment =
        "detector area of track " + std::to_string(t + 1) + ", data row " + std::to_string(t + 1);
    h.Text(key.c_str(), Section({1, i.detectorWidth}, i.tracks[t]), comment.c_str());
  }
  h.Int("DETXSIZE", i.detectorWidth, "detector width [pixels]");
  h.Int("DETYSIZE", i.detectorHeight, "detector height [pixels]");
  h.Text("DETSIZE", Section({1, i.detectorWidth}, {1, i.detectorHeight}), "detector size [columns,rows]");
  if (i.setPoint) h.Int("SET-TEMP", *i.setPoint, "cooler set point [C]");
  if (i.temperature) h.Int("CCD-TEMP", *i.temperature, "sensor temperature at readout [C]");
  if (i.temperatureCode) {
    const std::string comment = "cooler state, code " + std::to_string(*i.temperatureCode);
    h.Text("TEMPSTAT", CodeText(*i.temperatureCode), comment.c_str());
  }
  if (i.hspeed) {
    const std::string comment = "readout [us per pixel], speed index " + std::to_string(i.hspeedIndex.value_or(0));
    h.Int("HSPEED", *i.hspeed, comment.c_str());
  }
  if (i.vspeed) {
    const std::string comment = "row shift [us per row], speed index " + std::to_string(i.vspeedIndex.value_or(0));
    h.Int("VSPEED", *i.vspeed, comment.c_str());
  }
  if (!i.shutter.empty()) h.Text("SHUTTER", i.shutter, "shutter mode");
  if (!i.shutterTtl.empty()) h.Text("SHUTTTL", i.shutterTtl, "TTL level that opens the shutter");
  if (i.shutterOpening != 0) h.Int("SHUTOPEN", i.shutterOpening, "time the shutter takes to open [ms]");
  if (i.shutterClosing != 0) h.Int("SHUTCLOS", i.shutterClosing, "time the shutter takes to close [ms]");
  if (!i.trigger.empty()) h.Text("TRIGGER", i.trigger, "trigger mode");
  if (const auto& v = i.hardwareVersion) {
    h.Text("HWVERS", "PCB " + std::to_string((*v)[0]) + ", flex " + std::to_string((*v)[1]), "camera hardware version");
  }
  if (const auto& v = i.softwareVersion) {
    h.Text("SWVERS",
           "EPROM " + std::to_string((*v)[0]) + ", COF " + std::to_string((*v)[1]) + ", VxD " +
               std::to_string((*v)[3]) + "." + std::to_string((*v)[2]) + ", DLL " + std::to_string((*v)[5]) + "." +
               std::to_string((*v)[4]),
           "camera software versions");
  }
  h.Text("CREATOR", WriterName(), "program that wrote this file");
  fits_write_date(fp, &status);
  h.Check();
  CheckFits(status, "header");
}

// The frame as the file's one image, with its header.
void WriteImage(fitsfile* fp, const Frame& f, const Cancellation& cancel, std::vector<std::string>& warnings,
                const FitsOptions& options) {
  int status = 0;
  long naxes[2] = {f.width, f.height};
  fits_create_img(fp, LONG_IMG, f.height == 1 && !options.singleRowAsImage ? 1 : 2, naxes, &status);
  CheckFits(status, "image");
  WriteKeywords(fp, f, warnings);
  constexpr std::size_t kSlice = 1 << 20;  // values per write: 4 MiB
  for (std::size_t first = 0; first < f.values.size(); first += kSlice) {
    if (cancel.Requested()) throw Interrupted();
    const std::size_t n = std::min(kSlice, f.values.size() - first);
    fits_write_img(fp, TINT, static_cast<LONGLONG>(first + 1), static_cast<LONGLONG>(n),
                   const_cast<int32_t*>(f.values.data() + first), &status);
    CheckFits(status, "data");
  }
}

// Writes the frame into a file that is open and closes it, also on failure. Returns the
// file's length: where its one HDU ends, padding included.
long long WriteAndClose(fitsfile* fp, const Frame& f, const Cancellation& cancel, std::vector<std::string>& warnings,
                        const FitsOptions& options) {
  long long headStart = 0, dataStart = 0, dataEnd = 0;
  try {
    WriteImage(fp, f, cancel, warnings, options);
    int status = 0;
    fits_get_hduaddrll(fp, &headStart, &dataStart, &dataEnd, &status);
    CheckFits(status, "size");
  } catch (...) {
    int ignore = 0;
    fits_close_file(fp, &ignore);
    throw;
  }
  int status = 0;
  fits_close_file(fp, &status);
  CheckFits(status, "close");
  return dataEnd;
}

}  // namespace

void WriteFits(const Frame& f, const std::string& path, const Cancellation& cancel,
               std::vector<std::string>& warnings, const FitsOptions& options) {
  fitsfile* fp = nullptr;
  int status = 0;
  // The disk-file route takes the name as it stands: no brackets or other characters of a
  // path are read as CFITSIO's filters.
  fits_create_diskfile(&fp, path.c_str(), &status);
  CheckFits(status, "create");
  WriteAndClose(fp, f, cancel, warnings, options);
}

std::vector<char> FitsBytes(const Frame& f, const Cancellation& cancel, std::vector<std::string>& warnings,
                            const FitsOptions& options) {
  // CFITSIO grows the block with realloc as it writes, and leaves it to us once closed.
  struct Block {
    void* memory = nullptr;
    std::size_t size = 0;
    ~Block() { std::free(memory); }
  } block;
  fitsfile* fp = nullptr;
  int status = 0;
  fits_create_memfile(&fp, &block.memory, &block.size, 2880, std::realloc, &status);
  CheckFits(status, "create");
  const auto length = static_cast<std::size_t>(WriteAndClose(fp, f, cancel, warnings, options));
  // The block may have grown past the file's end.
  const char* bytes = static_cast<const char*>(block.memory);
  return std::vector<char>(bytes, bytes + std::min(length, block.size));
}

}  // namespace ccdlink::tools
