// Command-line parsing of the tools: values, options and address allow-lists.

#include <gtest/gtest.h>

#include "AddressFilter.h"
#include "Options.h"

namespace ccdlink::tools {
namespace {

// Checks how the tools turn text into settings: whole and real numbers, ports, pairs, option lists
// and address ranges. Malformed text given to a parser has to raise UsageError, whereas a peer
// address that cannot be read is simply not allowed. An OptionSet is used in a fixed order: the
// options are declared, Parse takes the words, and the getters then read the result. Larger sets
// of inputs are tables of cases, traced by their text.
struct IntegerCase {
  const char* text;
  int64_t min, max;
  bool ok;
  int64_t value;
};

TEST(ToolsOptions, ParseIntegerAcceptsDecimalAndHexWithinRange) {
  // Where ok is false, value is not looked at. The twenty nines exceed INT64_MAX, which is also
  // the upper limit of that case, so the overflow must be caught in the conversion itself; a range
  // check on a clamped result would accept it.
  const IntegerCase cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"11", 0, 10, false, 0},
      {"-40", -100, 100, true, -40},
      {"+7", 0, 10, true, 7},
      {"0x10", 0, 255, true, 16},
      {"0xFF", 0, 255, true, 255},
      {"0x100", 0, 255, false, 0},
      {"", 0, 10, false, 0},
      {"1.5", 0, 10, false, 0},
      {"12abc", 0, 100, false, 0},
      {"-", 0, 10, false, 0},
      {"99999999999999999999", 0, INT64_MAX, false, 0},
      {"-2147483648", INT32_MIN, INT32_MAX, true, INT32_MIN},
      {"2147483648", INT32_MIN, INT32_MAX, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(ParseInteger(c.text, c.min, c.max, "n"), c.value);
    } else {
      EXPECT_THROW(ParseInteger(c.text, c.min, c.max, "n"), UsageError);
    }
  }
}

TEST(ToolsOptions, ParseRealPortAndPair) {
  EXPECT_DOUBLE_EQ(ParseReal("0.25", 0, 10, "s"), 0.25);
  EXPECT_DOUBLE_EQ(ParseReal("1e-3", 0, 10, "s"), 0.001);
  EXPECT_THROW(ParseReal("abc", 0, 10, "s"), UsageError);
  // Every ordered comparison with NaN is false, so a test for below min or above max alone would
  // let it through.
  EXPECT_THROW(ParseReal("nan", 0, 10, "s"), UsageError);
  EXPECT_THROW(ParseReal("-1", 0, 10, "s"), UsageError);
  EXPECT_EQ(ParsePort("65535"), 65535);
  EXPECT_THROW(ParsePort("65536"), UsageError);
  EXPECT_THROW(ParsePort("http"), UsageError);
  EXPECT_EQ(ParsePair("1024x256", "d"), std::make_pair(1024, 256));
  EXPECT_EQ(ParsePair("2X4", "d"), std::make_pair(2, 4));
  EXPECT_THROW(ParsePair("1024", "d"), UsageError);
  // As a pair this would be 0 by 4, as a hexadecimal number it has no second half; it is refused.
  EXPECT_THROW(ParsePair("0x4", "d"), UsageError);
  EXPECT_THROW(ParsePair("4x", "d"), UsageError);
}

TEST(ToolsOptions, OptionSetSplitsOptionsAndOperands) {
  OptionSet o;
  // The second argument of Value lets an option be given more than once. Without it a repeat is an
  // error, as the next test shows for exposure.
  o.Value("exposure").Value("out", true).Flag("json");
  // A value may follow its option as the next word or after an equals sign. -3 is kept as an
  // operand because it reads as a negative number, and after the bare -- even --x is one.
  o.Parse({"acquire", "--exposure", "0.5", "--out=a.fits", "-3", "--json", "--out", "b.png", "--", "--x"});
  EXPECT_EQ(o.Get("exposure", ""), "0.5");
  EXPECT_TRUE(o.Has("json"));
  EXPECT_FALSE(o.Has("nothing"));
  EXPECT_EQ(o.All("out"), (std::vector<std::string>{"a.fits", "b.png"}));
  EXPECT_EQ(o.Operands(), (std::vector<std::string>{"acquire", "-3", "--x"}));
}

TEST(ToolsOptions, OptionSetRefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {"--unknown"}, {"--exposure"}, {"--json=yes"}, {"--exposure", "1", "--exposure", "2"}, {"-x"},
  };
  for (const auto& args : bad) {
    // Each case gets a new OptionSet, so that options seen in one command line cannot count as
    // repeats in the next.
    OptionSet o;
    o.Value("exposure").Flag("json");
    // The message prints the first word, so a case added to the list needs at least one.
    EXPECT_THROW(o.Parse(args), UsageError) << args[0];
  }
}

TEST(ToolsOptions, StopAtOperandLeavesTheCommandLineOfTheCommand) {
  OptionSet o;
  o.Value("host").StopAtOperand();
  // Parsing ends at call, the first operand. That is why --json, which is not declared here,
  // raises no error, and why it stays in Rest with -40 for the command's own parser.
  o.Parse({"--host", "h", "call", "SetTemperature", "-40", "--json"});
  EXPECT_EQ(o.Get("host", ""), "h");
  EXPECT_EQ(o.Rest(), (std::vector<std::string>{"call", "SetTemperature", "-40", "--json"}));
}

struct AllowCase {
  const char* range;
  const char* peer;
  bool allowed;
};

TEST(ToolsAddressFilter, MatchesAddressesAndNetworks) {
  const AllowCase cases[] = {
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.1.2.3", "127.0.0.1", false},
      {"192.168.0.0/16", "192.168.77.1", true},
      {"192.168.0.0/16", "192.169.0.1", false},
      {"10.0.0.0/9", "10.127.255.255", true},
      {"10.0.0.0/9", "10.128.0.0", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"127.0.0.1", "not-an-address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.peer);
    EXPECT_EQ(AddressAllowed({ParseAddressRange(c.range)}, c.peer), c.allowed);
  }
  EXPECT_TRUE(AddressAllowed({ParseAddressRange("10.1.2.3"), ParseAddressRange("127.0.0.0/8")}, "127.0.0.5"));
  // An empty list admits nobody, so a caller that wants no restriction has to pass ranges that say
  // so.
  EXPECT_FALSE(AddressAllowed({}, "127.0.0.1"));
}

TEST(ToolsAddressFilter, RefusesWhatIsNotANumericRange) {
  // The short, octal and hexadecimal IPv4 forms that some parsers take name other addresses.
  for (const char* text : {"localhost", "10.1.2", "10.1.2.3/33", "::1/129", "10.1.2.3/", "10.1.2.3/x", "", "010.1.2.3",
                           "0x0a.1.2.3", "10.1.2.256", "10.258", "10.1.2.3."}) {
    // A prefix may not exceed the address length, 32 bits for IPv4 and 128 for IPv6, and a slash
    // needs a number after it. Host names are refused too, not looked up.
    EXPECT_THROW(ParseAddressRange(text), UsageError) << text;
  }
}

TEST(ToolsAddressFilter, WildcardAddresses) {
  EXPECT_TRUE(IsWildcardAddress(""));
  EXPECT_TRUE(IsWildcardAddress("0.0.0.0"));
  EXPECT_TRUE(IsWildcardAddress("::"));
  EXPECT_FALSE(IsWildcardAddress("127.0.0.1"));
  // The loopback address differs from the wildcard :: in its last bit only.
  EXPECT_FALSE(IsWildcardAddress("::1"));
}

}  // namespace
}  // namespace ccdlink::tools
