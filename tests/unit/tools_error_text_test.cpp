// Raised errors and return codes as the programs print them.

#include <gtest/gtest.h>

#include "ErrorText.h"
#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {
namespace {

TEST(ToolsErrorText, ErrorsInOneLine) {
  EXPECT_EQ(FormatError(LinkError(static_cast<int32_t>(0x80044E42u), "The cooler is turned off.")),
            "error 20034 (0x80044E42): The cooler is turned off.");
  EXPECT_EQ(FormatError(LinkError(48, "Error in loading DLL")), "error 48: Error in loading DLL");
  EXPECT_EQ(CodeText(ReturnCode::TemperatureStabilized), "Temperature is stabilized at set point.");
  EXPECT_EQ(CodeText(ReturnCode::Idle), "The camera is idle.");
}

}  // namespace
}  // namespace ccdlink::tools
