// FITS files of frames, read back with CFITSIO: dimensions, keywords and values.

#include <fitsio.h>

#include <gtest/gtest.h>

#include "AtomicFile.h"
#include "FitsWriter.h"
#include "support/SampleFrame.h"
#include "support/TempDir.h"

namespace ccdlink::tools {
namespace {

using test::MakeFrame;

class ToolsWriters : public ::testing::Test {
 protected:
  std::vector<std::string> Entries() const { return tmp.Entries(); }
  test::TempDir tmp{"ccdlink-writers"};
  std::string dir = tmp.path;
};

TEST_F(ToolsWriters, FitsImageHasDimensionsKeywordsAndValues) {
  const Frame f = MakeFrame(64, 16, false);
  const std::string path = dir + "/image.fits";
  WriteFileAtomically(path, EncodeFits(f));
  fitsfile* fp = nullptr;
  int status = 0;
  ASSERT_EQ(fits_open_file(&fp, path.c_str(), READONLY, &status), 0);
  int naxis = 0;
  long naxes[2] = {};
  fits_get_img_dim(fp, &naxis, &status);
  fits_get_img_size(fp, 2, naxes, &status);
  EXPECT_EQ(naxis, 2);
  EXPECT_EQ(naxes[0], 64);
  EXPECT_EQ(naxes[1], 16);
  double exposure = 0, temp = 0;
  int hbin = 0, vbin = 0, detx = 0, dety = 0;
  char date[FLEN_VALUE] = {}, mode[FLEN_VALUE] = {};
  fits_read_key(fp, TDOUBLE, "EXPOSURE", &exposure, nullptr, &status);
  fits_read_key(fp, TDOUBLE, "CCD-TEMP", &temp, nullptr, &status);
  fits_read_key(fp, TSTRING, "DATE-OBS", date, nullptr, &status);
  fits_read_key(fp, TSTRING, "READMODE", mode, nullptr, &status);
  fits_read_key(fp, TINT, "HBIN", &hbin, nullptr, &status);
  fits_read_key(fp, TINT, "VBIN", &vbin, nullptr, &status);
  fits_read_key(fp, TINT, "DETXSIZE", &detx, nullptr, &status);
  fits_read_key(fp, TINT, "DETYSIZE", &dety, nullptr, &status);
  std::vector<int32_t> back(f.values.size());
  int anynul = 0;
  fits_read_img(fp, TINT, 1, static_cast<LONGLONG>(back.size()), nullptr, back.data(), &anynul, &status);
  fits_close_file(fp, &status);
  ASSERT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(exposure, 0.5);
  EXPECT_DOUBLE_EQ(temp, -40);
  EXPECT_STREQ(date, "2024-01-02T03:04:05.678");
  EXPECT_STREQ(mode, "image");
  EXPECT_EQ(hbin, 2);
  EXPECT_EQ(vbin, 4);
  EXPECT_EQ(detx, 1024);
  EXPECT_EQ(dety, 256);
  EXPECT_EQ(back, f.values);
}

TEST_F(ToolsWriters, FitsSpectrumIsOneDimensional) {
  Frame f = MakeFrame(300, 1, true);
  f.temperature.reset();
  const auto bytes = EncodeFits(f);
  EXPECT_EQ(bytes.size() % 2880, 0u);
  const std::string path = dir + "/s.fits";
  WriteFileAtomically(path, bytes);
  fitsfile* fp = nullptr;
  int status = 0;
  ASSERT_EQ(fits_open_file(&fp, path.c_str(), READONLY, &status), 0);
  int naxis = 0;
  long n = 0;
  fits_get_img_dim(fp, &naxis, &status);
  fits_get_img_size(fp, 1, &n, &status);
  double t = 0;
  int missing = 0;
  fits_read_key(fp, TDOUBLE, "CCD-TEMP", &t, nullptr, &missing);
  fits_close_file(fp, &status);
  EXPECT_EQ(naxis, 1);
  EXPECT_EQ(n, 300);
  EXPECT_EQ(missing, KEY_NO_EXIST);
}

}  // namespace
}  // namespace ccdlink::tools
