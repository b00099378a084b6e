// CSV text of frames: spectra as columns, images as rows.

#include <gtest/gtest.h>

#include <string>

#include "CsvWriter.h"
#include "support/SampleFrame.h"

namespace ccdlink::tools {
namespace {

using test::MakeFrame;

std::string Csv(const Frame& f) {
  return test::Written([&](std::FILE* out) { WriteCsv(f, out, Cancellation{}); });
}

// Pixels count from 1, as in FITS and on the page.
TEST(ToolsCsv, SpectraAsColumnsImagesAsRows) {
  Frame s = MakeFrame(3, 1, true);
  s.values = {5, 6, 7};
  EXPECT_EQ(Csv(s), "pixel,value\n1,5\n2,6\n3,7\n");
  Frame t = MakeFrame(2, 2, true);
  t.values = {1, 2, 3, 4};
  EXPECT_EQ(Csv(t), "pixel,track1,track2\n1,1,3\n2,2,4\n");
  Frame i = MakeFrame(2, 2, false);
  i.values = {1, -2, 3, INT32_MIN};
  EXPECT_EQ(Csv(i), "1,-2\n3,-2147483648\n");
}

// A series: a column per frame (and track) for spectra, the frames' rows after an empty line
// each for images.
TEST(ToolsCsv, SeriesOfSpectraAsColumnsOfImagesAsBlocks) {
  Frame s = MakeFrame(2, 1, true);
  s.frames = 3;
  s.values = PixelBuffer{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Csv(s), "pixel,frame1,frame2,frame3\n1,1,3,5\n2,2,4,6\n");
  Frame t = MakeFrame(1, 2, true);
  t.frames = 2;
  t.values = PixelBuffer{1, 2, 3, 4};
  EXPECT_EQ(Csv(t), "pixel,frame1-track1,frame1-track2,frame2-track1,frame2-track2\n1,1,2,3,4\n");
  Frame i = MakeFrame(2, 1, false);
  i.frames = 2;
  i.values = PixelBuffer{1, 2, 3, 4};
  EXPECT_EQ(Csv(i), "1,2\n\n3,4\n");
}

TEST(ToolsCsv, LargeImagesAreWrittenWhole) {
  // More than one piece of text: every row and value arrives.
  const Frame f = MakeFrame(1000, 300, false);
  const std::string text = Csv(f);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 300 * 999);
  EXPECT_EQ(text.substr(text.size() - 5), std::to_string(f.values[f.values.size() - 1]) + "\n");
}

}  // namespace
}  // namespace ccdlink::tools
