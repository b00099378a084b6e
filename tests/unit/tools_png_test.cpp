// PNG pictures of frames, read back with libpng: images in greyscale, spectra as plots.

#include <png.h>

#include <gtest/gtest.h>

#include <numeric>

#include "PngWriter.h"
#include "support/SampleFrame.h"

namespace ccdlink::tools {
namespace {

using test::MakeFrame;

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
  info.colourType = (image.format & PNG_FORMAT_FLAG_COLOR) ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  image.format = PNG_FORMAT_GRAY;
  info.rows.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, info.rows.data(), 0, nullptr)) info.rows.clear();
  return info;
}

TEST(ToolsStretch, PercentilesIgnoreOutliers) {
  std::vector<int32_t> v(1000);
  std::iota(v.begin(), v.end(), 0);
  v[0] = -1000000;
  v[999] = 1000000;
  const auto [lo, hi] = StretchLimits(v);
  EXPECT_NEAR(lo, 5, 1);
  EXPECT_NEAR(hi, 994, 1);
  const auto flat = StretchLimits(std::vector<int32_t>(10, 7));
  EXPECT_EQ(flat.first, 7);
  EXPECT_GT(flat.second, flat.first);
}

TEST(ToolsPng, ImageIsGreyscaleOfTheImageSizeFirstRowAtTheBottom) {
  Frame f = MakeFrame(40, 30, false);
  std::fill(f.values.begin(), f.values.end(), 10);
  std::fill(f.values.begin(), f.values.begin() + 40, 5000);  // first row bright
  const auto png = ReadPng(EncodePng(f));
  ASSERT_EQ(png.width, 40u);
  ASSERT_EQ(png.height, 30u);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_GRAY);
  ASSERT_EQ(png.rows.size(), 1200u);
  EXPECT_EQ(png.rows[29 * 40], 255);  // bottom row
  EXPECT_EQ(png.rows[0], 0);
}

TEST(ToolsPng, SpectrumIsAPlotWithAxes) {
  Frame f = MakeFrame(1024, 1, true);
  const auto png = ReadPng(EncodePng(f));
  EXPECT_EQ(png.width, 900u);
  EXPECT_EQ(png.height, 480u);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGB);
  ASSERT_FALSE(png.rows.empty());
  // The axes are black lines; the background is white.
  std::size_t dark = 0;
  for (auto v : png.rows) dark += v < 60;
  EXPECT_GT(dark, 900u);
  EXPECT_EQ(png.rows[5], 255);
}

}  // namespace
}  // namespace ccdlink::tools
