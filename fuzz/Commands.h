#pragma once
// Payload sizes of every command for the fuzz targets and the corpus generator, from the
// command table: the fixed size N of a scalar command, or the fixed part of an array-bearing one
// and the bytes per element of its array part.

#include <array>
#include <cstdint>

#include "commands/CommandTable.h"

namespace ccdlink::fuzz {

struct CommandSize {
  int32_t fixed;  ///< payload bytes of the scalar fields
  int32_t unit;   ///< bytes per array element (0: no array part)
};

/// Indexed by command code; code 0 is unused.
inline constexpr std::array<CommandSize, kLastCommand + 1> kCommandSizes = [] {
  std::array<CommandSize, kLastCommand + 1> sizes{};
  for (int code = kFirstCommand; code <= kLastCommand; ++code) {
    const commands::CommandRow& row = commands::kCommands[static_cast<size_t>(code)];
    sizes[static_cast<size_t>(code)] = {row.FixedSize(), row.ElementSize()};
  }
  return sizes;
}();

inline bool InTable(int code) { return commands::FindCommand(code) != nullptr; }

}  // namespace ccdlink::fuzz
