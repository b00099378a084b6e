#pragma once
// The runners of the camera methods with an array, by the shape of their parameters: a count and
// an integer list (SetComplexImage, SetRandomTrack), and an I2C address, count and byte array,
// read back (I2CBurstRead) or sent (I2CBurstWrite). Each runs its command in the object's role;
// the command's row gives its Log text and the array values per unit of the count.

#include <cstdint>

#include "ccdlink/BoundedArray.h"
#include "ccdlink/CameraDriver.h"
#include "commands/CommandContext.h"

namespace ccdlink::commands {

using ListCall = int32_t (CameraDriver::*)(int32_t, int32_t*);
using I2CCall = int32_t (CameraDriver::*)(uint8_t, int32_t, uint8_t*);

void RunList(CommandContext& d, int16_t code, ListCall call, int32_t& lngCount, BoundedArray<int32_t>& lngList);
void RunI2CRead(CommandContext& d, int16_t code, I2CCall call, uint8_t& bytAddress, int32_t& lngNumBytes,
                BoundedArray<uint8_t>& bytDataArray);
void RunI2CWrite(CommandContext& d, int16_t code, I2CCall call, uint8_t& bytAddress, int32_t& lngNumBytes,
                 BoundedArray<uint8_t>& bytDataArray);
/// Server side of a command 21 marked as a bulk request: the range it names from the image
/// store, in bulk frames (see kMarkBulkFrame).
void SendInBulk(CommandContext& s, int32_t& lngFirst, int32_t& lngCount, const BoundedArray<int32_t>& lngImage);

}  // namespace ccdlink::commands
