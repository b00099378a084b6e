#pragma once
/// The return codes of the camera driver and of the link, with their names and texts.

#include <cstdint>
#include <optional>
#include <string>

#include "ccdlink/LinkError.h"

namespace ccdlink {

/// Every code with a text of its own: X(Name, number, text). The six parameter codes carry the
/// text that applies when the command does not choose another (see ReturnCodeText).
#define CCDLINK_RETURN_CODES(X)                                                     \
  X(Success, 20002, "Command was successful!")                                      \
  X(DriverNotInstalled, 20003, "Camera device driver not installed.")               \
  X(ScanError, 20004, "Scan error encountered.")                                    \
  X(ChecksumError, 20005, "Checksum error encountered.")                            \
  X(FileLoadError, 20006, "Unable to load file.")                                   \
  X(UnknownFunction, 20007, "Unknown function encountered.")                        \
  X(DriverInitError, 20008, "Error initializing camera device driver.")             \
  X(AddressingError, 20009, "Addressing error encountered.")                        \
  X(NoMemory, 20010, "Unable to allocate memory.")                                  \
  X(FreeMemoryError, 20011, "Unable to unallocate memory")                          \
  X(BoardTestError, 20012, "Boardtest error.")                                      \
  X(InterfaceCardError, 20013, "Unable to communicate with camera interface card.") \
  X(UpFifoError, 20014, "Up-fifo error.")                                           \
  X(PatternError, 20015, "Pattern error.")                                          \
  X(AcquisitionErrors, 20017, "Acquisition errors.")                                \
  X(DataRateError, 20018, "Unable to read data at the required rate.")              \
  X(DownFifoFull, 20019, "Down-fifo full.")                                         \
  X(UnknownInstruction, 20020, "Unknown processor instruction.")                    \
  X(IllegalOpCode, 20021, "Illegal op-code.")                                       \
  X(KineticTimeNotMet, 20022, "Unable to meet Kinetic cycle time.")                 \
  X(AccumulateTimeNotMet, 20023, "Unable to meet Accumulate cycle time.")           \
  X(TemperatureCodes, 20033, "Temperature codes.")                                  \
  X(CoolerOff, 20034, "The cooler is turned off.")                                  \
  X(TemperatureNotStabilized, 20035, "Temperature is not stabilized at set point.") \
  X(TemperatureStabilized, 20036, "Temperature is stabilized at set point.")        \
  X(TemperatureNotReached, 20037, "Temperature has not reached set point.")         \
  X(TemperatureOutOfRange, 20038, "Temperature out of range.")                      \
  X(TemperatureNotSupported, 20039, "Temperature not supported.")                   \
  X(TemperatureDrift, 20040, "Temperature drift.")                                  \
  X(GeneralErrors, 20049, "General errors.")                                        \
  X(InvalidAux, 20050, "Invalid aux.")                                              \
  X(CofNotLoaded, 20051, "?.cof file not loaded.")                                  \
  X(RbfReadError, 20053, "Unable to read ?.rbf file.")                              \
  X(DriverErrors, 20065, "Driver errors.")                                          \
  X(Parameter1Invalid, 20066, "First calling parameter invalid.")                   \
  X(Parameter2Invalid, 20067, "Second calling parameter invalid.")                  \
  X(Parameter3Invalid, 20068, "Third calling parameter invalid.")                   \
  X(Parameter4Invalid, 20069, "Fourth calling parameter invalid.")                  \
  X(DetectorFileError, 20070, "Unable to read Detector.ini file.")                  \
  X(CofReadError, 20071, "Unable to read ?.cof file.")                              \
  X(Acquiring, 20072, "An acquisition is in progress.")                             \
  X(Idle, 20073, "The camera is idle.")                                             \
  X(TemperatureCycle, 20074, "Executing temperature cycle.")                        \
  X(NotInitialized, 20075, "Camera was not initialized.")                           \
  X(Parameter5Invalid, 20076, "Fifth calling parameter invalid.")                   \
  X(Parameter6Invalid, 20077, "Sixth calling parameter invalid.")                   \
  X(I2CDeviceNotFound, 20081, "I2C device not found.")                              \
  X(I2CTimeout, 20082, "I2C device timed out.")                                     \
  X(ConnectTimeout, 20201, "Attempt to connect to Raman analyzer timed out.")       \
  X(NoResponse, 20202, "No response from Raman analyzer.")                          \
  X(BadResponse, 20203, "Bad response from Raman analyzer.")                        \
  X(ConnectionOpen, 20204, "A data connection is currently open.")                  \
  X(DataAccessError, 20205, "A data access error has occurred.")

/// The codes by name: ReturnCode::Idle is 20073. Codes travel and are compared as int32_t, as
/// the camera methods give them (GetStatus, GetTemperature's status), so the names are plain
/// 32-bit constants.
struct ReturnCode {
#define CCDLINK_RETURN_CODE_CONSTANT(Name, number, text) static constexpr int32_t Name = number;
  CCDLINK_RETURN_CODES(CCDLINK_RETURN_CODE_CONSTANT)
#undef CCDLINK_RETURN_CODE_CONSTANT
};

/// The text of every code that has none of its own.
inline constexpr const char* kUnknownErrorText = "Unknown Error Number";

/// The name of a code ("Idle" for 20073); empty for a code the table does not hold.
std::string ReturnCodeName(int32_t code);

/// The text of a code, as a raised error describes it. The six parameter codes (20066 to 20069,
/// 20076, 20077) name the parameter of the given command (a command code of the wire, the
/// request the code answers); any other command, or 0, gives their general text.
std::string ReturnCodeText(int32_t code, int16_t command = 0);

/// The number under which a code is raised: code + 0x80040000. A code below -262144 has none:
/// the overflow error (6) is raised instead.
int32_t ErrorNumber(int32_t code);

/// The error raised for a code: its number and its text (by the command, as ReturnCodeText).
LinkError CodedError(int32_t code, int16_t command = 0);

}  // namespace ccdlink
