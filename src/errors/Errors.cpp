/*
 * Turns a return code into the number and description an error carries. The number is the code
 * added to kCodedErrorBase; the description is looked up by code and, for the parameter codes, by
 * command first. CodedError gets both from DescribeError and packs them into a LinkError for its
 * caller to throw.
 */
#include "errors/Errors.h"

#include "ccdlink/ReturnCodes.h"
#include "protocol/Frame.h"

namespace ccdlink {
namespace {

struct ParamText {
  int32_t code;
  int16_t command;
  const char* text;
};

// Texts of the parameter codes by context command, from the command list; every other command
// gets the code's own text.
const ParamText kParamTexts[] = {
#include "errors/ParameterTexts.inc"
};

// 20070 to 20075 lie between the two groups and do not count here, so their text never depends on
// the command.
bool IsParameterCode(int32_t code) { return (code >= 20066 && code <= 20069) || code == 20076 || code == 20077; }

}  // namespace

std::string ReturnCodeName(int32_t code) {
  switch (code) {
#define CCDLINK_RETURN_CODE_NAME(Name, number, text) \
  case number: return #Name;
    CCDLINK_RETURN_CODES(CCDLINK_RETURN_CODE_NAME)
#undef CCDLINK_RETURN_CODE_NAME
  }
  return {};
}

std::string ReturnCodeText(int32_t code, int16_t command) {
  if (IsParameterCode(code)) {
    for (const auto& row : kParamTexts)
      if (row.code == code && row.command == command) return row.text;
  }
  switch (code) {
#define CCDLINK_RETURN_CODE_TEXT(Name, number, text) \
  case number: return text;
    CCDLINK_RETURN_CODES(CCDLINK_RETURN_CODE_TEXT)
#undef CCDLINK_RETURN_CODE_TEXT
  }
  return kUnknownErrorText;
}

int32_t ErrorNumber(int32_t code) {
  int32_t number = 0;
  if (__builtin_add_overflow(code, kCodedErrorBase, &number)) throw LinkError::Overflow();
  return number;
}

LinkError CodedError(int32_t code, int16_t command) {
  std::string description;
  const int32_t number = DescribeError(code, command, description);
  return LinkError(number, description);
}

// The number is formed first, so when the sum overflows the exception leaves description
// unchanged.
int32_t DescribeError(const int32_t& code, int16_t contextCommand, std::string& description) {
  const int32_t number = ErrorNumber(code);
  description = ReturnCodeText(code, contextCommand);
  return number;
}

}  // namespace ccdlink
