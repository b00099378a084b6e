// Every code's number and text. The expected texts are typed from the error table of the
// camera link's documentation, not taken from the code under test.

#include <gtest/gtest.h>

#include "errors/Errors.h"
#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

// One row of the text table: a code, the command it is looked up under, and the whole text
// expected back. The rows are filled by position, so the order of the fields is part of the
// table's layout; with code and context swapped, a row would still compile whenever the code fits
// in sixteen bits.
struct Expected {
  // The bare code, such as 20066, before 0x80040000 is added to make the error number.
  int32_t code;
  // It changes the expected text for 20066 to 20069, 20076 and 20077 only. For instance, 20067
  // gives "Data array too small." under command 4 but "Second calling parameter invalid." under
  // command 5. Every other code in the table is tried under command 12 alone.
  int16_t context;  // command code of the last request
  // Compared character by character, punctuation included: the text of 20011 has no full stop,
  // while that of 20010 has one. It must not be null, since it is compared with a std::string.
  const char* text;
};

// Plain codes (with an arbitrary context), then every parameter code under every command code.
const Expected kExpected[] = {
    {20002, 12, "Command was successful!"},
    {20003, 12, "Camera device driver not installed."},
    {20004, 12, "Scan error encountered."},
    {20005, 12, "Checksum error encountered."},
    {20006, 12, "Unable to load file."},
    {20007, 12, "Unknown function encountered."},
    {20008, 12, "Error initializing camera device driver."},
    {20009, 12, "Addressing error encountered."},
    {20010, 12, "Unable to allocate memory."},
    {20011, 12, "Unable to unallocate memory"},
    {20012, 12, "Boardtest error."},
    {20013, 12, "Unable to communicate with camera interface card."},
    {20014, 12, "Up-fifo error."},
    {20015, 12, "Pattern error."},
    {20017, 12, "Acquisition errors."},
    {20018, 12, "Unable to read data at the required rate."},
    {20019, 12, "Down-fifo full."},
    {20020, 12, "Unknown processor instruction."},
    {20021, 12, "Illegal op-code."},
    {20022, 12, "Unable to meet Kinetic cycle time."},
    {20023, 12, "Unable to meet Accumulate cycle time."},
    {20033, 12, "Temperature codes."},
    {20034, 12, "The cooler is turned off."},
    {20035, 12, "Temperature is not stabilized at set point."},
    {20036, 12, "Temperature is stabilized at set point."},
    {20037, 12, "Temperature has not reached set point."},
    {20038, 12, "Temperature out of range."},
    {20039, 12, "Temperature not supported."},
    {20040, 12, "Temperature drift."},
    {20049, 12, "General errors."},
    {20050, 12, "Invalid aux."},
    {20051, 12, "?.cof file not loaded."},
    {20053, 12, "Unable to read ?.rbf file."},
    {20065, 12, "Driver errors."},
    {20070, 12, "Unable to read Detector.ini file."},
    {20071, 12, "Unable to read ?.cof file."},
    {20072, 12, "An acquisition is in progress."},
    {20073, 12, "The camera is idle."},
    {20074, 12, "Executing temperature cycle."},
    {20075, 12, "Camera was not initialized."},
    {20081, 12, "I2C device not found."},
    {20082, 12, "I2C device timed out."},
    {20201, 12, "Attempt to connect to Raman analyzer timed out."},
    {20202, 12, "No response from Raman analyzer."},
    {20203, 12, "Bad response from Raman analyzer."},
    {20204, 12, "A data connection is currently open."},
    {20205, 12, "A data access error has occurred."},
    {20066, 0, "First calling parameter invalid."},
    {20066, 1, "First calling parameter invalid."},
    {20066, 2, "First calling parameter invalid."},
    {20066, 3, "First calling parameter invalid."},
    {20066, 4, "Invalid data array pointer."},
    {20066, 5, "First calling parameter invalid."},
    {20066, 6, "First calling parameter invalid."},
    {20066, 7, "First calling parameter invalid."},
    {20066, 8, "Invalid speed index."},
    {20066, 9, "Invalid speed index."},
    {20066, 10, "Invalid speed index."},
    {20066, 11, "First calling parameter invalid."},
    {20066, 12, "First calling parameter invalid."},
    {20066, 13, "First calling parameter invalid."},
    {20066, 14, "First calling parameter invalid."},
    {20066, 15, "Invalid speed index."},
    {20066, 16, "First calling parameter invalid."},
    {20066, 17, "First calling parameter invalid."},
    {20066, 18, "Invalid Aux port number."},
    {20066, 19, "First calling parameter invalid."},
    {20066, 20, "Invalid Aux port number."},
    {20066, 21, "First calling parameter invalid."},
    {20066, 22, "Invalid accumulation cycle time."},
    {20066, 23, "Invalid acquisition mode."},
    {20066, 24, "Invalid number of tracks."},
    {20066, 25, "Invalid exposure time."},
    {20066, 26, "Invalid horizontal binning."},
    {20066, 27, "Invalid speed index."},
    {20066, 28, "Invalid horizontal binning."},
    {20066, 29, "Invalid kinetic cycle time."},
    {20066, 30, "Invalid number of tracks."},
    {20066, 31, "Invalid number of accumulations."},
    {20066, 32, "Invalid number of kinetics."},
    {20066, 33, "Invalid number of tracks."},
    {20066, 34, "Invalid read mode."},
    {20066, 35, "Invalid shutter type."},
    {20066, 36, "Invalid track center row."},
    {20066, 37, "Invalid temperature."},
    {20066, 38, "Invalid trigger mode."},
    {20066, 39, "Invalid speed index."},
    {20066, 40, "First calling parameter invalid."},
    {20066, 41, "First calling parameter invalid."},
    {20066, 42, "First calling parameter invalid."},
    {20067, 0, "Second calling parameter invalid."},
    {20067, 1, "Second calling parameter invalid."},
    {20067, 2, "Second calling parameter invalid."},
    {20067, 3, "Second calling parameter invalid."},
    {20067, 4, "Data array too small."},
    {20067, 5, "Second calling parameter invalid."},
    {20067, 6, "Second calling parameter invalid."},
    {20067, 7, "Second calling parameter invalid."},
    {20067, 8, "Second calling parameter invalid."},
    {20067, 9, "Second calling parameter invalid."},
    {20067, 10, "Second calling parameter invalid."},
    {20067, 11, "Second calling parameter invalid."},
    {20067, 12, "Second calling parameter invalid."},
    {20067, 13, "Second calling parameter invalid."},
    {20067, 14, "Second calling parameter invalid."},
    {20067, 15, "Second calling parameter invalid."},
    {20067, 16, "Second calling parameter invalid."},
    {20067, 17, "Invalid number of I2C bytes."},
    {20067, 18, "Second calling parameter invalid."},
    {20067, 19, "Second calling parameter invalid."},
    {20067, 20, "Second calling parameter invalid."},
    {20067, 21, "Second calling parameter invalid."},
    {20067, 22, "Second calling parameter invalid."},
    {20067, 23, "Second calling parameter invalid."},
    {20067, 24, "Invalid image sub-area."},
    {20067, 25, "Second calling parameter invalid."},
    {20067, 26, "Invalid vertical binning."},
    {20067, 27, "Second calling parameter invalid."},
    {20067, 28, "Invalid vertical binning."},
    {20067, 29, "Second calling parameter invalid."},
    {20067, 30, "Invalid track height."},
    {20067, 31, "Second calling parameter invalid."},
    {20067, 32, "Second calling parameter invalid."},
    {20067, 33, "Invalid track position."},
    {20067, 34, "Second calling parameter invalid."},
    {20067, 35, "Invalid shutter mode."},
    {20067, 36, "Invalid track height."},
    {20067, 37, "Second calling parameter invalid."},
    {20067, 38, "Second calling parameter invalid."},
    {20067, 39, "Second calling parameter invalid."},
    {20067, 40, "Second calling parameter invalid."},
    {20067, 41, "Second calling parameter invalid."},
    {20067, 42, "Second calling parameter invalid."},
    {20068, 0, "Third calling parameter invalid."},
    {20068, 1, "Third calling parameter invalid."},
    {20068, 2, "Third calling parameter invalid."},
    {20068, 3, "Third calling parameter invalid."},
    {20068, 4, "Third calling parameter invalid."},
    {20068, 5, "Third calling parameter invalid."},
    {20068, 6, "Third calling parameter invalid."},
    {20068, 7, "Third calling parameter invalid."},
    {20068, 8, "Third calling parameter invalid."},
    {20068, 9, "Third calling parameter invalid."},
    {20068, 10, "Third calling parameter invalid."},
    {20068, 11, "Third calling parameter invalid."},
    {20068, 12, "Third calling parameter invalid."},
    {20068, 13, "Third calling parameter invalid."},
    {20068, 14, "Third calling parameter invalid."},
    {20068, 15, "Third calling parameter invalid."},
    {20068, 16, "Third calling parameter invalid."},
    {20068, 17, "Third calling parameter invalid."},
    {20068, 18, "Third calling parameter invalid."},
    {20068, 19, "Third calling parameter invalid."},
    {20068, 20, "Third calling parameter invalid."},
    {20068, 21, "Third calling parameter invalid."},
    {20068, 22, "Third calling parameter invalid."},
    {20068, 23, "Third calling parameter invalid."},
    {20068, 24, "Third calling parameter invalid."},
    {20068, 25, "Third calling parameter invalid."},
    {20068, 26, "Third calling parameter invalid."},
    {20068, 27, "Third calling parameter invalid."},
    {20068, 28, "Invalid horizontal start pixel."},
    {20068, 29, "Third calling parameter invalid."},
    {20068, 30, "Invalid offset."},
    {20068, 31, "Third calling parameter invalid."},
    {20068, 32, "Third calling parameter invalid."},
    {20068, 33, "Third calling parameter invalid."},
    {20068, 34, "Third calling parameter invalid."},
    {20068, 35, "Invalid shutter closing time."},
    {20068, 36, "Third calling parameter invalid."},
    {20068, 37, "Third calling parameter invalid."},
    {20068, 38, "Third calling parameter invalid."},
    {20068, 39, "Third calling parameter invalid."},
    {20068, 40, "Third calling parameter invalid."},
    {20068, 41, "Third calling parameter invalid."},
    {20068, 42, "Third calling parameter invalid."},
    {20069, 0, "Fourth calling parameter invalid."},
    {20069, 1, "Fourth calling parameter invalid."},
    {20069, 2, "Fourth calling parameter invalid."},
    {20069, 3, "Fourth calling parameter invalid."},
    {20069, 4, "Fourth calling parameter invalid."},
    {20069, 5, "Fourth calling parameter invalid."},
    {20069, 6, "Fourth calling parameter invalid."},
    {20069, 7, "Fourth calling parameter invalid."},
    {20069, 8, "Fourth calling parameter invalid."},
    {20069, 9, "Fourth calling parameter invalid."},
    {20069, 10, "Fourth calling parameter invalid."},
    {20069, 11, "Fourth calling parameter invalid."},
    {20069, 12, "Fourth calling parameter invalid."},
    {20069, 13, "Fourth calling parameter invalid."},
    {20069, 14, "Fourth calling parameter invalid."},
    {20069, 15, "Fourth calling parameter invalid."},
    {20069, 16, "Fourth calling parameter invalid."},
    {20069, 17, "Fourth calling parameter invalid."},
    {20069, 18, "Fourth calling parameter invalid."},
    {20069, 19, "Fourth calling parameter invalid."},
    {20069, 20, "Fourth calling parameter invalid."},
    {20069, 21, "Fourth calling parameter invalid."},
    {20069, 22, "Fourth calling parameter invalid."},
    {20069, 23, "Fourth calling parameter invalid."},
    {20069, 24, "Fourth calling parameter invalid."},
    {20069, 25, "Fourth calling parameter invalid."},
    {20069, 26, "Fourth calling parameter invalid."},
    {20069, 27, "Fourth calling parameter invalid."},
    {20069, 28, "Invalid horizontal end pixel."},
    {20069, 29, "Fourth calling parameter invalid."},
    {20069, 30, "Fourth calling parameter invalid."},
    {20069, 31, "Fourth calling parameter invalid."},
    {20069, 32, "Fourth calling parameter invalid."},
    {20069, 33, "Fourth calling parameter invalid."},
    {20069, 34, "Fourth calling parameter invalid."},
    {20069, 35, "Invalid shutter opening time."},
    {20069, 36, "Fourth calling parameter invalid."},
    {20069, 37, "Fourth calling parameter invalid."},
    {20069, 38, "Fourth calling parameter invalid."},
    {20069, 39, "Fourth calling parameter invalid."},
    {20069, 40, "Fourth calling parameter invalid."},
    {20069, 41, "Fourth calling parameter invalid."},
    {20069, 42, "Fourth calling parameter invalid."},
    {20076, 0, "Fifth calling parameter invalid."},
    {20076, 1, "Fifth calling parameter invalid."},
    {20076, 2, "Fifth calling parameter invalid."},
    {20076, 3, "Fifth calling parameter invalid."},
    {20076, 4, "Fifth calling parameter invalid."},
    {20076, 5, "Fifth calling parameter invalid."},
    {20076, 6, "Fifth calling parameter invalid."},
    {20076, 7, "Fifth calling parameter invalid."},
    {20076, 8, "Fifth calling parameter invalid."},
    {20076, 9, "Fifth calling parameter invalid."},
    {20076, 10, "Fifth calling parameter invalid."},
    {20076, 11, "Fifth calling parameter invalid."},
    {20076, 12, "Fifth calling parameter invalid."},
    {20076, 13, "Fifth calling parameter invalid."},
    {20076, 14, "Fifth calling parameter invalid."},
    {20076, 15, "Fifth calling parameter invalid."},
    {20076, 16, "Fifth calling parameter invalid."},
    {20076, 17, "Fifth calling parameter invalid."},
    {20076, 18, "Fifth calling parameter invalid."},
    {20076, 19, "Fifth calling parameter invalid."},
    {20076, 20, "Fifth calling parameter invalid."},
    {20076, 21, "Fifth calling parameter invalid."},
    {20076, 22, "Fifth calling parameter invalid."},
    {20076, 23, "Fifth calling parameter invalid."},
    {20076, 24, "Fifth calling parameter invalid."},
    {20076, 25, "Fifth calling parameter invalid."},
    {20076, 26, "Fifth calling parameter invalid."},
    {20076, 27, "Fifth calling parameter invalid."},
    {20076, 28, "Invalid vertical start pixel."},
    {20076, 29, "Fifth calling parameter invalid."},
    {20076, 30, "Fifth calling parameter invalid."},
    {20076, 31, "Fifth calling parameter invalid."},
    {20076, 32, "Fifth calling parameter invalid."},
    {20076, 33, "Fifth calling parameter invalid."},
    {20076, 34, "Fifth calling parameter invalid."},
    {20076, 35, "Fifth calling parameter invalid."},
    {20076, 36, "Fifth calling parameter invalid."},
    {20076, 37, "Fifth calling parameter invalid."},
    {20076, 38, "Fifth calling parameter invalid."},
    {20076, 39, "Fifth calling parameter invalid."},
    {20076, 40, "Fifth calling parameter invalid."},
    {20076, 41, "Fifth calling parameter invalid."},
    {20076, 42, "Fifth calling parameter invalid."},
    {20077, 0, "Sixth calling parameter invalid."},
    {20077, 1, "Sixth calling parameter invalid."},
    {20077, 2, "Sixth calling parameter invalid."},
    {20077, 3, "Sixth calling parameter invalid."},
    {20077, 4, "Sixth calling parameter invalid."},
    {20077, 5, "Sixth calling parameter invalid."},
    {20077, 6, "Sixth calling parameter invalid."},
    {20077, 7, "Sixth calling parameter invalid."},
    {20077, 8, "Sixth calling parameter invalid."},
    {20077, 9, "Sixth calling parameter invalid."},
    {20077, 10, "Sixth calling parameter invalid."},
    {20077, 11, "Sixth calling parameter invalid."},
    {20077, 12, "Sixth calling parameter invalid."},
    {20077, 13, "Sixth calling parameter invalid."},
    {20077, 14, "Sixth calling parameter invalid."},
    {20077, 15, "Sixth calling parameter invalid."},
    {20077, 16, "Sixth calling parameter invalid."},
    {20077, 17, "Sixth calling parameter invalid."},
    {20077, 18, "Sixth calling parameter invalid."},
    {20077, 19, "Sixth calling parameter invalid."},
    {20077, 20, "Sixth calling parameter invalid."},
    {20077, 21, "Sixth calling parameter invalid."},
    {20077, 22, "Sixth calling parameter invalid."},
    {20077, 23, "Sixth calling parameter invalid."},
    {20077, 24, "Sixth calling parameter invalid."},
    {20077, 25, "Sixth calling parameter invalid."},
    {20077, 26, "Sixth calling parameter invalid."},
    {20077, 27, "Sixth calling parameter invalid."},
    {20077, 28, "Invalid vertical end pixel."},
    {20077, 29, "Sixth calling parameter invalid."},
    {20077, 30, "Sixth calling parameter invalid."},
    {20077, 31, "Sixth calling parameter invalid."},
    {20077, 32, "Sixth calling parameter invalid."},
    {20077, 33, "Sixth calling parameter invalid."},
    {20077, 34, "Sixth calling parameter invalid."},
    {20077, 35, "Sixth calling parameter invalid."},
    {20077, 36, "Sixth calling parameter invalid."},
    {20077, 37, "Sixth calling parameter invalid."},
    {20077, 38, "Sixth calling parameter invalid."},
    {20077, 39, "Sixth calling parameter invalid."},
    {20077, 40, "Sixth calling parameter invalid."},
    {20077, 41, "Sixth calling parameter invalid."},
    {20077, 42, "Sixth calling parameter invalid."},
};

