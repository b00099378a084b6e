// CSV text of frames: spectra as columns, images as rows.

#include <gtest/gtest.h>

#include <string>

#include "CsvWriter.h"
#include "support/SampleFrame.h"

namespace ccdlink::tools {
namespace {

using test::MakeFrame;

TEST(ToolsCsv, SpectraAsColumnsImagesAsRows) {
  Frame s = MakeFrame(3, 1, true);
  s.values = {5, 6, 7};
  const auto sb = EncodeCsv(s);
  EXPECT_EQ(std::string(sb.begin(), sb.end()), "pixel,value\n0,5\n1,6\n2,7\n");
  Frame t = MakeFrame(2, 2, true);
  t.values = {1, 2, 3, 4};
  const auto tb = EncodeCsv(t);
  EXPECT_EQ(std::string(tb.begin(), tb.end()), "pixel,track1,track2\n0,1,3\n1,2,4\n");
  Frame i = MakeFrame(2, 2, false);
  i.values = {1, -2, 3, 4};
  const auto ib = EncodeCsv(i);
  EXPECT_EQ(std::string(ib.begin(), ib.end()), "1,-2\n3,4\n");
}

}  // namespace
}  // namespace ccdlink::tools
