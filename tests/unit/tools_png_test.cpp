// PNG pictures of frames, read back with libpng: images in greyscale at a readable size,
// spectra and tracks as plots with a title, axis labels and a legend.

#include <png.h>

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "PngWriter.h"
#include "support/SampleFrame.h"

namespace ccdlink::tools {
namespace {

using test::MakeFrame;

struct Picture {
  png_uint_32 width = 0, height = 0;
  bool colour = false;
  std::vector<uint8_t> rgb;  ///< 3 bytes a pixel, top row first
  std::array<uint8_t, 3> At(int x, int y) const {
    const auto* p = &rgb[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
  }
  // Pixels that are not white within a rectangle.
  int Ink(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(x, y) != std::array<uint8_t, 3>{255, 255, 255};
    return n;
  }
};

Picture Draw(const Frame& f) {
  const std::string bytes = test::Written([&](std::FILE* out) { WritePng(f, out, Cancellation{}); });
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return p;
  p.width = image.width;
  p.height = image.height;
  p.colour = image.format & PNG_FORMAT_FLAG_COLOR;
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) p.rgb.clear();
  return p;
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

TEST(ToolsPng, SmallImagesAreEnlargedByAWholeFactorFirstRowAtTheBottom) {
  struct Case {
    int32_t w, h;
    png_uint_32 width, height;
  };
  // A 3 x 3 binned 512 x 128 detector, a small frame, and sizes that stay as they are.
  for (const Case c :
       {Case{170, 42, 1020, 252}, Case{40, 30, 1000, 750}, Case{1024, 256, 1024, 256}, Case{2048, 8, 2048, 8}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    Frame f = MakeFrame(c.w, c.h, false);
    std::fill(f.values.begin(), f.values.end(), 10);
    std::fill(f.values.begin(), f.values.begin() + c.w, 5000);  // the first row bright
    f.values[static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h - 1) + 1] =
        5000;  // and one pixel of the last
    const Picture p = Draw(f);
    ASSERT_EQ(p.width, c.width);
    ASSERT_EQ(p.height, c.height);
    EXPECT_FALSE(p.colour);
    const int scale = static_cast<int>(c.width) / c.w;
    // The bright first row fills the bottom scale rows; no smoothing blurs the pixel above it.
    EXPECT_EQ(p.At(0, static_cast<int>(c.height) - 1)[0], 255);
    EXPECT_EQ(p.At(0, static_cast<int>(c.height) - scale)[0], 255);
    if (c.h > 2) {
      EXPECT_EQ(p.At(0, static_cast<int>(c.height) - scale - 1)[0], 0);
    }
    EXPECT_EQ(p.At(scale, 0)[0], 255);
    EXPECT_EQ(p.At(2 * scale - 1, scale - 1)[0], 255);
    EXPECT_EQ(p.At(2 * scale, 0)[0], 0);
  }
}

TEST(ToolsPng, SpectrumPlotHasTitleAxisLabelsAndTicks) {
  const Picture p = Draw(MakeFrame(1024, 1, true));
  ASSERT_EQ(p.width, 960u);
  ASSERT_EQ(p.height, 540u);
  EXPECT_TRUE(p.colour);
  EXPECT_GT(p.Ink(0, 0, 960, 45), 500) << "a title line";
  EXPECT_GT(p.Ink(400, 505, 560, 540), 50) << "'pixel' below the axis";
  EXPECT_GT(p.Ink(0, 200, 70, 340), 50) << "'counts' beside the axis";
}

TEST(ToolsPng, TracksHaveADistinctColourEachAndALegend) {
  // Each track flat at its own level, so that every line shows.
  Frame f = MakeFrame(200, 8, true);
  f.info.readMode = "random-track";
  for (int32_t t = 0; t < 8; ++t) {
    std::fill(f.values.begin() + t * 200, f.values.begin() + (t + 1) * 200, 100 * (t + 1));
    f.info.tracks.push_back({10 * t + 1, 10 * t + 5});
  }
  const Picture p = Draw(f);
  std::set<std::array<uint8_t, 3>> colours;
  for (int y = 60; y < 460; ++y) {
    for (int x = 130; x < 900; ++x) {
      const auto c = p.At(x, y);
      if (c[0] != c[1] || c[1] != c[2]) colours.insert(c);
    }
  }
  EXPECT_EQ(colours.size(), 8u);
  // The legend's box holds a line of each colour and a name.
  std::set<std::array<uint8_t, 3>> legend;
  for (int y = 60; y < 300; ++y) {
    for (int x = 500; x < 936; ++x) {
      const auto c = p.At(x, y);
      if (c[0] != c[1] || c[1] != c[2]) legend.insert(c);
    }
  }
  EXPECT_EQ(legend.size(), 8u);
}

TEST(ToolsPng, CancellationStopsTheWriting) {
  Cancellation cancel;
  cancel.Request();
  const Frame f = MakeFrame(64, 64, false);
  EXPECT_THROW(test::Written([&](std::FILE* out) { WritePng(f, out, cancel); }), Interrupted);
}

}  // namespace
}  // namespace ccdlink::tools