// Each row goes through DescribeError, which hands back two results at once: the text in its last
// argument and the error number as its return value. The checks are EXPECT and not ASSERT, so one
// wrong row doesn't hide the rows after it, and the failure message names the code and the command
// to look for in the table.
TEST(ErrorTexts, EveryCodeByItsContextCommand) {
  for (const auto& e : kExpected) {
    // Made afresh for each row, so a call that left the text unset would show up as an empty
    // string and not pass on the text of the row before. Neighbouring rows often expect the same
    // text, which would otherwise hide this.
    std::string description;
    const int32_t number = DescribeError(e.code, e.context, description);
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(description, e.text) << e.code << " after command " << e.context;
    // The sum is made in unsigned arithmetic because 0x80040000 is too large for int32_t; the cast
    // then reads the same 32 bits as a signed number. For 20002 that is 0x80044E22, or
    // -2147201502. The context has no part in it: 20066 has one number under all 43 commands of
    // the table.
    EXPECT_EQ(number, static_cast<int32_t>(0x80040000u + static_cast<uint32_t>(e.code))) << e.code;
  }
}

// The other half of the table test: codes without a row must give the fallback text, not a
// neighbour's text or an error. A code that is given a text later has to leave this list or the
// loops below, and get a row in kExpected.
TEST(ErrorTexts, GapsAndCodesOutsideTheTablesAreUnknown) {
  // Single codes: values far from the tables on both sides, the neighbours of the first and last
  // known codes (20001 and 20206), and the short gaps, such as 20016 between 20015 and 20017, or
  // 20078 to 20080 between 20077 and 20081. The lowest value here is -1, well above -262145, where
  // working out the number overflows.
  std::vector<int32_t> unknown = {0,     -1,    1,     20001, 20016, 20052, 20078,
                                  20079, 20080, 20083, 20200, 20206, 99999, INT32_MAX};
  // The longer gaps are tried whole. This one lies between the known codes 20023 and 20033, and
  // both its ends are included, so a table range that is one too wide at either side is caught.
  for (int32_t c = 20024; c <= 20032; ++c) unknown.push_back(c);
  // The gap between 20040 and 20049.
  for (int32_t c = 20041; c <= 20048; ++c) unknown.push_back(c);
  // The gap between 20053 and 20065.
  for (int32_t c = 20054; c <= 20064; ++c) unknown.push_back(c);
  // The widest gap is only sampled, at 20084, 20097 and so on up to 20188. The next step would
  // land on 20201, which is a known code, so the upper bound matters; raising it by one would make
  // the test fail. The gap's edges, 20083 and 20200, are in the list above.
  for (int32_t c = 20084; c <= 20200; c += 13) unknown.push_back(c);
  for (int32_t code : unknown) {
    std::string description;
    // The context is a command that has a parameter text of its own, as the last test here shows
    // for 20066, so the fallback is checked where a command's special texts could get in the way.
    // The returned number is not looked at; ErrorNumbers covers the formula.
    DescribeError(code, mSETSHUTTER, description);
    EXPECT_EQ(description, "Unknown Error Number") << code;
  }
}

