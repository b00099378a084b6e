// The files the client writes: FITS, PNG and CSV read back with their own libraries, and the
// atomic writing that never leaves a partial file.

#include <fitsio.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>

#include "Writers.h"
#include "support/TempDir.h"

namespace ccdlink::tools {
namespace {

Frame MakeFrame(int32_t w, int32_t h, bool spectral) {
  Frame f;
  f.width = w;
  f.height = h;
  f.spectral = spectral;
  f.values.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  // The remainder is taken before the 100 is added, so the values run from 100 to 1099: 100, 103,
  // 106 and so on, with 102 at index 334. Neighbours always differ, so swapped or shifted pixels
  // show up when a file is read back.
  for (std::size_t i = 0; i < f.values.size(); ++i) f.values[i] = static_cast<int32_t>(100 + i * 3 % 1000);
  f.exposure = 0.5;
  f.temperature = -40;
  f.dateObs = "2024-01-02T03:04:05.678";
  f.detectorWidth = 1024;
  f.detectorHeight = 256;
  f.readMode = spectral ? "fvb" : "image";
  // The two binnings differ, as do the two detector sizes above, so that a writer mixing up the
  // axes is caught.
  f.hbin = 2;
  f.vbin = 4;
  f.accumulations = 3;
  return f;
}

// Gives each test a directory of its own. Entries lists what is in it, which is how the tests find
// temporary files left behind.
class TempDir : public ::testing::Test {
 protected:
  std::vector<std::string> Entries() const { return tmp.Entries(); }
  test::TempDir tmp{"ccdlink-writers"};
  // Copied from tmp, so it must be declared after it: members are initialised in the order of
  // their declaration.
  std::string dir = tmp.path;
};

using ToolsWriters = TempDir;

TEST(ToolsFormats, ByExtension) {
  EXPECT_EQ(FormatOf("a.fits"), FileFormat::Fits);
  // Only the end of the file name counts, in any case: the dot in dir.x is passed over, and
  // dir.fits/a further down has no format at all.
  EXPECT_EQ(FormatOf("dir.x/a.FIT"), FileFormat::Fits);
  EXPECT_EQ(FormatOf("a.Png"), FileFormat::Png);
  EXPECT_EQ(FormatOf("a.csv"), FileFormat::Csv);
  EXPECT_EQ(FormatOf("a.jpg"), std::nullopt);
  EXPECT_EQ(FormatOf("dir.fits/a"), std::nullopt);
}

TEST(ToolsStretch, PercentilesIgnoreOutliers) {
  std::vector<int32_t> v(1000);
  std::iota(v.begin(), v.end(), 0);
  v[0] = -1000000;
  v[999] = 1000000;
  // Of 1000 values about five are cut at each end, giving limits near 5 and 994. The plain minimum
  // and maximum would be the two planted extremes of a million.
  const auto [lo, hi] = StretchLimits(v);
  EXPECT_NEAR(lo, 5, 1);
  EXPECT_NEAR(hi, 994, 1);
  const auto flat = StretchLimits(std::vector<int32_t>(10, 7));
  EXPECT_EQ(flat.first, 7);
  // A flat picture still gets an upper limit above the lower one, so scaling by their difference
  // does not divide by zero.
  EXPECT_GT(flat.second, flat.first);
}

TEST_F(ToolsWriters, FitsImageHasDimensionsKeywordsAndValues) {
  const Frame f = MakeFrame(64, 16, false);
  const std::string path = dir + "/image.fits";
  WriteFileAtomically(path, EncodeFits(f));
  fitsfile* fp = nullptr;
  // The CFITSIO calls share this status and do nothing once it is set, so a failure in any of them
  // is still there at the single check after the file is closed.
  int status = 0;
  ASSERT_EQ(fits_open_file(&fp, path.c_str(), READONLY, &status), 0);
  int naxis = 0;
  long naxes[2] = {};
  fits_get_img_dim(fp, &naxis, &status);
  fits_get_img_size(fp, 2, naxes, &status);
  EXPECT_EQ(naxis, 2);
  // FITS puts the fastest-changing axis first, so the width comes before the height.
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
  // The 1 is the first pixel, as CFITSIO counts from one.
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
  // The temperature is optional. Without one the keyword must be left out, since a zero would look
  // like a real reading.
  f.temperature.reset();
  const auto bytes = EncodeFits(f);
  // FITS files are made of blocks of 2880 bytes, so header and data both have to be padded.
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
  // This read is meant to fail, so it has its own status and does not disturb the one shared by
  // the other calls.
  int missing = 0;
  fits_read_key(fp, TDOUBLE, "CCD-TEMP", &t, nullptr, &missing);
  fits_close_file(fp, &status);
  EXPECT_EQ(naxis, 1);
  EXPECT_EQ(n, 300);
  EXPECT_EQ(missing, KEY_NO_EXIST);
}

// The defaults mark failure: a picture whose header cannot be read keeps size 0 and type -1, and
// one whose pixels cannot be decoded has no rows.
struct PngInfo {
  png_uint_32 width = 0, height = 0;
  int colourType = -1;
  std::vector<uint8_t> rows;
};

PngInfo ReadPng(const std::vector<uint8_t>& bytes) {
  PngInfo info;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return info;
  info.width = image.width;
  info.height = image.height;
  // Must come before the format is changed, since from then on image.format says what is asked for
  // and no longer what the file holds.
  info.colourType = (image.format & PNG_FORMAT_FLAG_COLOR) ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  // Has libpng convert any picture to one grey byte per pixel. PNG_IMAGE_SIZE depends on this, so
  // 40 by 30 gives 1200 bytes.
  image.format = PNG_FORMAT_GRAY;
  info.rows.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, info.rows.data(), 0, nullptr)) info.rows.clear();
  return info;
}

