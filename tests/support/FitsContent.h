#pragma once
// A FITS file read back with CFITSIO for the tests of its writers: the header's values as their
// card text (strings without their quotes), the image's axes and values, where the last HDU
// ends, and the table of a series' frames when there is one. Header only: it needs CFITSIO, which only the tests of the
// tools link.

#ifdef _WIN32
// windows.h declares a type TBYTE that fitsio.h defines as a macro: the system's headers first.
#include <windows.h>
#endif
#include <fitsio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ccdlink::test {

struct FitsContent {
  std::map<std::string, std::string> keys = {};
  std::vector<long> axes = {};
  std::vector<int32_t> values = {};
  long long dataEnd = 0;
  int status = 0;                          ///< CFITSIO's status after reading (0: read whole)
  bool framesTable = false;                ///< the file has a binary table FRAMES
  std::vector<int32_t> frameNumbers = {};  ///< its column FRAME
  std::vector<double> frameTimes = {};     ///< its column TIME
};

namespace fits_detail {

inline FitsContent ReadOpen(fitsfile* fp, int status) {
  FitsContent c;
  int count = 0;
  fits_get_hdrspace(fp, &count, nullptr, &status);
  for (int k = 1; k <= count; ++k) {
    char card[FLEN_CARD] = {}, name[FLEN_KEYWORD] = {}, value[FLEN_VALUE] = {};
    int length = 0;
    fits_read_record(fp, k, card, &status);
    fits_get_keyname(card, name, &length, &status);
    fits_parse_value(card, value, nullptr, &status);
    std::string v = value;
    if (v.size() >= 2 && v.front() == '\'') {
      v = v.substr(1, v.size() - 2);
      v.erase(v.find_last_not_of(' ') + 1);
    }
    c.keys[name] = v;
  }
  int naxis = 0;
  fits_get_img_dim(fp, &naxis, &status);
  c.axes.resize(static_cast<std::size_t>(naxis));
  if (naxis > 0) fits_get_img_size(fp, naxis, c.axes.data(), &status);
  long long n = naxis > 0 ? 1 : 0;
  for (long a : c.axes) n *= a;
  c.values.resize(static_cast<std::size_t>(n));
  int anynul = 0;
  if (n > 0) fits_read_img(fp, TINT, 1, n, nullptr, c.values.data(), &anynul, &status);
  long long headStart = 0, dataStart = 0;
  fits_get_hduaddrll(fp, &headStart, &dataStart, &c.dataEnd, &status);
  // The table of frames, if any: a file without one is read whole all the same.
  int table = status;
  if (status == 0 && fits_movnam_hdu(fp, BINARY_TBL, const_cast<char*>("FRAMES"), 0, &table) == 0) {
    c.framesTable = true;
    long rows = 0;
    int number = 0, time = 0;
    fits_get_num_rows(fp, &rows, &status);
    fits_get_colnum(fp, CASEINSEN, const_cast<char*>("FRAME"), &number, &status);
    fits_get_colnum(fp, CASEINSEN, const_cast<char*>("TIME"), &time, &status);
    c.frameNumbers.resize(static_cast<std::size_t>(rows > 0 ? rows : 0));
    c.frameTimes.resize(c.frameNumbers.size());
    if (rows > 0) {
      fits_read_col(fp, TINT, number, 1, 1, rows, nullptr, c.frameNumbers.data(), nullptr, &status);
      fits_read_col(fp, TDOUBLE, time, 1, 1, rows, nullptr, c.frameTimes.data(), nullptr, &status);
    }
  }
  fits_close_file(fp, &status);
  c.status = status;
  return c;
}

}  // namespace fits_detail

/// The file at path; status is not 0 when it cannot be read whole.
inline FitsContent ReadFits(const std::string& path) {
  fitsfile* fp = nullptr;
  int status = 0;
  if (fits_open_diskfile(&fp, path.c_str(), READONLY, &status) != 0) return FitsContent{.status = status};
  return fits_detail::ReadOpen(fp, status);
}

/// A file's bytes held in memory (a download).
inline FitsContent ReadFitsBytes(std::string bytes) {
  fitsfile* fp = nullptr;
  int status = 0;
  void* mem = bytes.data();
  std::size_t size = bytes.size();
  if (fits_open_memfile(&fp, "memory.fits", READONLY, &mem, &size, 0, nullptr, &status) != 0) {
    return FitsContent{.status = status};
  }
  return fits_detail::ReadOpen(fp, status);
}

}  // namespace ccdlink::test