// ErrorNumber adds 0x80040000 to a code and gives the result as a signed 32-bit value. The cases
// cover ordinary codes, zero, and the lowest code whose sum still fits.
TEST(ErrorNumbers, FormulaAndItsLimits) {
  struct Case {
    int32_t code;
    // Unsigned so that the numbers can be written in hexadecimal with the top bit set; in braces,
    // such a constant would not convert to int32_t without a narrowing error.
    uint32_t number;
  };
  // 20202 is 0x4EEA, so its number is 0x80044EEA. The last case is the limit: -262144 is -0x40000,
  // which takes 0x80040000 down to 0x80000000, the smallest int32_t.
  for (const Case& c : {Case{20202, 0x80044EEAu}, Case{20002, 0x80044E22u}, Case{20066, 0x80044E62u},
                        Case{20205, 0x80044EEDu}, Case{0, 0x80040000u}, Case{-262144, 0x80000000u}}) {
    EXPECT_EQ(ErrorNumber(c.code), static_cast<int32_t>(c.number)) << c.code;
  }
  // The same results typed as signed decimals, so that they don't rest on the cast used in the
  // loop: -2147483648 + 262144 + 20202 is -2147201302.
  EXPECT_EQ(ErrorNumber(20202), -2147201302);
  EXPECT_EQ(ErrorNumber(20002), -2147201502);
  EXPECT_EQ(ErrorNumber(-262144), INT32_MIN);
}

