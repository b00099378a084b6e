/*
 * Builds a FITS file in a growing memory block through CFITSIO and returns a copy of its bytes.
 * The steps run in a fixed order: create the image, write the keywords, write the pixels, flush,
 * close, copy. One status variable runs through them, and a failure at any step ends in an
 * exception after the memory is freed.
 */
#include "FitsWriter.h"

#include <fitsio.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ccdlink::tools {
namespace {

// Turns a CFITSIO status into an exception, with the step's name in front of the library's short
// text. CFITSIO calls do nothing once status is above zero, so one check can cover a run of
// keyword writes.
void CheckFits(int status, const char* what) {
  if (status == 0) return;
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  throw std::runtime_error(std::string("FITS ") + what + ": " + text);
}

}  // namespace

std::vector<uint8_t> EncodeFits(const Frame& f) {
  std::size_t size = 2880 * 4;
  void* memory = std::calloc(size, 1);  // zeroed: the library reads a block before it has written all of it
  if (!memory) throw std::runtime_error("FITS: out of memory");
  fitsfile* fp = nullptr;
  int status = 0;
  // The library gets the addresses of memory and size because it may move and grow the block with
  // realloc; later code must use these updated values.
  fits_create_memfile(&fp, &memory, &size, 2880 * 16, std::realloc, &status);
  if (status != 0) std::free(memory);
  CheckFits(status, "create");
  auto close = [&] {
    int ignore = 0;
    if (fp) fits_close_file(fp, &ignore);
    fp = nullptr;
  };
  try {
    long naxes[2] = {f.width, f.height};
    fits_create_img(fp, LONG_IMG, f.height == 1 ? 1 : 2, naxes, &status);
    CheckFits(status, "image");
    double exposure = f.exposure;
    fits_update_key(fp, TDOUBLE, "EXPOSURE", &exposure, "exposure time [s]", &status);
    fits_update_key(fp, TDOUBLE, "EXPTIME", &exposure, "exposure time [s]", &status);
    if (f.temperature) {
      double t = *f.temperature;
      fits_update_key(fp, TDOUBLE, "CCD-TEMP", &t, "sensor temperature at readout [C]", &status);
    }
    if (!f.dateObs.empty()) {
      fits_update_key(fp, TSTRING, "DATE-OBS", const_cast<char*>(f.dateObs.c_str()), "start of exposure (UTC)", &status);
    }
    int dw = f.detectorWidth, dh = f.detectorHeight, hbin = f.hbin, vbin = f.vbin, acc = f.accumulations;
    fits_update_key(fp, TINT, "DETXSIZE", &dw, "detector width [pixels]", &status);
    fits_update_key(fp, TINT, "DETYSIZE", &dh, "detector height [pixels]", &status);
    fits_update_key(fp, TSTRING, "READMODE", const_cast<char*>(f.readMode.c_str()), "read mode", &status);
    fits_update_key(fp, TINT, "HBIN", &hbin, "horizontal binning", &status);
    fits_update_key(fp, TINT, "VBIN", &vbin, "vertical binning", &status);
    fits_update_key(fp, TINT, "ACCUMUL", &acc, "number of accumulations", &status);
    CheckFits(status, "header");
    fits_write_img(fp, TINT, 1, static_cast<LONGLONG>(f.values.size()), const_cast<int32_t*>(f.values.data()), &status);
    CheckFits(status, "data");
    fits_flush_file(fp, &status);
    CheckFits(status, "flush");
    // The memory file is complete once closed; its length is a whole number of 2880-byte blocks.
    fits_close_file(fp, &status);
    // Cleared before the check, so that a failed close is not followed by a second one in the
    // handler.
    fp = nullptr;
    CheckFits(status, "close");
  } catch (...) {
    close();
    std::free(memory);
    throw;
  }
  const auto* bytes = static_cast<const uint8_t*>(memory);
  // Rounds down to whole blocks: 11520 stays 11520, and 12000 would also give 11520.
  std::size_t length = size - size % 2880;
  std::vector<uint8_t> out(bytes, bytes + length);
  std::free(memory);
  return out;
}

}  // namespace ccdlink::tools
