#pragma once
// Payload sizes of every command, as the fuzz targets and the corpus generator need them:
// the fixed size N of a scalar command, or the fixed part of an array-bearing one.

#include <cstdint>

#include "protocol/Frame.h"

namespace ccdlink::fuzz {

struct CommandSize {
  int32_t fixed;  ///< payload bytes of the scalar fields
  int32_t unit;   ///< bytes per array element (0: no array part)
};

/// Indexed by command code; code 0 is unused.
inline constexpr CommandSize kCommandSizes[kLastCommand + 1] = {
    {0, 0},                                                        // 0: no command
    {0, 0},  {0, 0},  {0, 0},  {4, 0},  {12, 0}, {8, 0},  {24, 0}, // 1-7
    {8, 0},  {4, 0},  {4, 0},  {24, 0}, {4, 0},  {4, 0},  {8, 0},  // 8-14
    {8, 0},  {5, 1},  {5, 1},  {8, 0},  {0, 0},  {8, 0},  {8, 4},  // 15-21
    {4, 0},  {4, 0},  {4, 4},  {4, 0},  {8, 0},  {4, 0},  {24, 0}, // 22-28
    {4, 0},  {20, 0}, {4, 0},  {4, 0},  {4, 4},  {4, 0},  {16, 0}, // 29-35
    {8, 0},  {4, 0},  {4, 0},  {4, 0},  {0, 0},  {0, 0},           // 36-41
};

inline bool InTable(int code) { return code >= kFirstCommand && code <= kLastCommand; }

}  // namespace ccdlink::fuzz
