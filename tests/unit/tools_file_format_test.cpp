// The format of an output file by its extension.

#include <gtest/gtest.h>

#include "FileFormat.h"

namespace ccdlink::tools {
namespace {

TEST(ToolsFormats, ByExtension) {
  EXPECT_EQ(FormatOf("a.fits"), FileFormat::Fits);
  EXPECT_EQ(FormatOf("dir.x/a.FIT"), FileFormat::Fits);
  EXPECT_EQ(FormatOf("a.Png"), FileFormat::Png);
  EXPECT_EQ(FormatOf("a.csv"), FileFormat::Csv);
  EXPECT_EQ(FormatOf("a.jpg"), std::nullopt);
  EXPECT_EQ(FormatOf("dir.fits/a"), std::nullopt);
}

}  // namespace
}  // namespace ccdlink::tools
