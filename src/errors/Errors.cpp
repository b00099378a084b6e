#include "errors/Errors.h"

#include <initializer_list>

#include "protocol/Frame.h"

namespace ccdlink {
namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// Every code with a text of its own. Codes not listed, and the parameter codes when no context
// row applies, fall back as below.
constexpr CodeText kCodeTexts[] = {
    {20002, "Command was successful!"},
    {20003, "Andor device driver not installed."},
    {20004, "Scan error encountered."},
    {20005, "Checksum error encountered."},
    {20006, "Unable to load file."},
    {20007, "Unknown function encountered."},
    {20008, "Error initializing Andor device driver."},
    {20009, "Addressing error encountered."},
    {20010, "Unable to allocate memory."},
    {20011, "Unable to unallocate memory"},
    {20012, "Boardtest error."},
    {20013, "Unable to communicate with Andor interface card."},
    {20014, "Up-fifo error."},
    {20015, "Pattern error."},
    {20017, "Acquisition errors."},
    {20018, "Unable to read data at the required rate."},
    {20019, "Down-fifo full."},
    {20020, "Unknown processor instruction."},
    {20021, "Illegal op-code."},
    {20022, "Unable to meet Kinetic cycle time."},
    {20023, "Unable to meet Accumulate cycle time."},
    {20033, "Temperature codes."},
    {20034, "The cooler is turned off."},
    {20035, "Temperature is not stabilized at set point."},
    {20036, "Temperature is stabilized at set point."},
    {20037, "Temperature has not reached set point."},
    {20038, "Temperature out of range."},
    {20039, "Temperature not supported."},
    {20040, "Temperature drift."},
    {20049, "General errors."},
    {20050, "Invalid aux."},
    {20051, "?.cof file not loaded."},
    {20053, "Unable to read ?.rbf file."},
    {20065, "Driver errors."},
    {20070, "Unable to read Detector.ini file."},
    {20071, "Unable to read ?.cof file."},
    {20072, "An acquisition is in progress."},
    {20073, "The camera is idle."},
    {20074, "Executing temperature cycle."},
    {20075, "Camera was not initialized."},
    {20081, "I2C device not found."},
    {20082, "I2C device timed out."},
    {20201, "Attempt to connect to Raman analyzer timed out."},
    {20202, "No response from Raman analyzer."},
    {20203, "Bad response from Raman analyzer."},
    {20204, "A data connection is currently open."},
    {20205, "A data access error has occurred."},
};

struct ParamText {
  int32_t code;
  std::initializer_list<int16_t> commands;  // empty: every command not listed for the code
  const char* text;
};

// Texts of the parameter codes by context command. The row with no commands closes each code.
const ParamText kParamTexts[] = {
    {20066, {mGETACQUIREDDATA}, "Invalid data array pointer."},
    {20066, {mGETHORIZONTALSPEED, mGETNUMBERHORIZONTALSPEEDS, mGETNUMBERVERTICALSPEEDS, mGETVERTICALSPEED, mSETHORIZONTALSPEED, mSETVERTICALSPEED}, "Invalid speed index."},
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
    {20066, {}, "First calling parameter invalid."},
    {20067, {mGETACQUIREDDATA}, "Data array too small."},
    {20067, {mI2CBURSTWRITE}, "Invalid number of I2C bytes."},
    {20067, {mSETCOMPLEXIMAGE}, "Invalid image sub-area."},
    {20067, {mSETFULLIMAGE, mSETIMAGE}, "Invalid vertical binning."},
    {20067, {mSETMULTITRACK, mSETSINGLETRACK}, "Invalid track height."},
    {20067, {mSETRANDOMTRACK}, "Invalid track position."},
    {20067, {mSETSHUTTER}, "Invalid shutter mode."},
    {20067, {}, "Second calling parameter invalid."},
    {20068, {mSETIMAGE}, "Invalid horizontal start pixel."},
    {20068, {mSETMULTITRACK}, "Invalid offset."},
    {20068, {mSETSHUTTER}, "Invalid shutter closing time."},
    {20068, {}, "Third calling parameter invalid."},
    {20069, {mSETIMAGE}, "Invalid horizontal end pixel."},
    {20069, {mSETSHUTTER}, "Invalid shutter opening time."},
    {20069, {}, "Fourth calling parameter invalid."},
    {20076, {mSETIMAGE}, "Invalid vertical start pixel."},
    {20076, {}, "Fifth calling parameter invalid."},
    {20077, {mSETIMAGE}, "Invalid vertical end pixel."},
    {20077, {}, "Sixth calling parameter invalid."},};

bool IsParameterCode(int32_t code) {
  return (code >= 20066 && code <= 20069) || code == 20076 || code == 20077;
}

}  // namespace

const char* ErrorText(int32_t code, int16_t contextCommand) {
  if (IsParameterCode(code)) {
    for (const auto& row : kParamTexts) {
      if (row.code != code) continue;
      if (row.commands.size() == 0) return row.text;
      for (int16_t c : row.commands)
        if (c == contextCommand) return row.text;
    }
  }
  for (const auto& row : kCodeTexts)
    if (row.code == code) return row.text;
  return kUnknownErrorText;
}

int32_t ErrorNumber(int32_t code) {
  int32_t number = 0;
  if (__builtin_add_overflow(code, kCodedErrorBase, &number)) throw LinkError::Overflow();
  return number;
}

int32_t DescribeError(const int32_t& code, int16_t contextCommand, std::string& description) {
  const int32_t number = ErrorNumber(code);
  description = ErrorText(code, contextCommand);
  return number;
}

LinkError CodedError(int32_t code, int16_t contextCommand) {
  std::string description;
  const int32_t number = DescribeError(code, contextCommand, description);
  return LinkError(number, description);
}

}  // namespace ccdlink