// One step below the limit of the test above: 0x80040000 read as signed is -2147221504, and taking
// 262145 from it gives -2147483649, which int32_t can't hold. The sum must not wrap round to a
// large positive number.
TEST(ErrorNumbers, CodeBelowTheRangeRaisesOverflowAndNoCodedError) {
  try {
    // The test throws nothing itself, so the error has to be raised inside this call, while the
    // number is being worked out. If the call merely returned, FAIL would end the test on the next
    // line.
    CodedError(-262145, mGETSTATUS);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    // A plain 6, without 0x80040000 added: the overflow is reported as an error of its own, not as
    // a coded one, which for 6 would have the number 0x80040006. The text is likewise not one from
    // the code table.
    EXPECT_EQ(e.Number(), 6);
    EXPECT_EQ(e.Description(), "Overflow");
  }
}

// RaiseCode is given only a code, so the command that selects the text must come from what
// BuildFrame left behind. The test raises the same code after two different requests and expects
// two different texts. Nothing is sent and no reply is needed: building the frame is enough to set
// the context.
TEST(ErrorTexts, ContextIsTheCommandOfTheLastRequestBuilt) {
  // Declared before the link so that it is destroyed after it, since the link is built from these
  // parts.
  StandIns parts;
  CcdLink link(parts.Parts());
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
  // This must come before RaiseCode, which would otherwise have no request of this test to take
  // its context from. The last argument, the data size, matches the length of the array.
  d.exchange.BuildFrame(mSETSHUTTER, 0, ByteArray(16), 16);
  try {
    // Expected to leave by throwing; the FAIL after it catches a normal return, which would
    // otherwise skip every check in the handler and let the test pass.
    d.commands.RaiseCode(20066);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    // 20066 is 0x4E62, so the number is 0x80040000 + 0x4E62. It depends on the code alone; the
    // command shows only in the text.
    EXPECT_EQ(e.Number(), static_cast<int32_t>(0x80044E62u));
    EXPECT_EQ(e.Description(), "Invalid shutter type.");
    // The standard what() has to carry the same text as Description(), for callers that catch only
    // std::exception. EXPECT_STREQ is needed because what() returns a char pointer, and EXPECT_EQ
    // would compare addresses.
    EXPECT_STREQ(e.what(), "Invalid shutter type.");
    // The bare code can be read back from the error, without taking 0x80040000 off the number.
    EXPECT_EQ(e.Code(), 20066);
  }
  // A second request on the same link replaces the context. Without this step, a context that was
  // set once and then kept would pass the checks above.
  d.exchange.BuildFrame(mSETRANDOMTRACK, 0, ByteArray(4), 4);
  try {
    // The same code as before, so the changed text can only come from the newer request.
    d.commands.RaiseCode(20066);
    FAIL() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Description(), "Invalid number of tracks.");
  }
}

}  // namespace
}  // namespace ccdlink::test
