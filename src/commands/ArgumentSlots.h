#pragma once
// The argument slots through which the server loop hands a request's arguments to a camera
// method, and the command-line tool its parsed arguments.

#include <cstdint>
#include <string>

#include "ccdlink/BoundedArray.h"

namespace ccdlink::commands {

/// They keep their values from one request to the next: the image store mlngArgDataArray holds
/// the acquired data between a command 4 and the pieces (command 21) that fetch it.
struct ArgumentSlots {
  uint8_t mbytArgAddress = 0;  ///< I2C device address
  int32_t mlngArg1 = 0;
  int32_t mlngArg2 = 0;
  int32_t mlngArg3 = 0;
  int32_t mlngArg4 = 0;
  int32_t mlngArg5 = 0;
  int32_t mlngArg6 = 0;
  float msngArg1 = 0;
  float msngArg2 = 0;
  float msngArg3 = 0;
  std::string mstrArgDirectory;
  BoundedArray<uint8_t> mbytArgDataArray;   ///< I2C data
  BoundedArray<int32_t> mlngArgDataArray;   ///< the image store
  BoundedArray<int32_t> mlngArgTrackArray;  ///< track list
  BoundedArray<int32_t> mlngArgImageArray;  ///< image list

  /// The n-th integer slot (1 to 6) and the n-th real slot (1 to 3).
  int32_t& Long(int n) {
    int32_t* slots[] = {&mlngArg1, &mlngArg2, &mlngArg3, &mlngArg4, &mlngArg5, &mlngArg6};
    return *slots[n - 1];
  }
  float& Single(int n) {
    float* slots[] = {&msngArg1, &msngArg2, &msngArg3};
    return *slots[n - 1];
  }
};

}  // namespace ccdlink::commands