TEST(ToolsPng, ImageIsGreyscaleOfTheImageSizeFirstRowAtTheBottom) {
  Frame f = MakeFrame(40, 30, false);
  std::fill(f.values.begin(), f.values.end(), 10);
  // A whole row is 40 of 1200 values, over 3 percent and so far more than the share StretchLimits
  // cuts as outliers in the test above.
  std::fill(f.values.begin(), f.values.begin() + 40, 5000);  // first row bright
  const auto png = ReadPng(EncodePng(f));
  ASSERT_EQ(png.width, 40u);
  ASSERT_EQ(png.height, 30u);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_GRAY);
  ASSERT_EQ(png.rows.size(), 1200u);
  // PNG stores the top row first, so index 1160 begins the last of the 30 rows. The frame's first
  // row belongs there and comes out white; the top left pixel holds a 10 and is black.
  EXPECT_EQ(png.rows[29 * 40], 255);  // bottom row
  EXPECT_EQ(png.rows[0], 0);
}

TEST(ToolsPng, SpectrumIsAPlotWithAxes) {
  Frame f = MakeFrame(1024, 1, true);
  const auto png = ReadPng(EncodePng(f));
  // The plot has a fixed size, whatever the number of values: 1024 of them do not make it 1024
  // wide.
  EXPECT_EQ(png.width, 900u);
  EXPECT_EQ(png.height, 480u);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGB);
  ASSERT_FALSE(png.rows.empty());
  // The axes are black lines; the background is white.
  std::size_t dark = 0;
  for (auto v : png.rows) dark += v < 60;
  // More dark pixels than one line across the full width of 900 could supply.
  EXPECT_GT(dark, 900u);
  EXPECT_EQ(png.rows[5], 255);
}

TEST(ToolsCsv, SpectraAsColumnsImagesAsRows) {
  Frame s = MakeFrame(3, 1, true);
  s.values = {5, 6, 7};
  const auto sb = EncodeCsv(s);
  EXPECT_EQ(std::string(sb.begin(), sb.end()), "pixel,value\n0,5\n1,6\n2,7\n");
  Frame t = MakeFrame(2, 2, true);
  t.values = {1, 2, 3, 4};
  // The values are stored track after track, so the columns gather them across: pixel 0 has 1 from
  // the first track and 3 from the second. Pixels count from 0 and tracks from 1.
  const auto tb = EncodeCsv(t);
  EXPECT_EQ(std::string(tb.begin(), tb.end()), "pixel,track1,track2\n0,1,3\n1,2,4\n");
  Frame i = MakeFrame(2, 2, false);
  i.values = {1, -2, 3, 4};
  // An image has no header line, and its first row is written first, unlike in the PNG where it is
  // at the bottom.
  const auto ib = EncodeCsv(i);
  EXPECT_EQ(std::string(ib.begin(), ib.end()), "1,-2\n3,4\n");
}

TEST_F(ToolsWriters, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  const std::string path = dir + "/out.csv";
  WriteFileAtomically(path, {'o', 'l', 'd'});
  WriteFileAtomically(path, {'n', 'e', 'w', '!'});
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "new!");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.csv"});
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A temporary file made with mkstemp can be read by its owner alone, and a rename keeps the
  // mode. The finished file has to be readable by the group too.
  EXPECT_NE(st.st_mode & S_IRGRP, 0u) << "not only for its owner";
}

TEST_F(ToolsWriters, AtomicWriteFailureLeavesNothing) {
  // Here the directory itself is absent, so not even a temporary file can be created beside the
  // target.
  EXPECT_THROW(WriteFileAtomically(dir + "/missing/out.fits", {1, 2, 3}), std::runtime_error);
  // A directory in the way of the rename: the temporary file must go again.
  ASSERT_EQ(mkdir((dir + "/taken").c_str(), 0755), 0);
  EXPECT_THROW(WriteFileAtomically(dir + "/taken", {1, 2, 3}), std::runtime_error);
  // Only the directory made above is left, so the temporary file was removed after the failed
  // write.
  EXPECT_EQ(Entries(), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace ccdlink::tools
