#pragma once
/// The camera driver's 40 functions, in one list: X(Name, (parameters), (arguments)).
///
/// Every function returns the driver's 32-bit code (ReturnCode::Success is 20002). Integers are
/// 32-bit signed and go by value; pointer arguments are written by the driver, or for the array
/// arguments point at the first element of a buffer sized by the caller for the count that goes
/// with it (SetMultiTrack reads and writes bottom and gap). Everything that stands for a driver
/// function (the driver interface, the library loader's entry types, the simulated camera's C
/// exports, forwarding drivers, test fakes) is made from this list.

#include <cstdint>

// clang-format off
#define CCDLINK_DRIVER_FUNCTIONS(X)                                                              \
  X(AbortAcquisition, (), ())                                                                    \
  X(CoolerOFF, (), ())                                                                           \
  X(CoolerON, (), ())                                                                            \
  X(GetAcquiredData, (int32_t* array, int32_t size), (array, size))                              \
  X(GetAcquisitionTimings, (float* exposure, float* accumulate, float* kinetic),                 \
    (exposure, accumulate, kinetic))                                                             \
  X(GetDetector, (int32_t* xpixels, int32_t* ypixels), (xpixels, ypixels))                       \
  X(GetHardwareVersion, (int32_t* PCB, int32_t* Flex, int32_t* dummy1, int32_t* dummy2,          \
                         int32_t* dummy3, int32_t* dummy4),                                      \
    (PCB, Flex, dummy1, dummy2, dummy3, dummy4))                                                 \
  X(GetHorizontalSpeed, (int32_t index, int32_t* speed), (index, speed))                         \
  X(GetNumberHorizontalSpeeds, (int32_t* number), (number))                                      \
  X(GetNumberVerticalSpeeds, (int32_t* number), (number))                                        \
  X(GetSoftwareVersion, (int32_t* eprom, int32_t* coffile, int32_t* vxdrev, int32_t* vxdver,     \
                         int32_t* dllrev, int32_t* dllver),                                      \
    (eprom, coffile, vxdrev, vxdver, dllrev, dllver))                                            \
  X(GetStatus, (int32_t* status), (status))                                                      \
  X(GetTemperature, (int32_t* temperature), (temperature))                                       \
  X(GetTemperatureRange, (int32_t* mintemp, int32_t* maxtemp), (mintemp, maxtemp))               \
  X(GetVerticalSpeed, (int32_t index, int32_t* speed), (index, speed))                           \
  X(I2CBurstRead, (uint8_t address, int32_t number, uint8_t* data), (address, number, data))     \
  X(I2CBurstWrite, (uint8_t address, int32_t number, uint8_t* data), (address, number, data))    \
  X(InAuxPort, (int32_t port, int32_t* state), (port, state))                                    \
  X(Initialize, (const char* dir), (dir))                                                        \
  X(OutAuxPort, (int32_t port, int32_t state), (port, state))                                    \
  X(SetAccumulationCycleTime, (float time), (time))                                              \
  X(SetAcquisitionMode, (int32_t mode), (mode))                                                  \
  X(SetComplexImage, (int32_t numAreas, int32_t* areas), (numAreas, areas))                      \
  X(SetExposureTime, (float time), (time))                                                       \
  X(SetFullImage, (int32_t hbin, int32_t vbin), (hbin, vbin))                                    \
  X(SetHorizontalSpeed, (int32_t index), (index))                                                \
  X(SetImage, (int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart,         \
               int32_t vend),                                                                    \
    (hbin, vbin, hstart, hend, vstart, vend))                                                    \
  X(SetKineticCycleTime, (float time), (time))                                                   \
  X(SetMultiTrack, (int32_t number, int32_t height, int32_t offset, int32_t* bottom,             \
                    int32_t* gap),                                                               \
    (number, height, offset, bottom, gap))                                                       \
  X(SetNumberAccumulations, (int32_t number), (number))                                          \
  X(SetNumberKinetics, (int32_t number), (number))                                               \
  X(SetRandomTracks, (int32_t numTracks, int32_t* areas), (numTracks, areas))                    \
  X(SetReadMode, (int32_t mode), (mode))                                                         \
  X(SetShutter, (int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime),          \
    (type, mode, closingtime, openingtime))                                                      \
  X(SetSingleTrack, (int32_t centre, int32_t height), (centre, height))                          \
  X(SetTemperature, (int32_t temperature), (temperature))                                        \
  X(SetTriggerMode, (int32_t mode), (mode))                                                      \
  X(SetVerticalSpeed, (int32_t index), (index))                                                  \
  X(ShutDown, (), ())                                                                            \
  X(StartAcquisition, (), ())
// clang-format on

/// The parenthesised list of an entry without its parentheses: CCDLINK_UNWRAP (a, b) is a, b.
#define CCDLINK_UNWRAP(...) __VA_ARGS__
