#include "errors/Errors.h"

#include <initializer_list>

#include "ccdlink/ReturnCodes.h"
#include "protocol/Frame.h"

namespace ccdlink {
namespace {

struct ParamText {
  int32_t code;
  std::initializer_list<int16_t> commands;
  const char* text;
};

// Texts of the parameter codes by context command; every other command gets the code's own text.
const ParamText kParamTexts[] = {
    {20066, {mGETACQUIREDDATA}, "Invalid data array pointer."},
    {20066,
     {mGETHORIZONTALSPEED, mGETNUMBERHORIZONTALSPEEDS, mGETNUMBERVERTICALSPEEDS, mGETVERTICALSPEED, mSETHORIZONTALSPEED,
      mSETVERTICALSPEED},
     "Invalid speed index."},
    {20066, {mINAUXPORT, mOUTAUXPORT}, "Invalid Aux port number."},
    {20066, {mSETACCUMULATIONCYCLETIME}, "Invalid accumulation cycle time."},
    {20066, {mSETACQUISITIONMODE}, "Invalid acquisition mode."},
    {20066, {mSETEXPOSURETIME}, "Invalid exposure time."},
    {20066, {mSETKINETICCYCLETIME}, "Invalid kinetic cycle time."},
    {20066, {mSETFULLIMAGE, mSETIMAGE}, "Invalid horizontal binning."},
    {20066, {mSETCOMPLEXIMAGE, mSETMULTITRACK, mSETRANDOMTRACK}, "Invalid number of tracks."},
    {20066, {mSETNUMBERACCUMULATIONS}, "Invalid number of accumulations."},
    {20066, {mSETNUMBERKINETICS}, "Invalid number of kinetics."},
    {20066, {mSETREADMODE}, "Invalid read mode."},
    {20066, {mSETSHUTTER}, "Invalid shutter type."},
    {20066, {mSETSINGLETRACK}, "Invalid track center row."},
    {20066, {mSETTEMPERATURE}, "Invalid temperature."},
    {20066, {mSETTRIGGERMODE}, "Invalid trigger mode."},
    {20067, {mGETACQUIREDDATA}, "Data array too small."},
    {20067, {mI2CBURSTWRITE}, "Invalid number of I2C bytes."},
    {20067, {mSETCOMPLEXIMAGE}, "Invalid image sub-area."},
    {20067, {mSETFULLIMAGE, mSETIMAGE}, "Invalid vertical binning."},
    {20067, {mSETMULTITRACK, mSETSINGLETRACK}, "Invalid track height."},
    {20067, {mSETRANDOMTRACK}, "Invalid track position."},
    {20067, {mSETSHUTTER}, "Invalid shutter mode."},
    {20068, {mSETIMAGE}, "Invalid horizontal start pixel."},
    {20068, {mSETMULTITRACK}, "Invalid offset."},
    {20068, {mSETSHUTTER}, "Invalid shutter closing time."},
    {20069, {mSETIMAGE}, "Invalid horizontal end pixel."},
    {20069, {mSETSHUTTER}, "Invalid shutter opening time."},
    {20076, {mSETIMAGE}, "Invalid vertical start pixel."},
    {20077, {mSETIMAGE}, "Invalid vertical end pixel."},
};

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
    for (const auto& row : kParamTexts) {
      if (row.code != code || row.commands.size() == 0) continue;
      for (int16_t c : row.commands)
        if (c == command) return row.text;
    }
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

int32_t DescribeError(const int32_t& code, int16_t contextCommand, std::string& description) {
  const int32_t number = ErrorNumber(code);
  description = ReturnCodeText(code, contextCommand);
  return number;
}

}  // namespace ccdlink
