// The acquisition's plan: data sizes by read mode and binning, and read-mode names.

#include <gtest/gtest.h>

#include "Options.h"
#include "Acquisition.h"

namespace ccdlink::tools {
namespace {

struct ShapeCase {
  ReadMode mode;
  int32_t hbin, vbin, tracks;
  int32_t columns, rows;
};

TEST(ToolsAcquisition, DataShapeByReadModeAndBinning) {
  // A 1024 x 256 detector.
  const ShapeCase cases[] = {
      {ReadMode::Fvb, 1, 1, 2, 1024, 1},         {ReadMode::Fvb, 2, 8, 2, 1024, 1},
      {ReadMode::SingleTrack, 4, 1, 2, 1024, 1}, {ReadMode::MultiTrack, 1, 1, 5, 1024, 5},
      {ReadMode::MultiTrack, 2, 1, 3, 1024, 3},  {ReadMode::Image, 1, 1, 2, 1024, 256},
      {ReadMode::Image, 2, 4, 2, 512, 64},       {ReadMode::Image, 3, 3, 2, 341, 85},
      {ReadMode::Image, 2048, 1, 2, 0, 256},
  };
  for (const auto& c : cases) {
    AcquireSettings s;
    s.mode = c.mode;
    s.hbin = c.hbin;
    s.vbin = c.vbin;
    s.tracks = c.tracks;
    EXPECT_EQ(DataShape(s, 1024, 256), std::make_pair(c.columns, c.rows)) << ReadModeName(c.mode) << " " << c.hbin << "x" << c.vbin;
  }
}

TEST(ToolsAcquisition, ReadModesByNameAndNumber) {
  EXPECT_EQ(ParseReadMode("fvb"), ReadMode::Fvb);
  EXPECT_EQ(ParseReadMode("single-track"), ReadMode::SingleTrack);
  EXPECT_EQ(ParseReadMode("multi-track"), ReadMode::MultiTrack);
  EXPECT_EQ(ParseReadMode("image"), ReadMode::Image);
  EXPECT_THROW(ParseReadMode("random-track"), UsageError);
  EXPECT_THROW(ParseReadMode("FVB "), UsageError);
  // The driver's numbers.
  EXPECT_EQ(static_cast<int>(ReadMode::Fvb), 0);
  EXPECT_EQ(static_cast<int>(ReadMode::MultiTrack), 1);
  EXPECT_EQ(static_cast<int>(ReadMode::SingleTrack), 3);
  EXPECT_EQ(static_cast<int>(ReadMode::Image), 4);
}

}  // namespace
}  // namespace ccdlink::tools
