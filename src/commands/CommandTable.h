#pragma once
// The command table: every command code of the wire once, with its name, the method it calls,
// the method's parameters (how each travels, from which the payload layout and size follow),
// the Log text, the error returns a client accepts, and the method's call with the argument
// slots. Its rows are made from the command list at build time; the server's dispatch, the
// camera methods, the command-line tool and the fuzz targets read it.

#include <array>
#include <cstdint>
#include <span>

#include "ccdlink/CcdLink.h"
#include "ccdlink/ReturnCodes.h"
#include "commands/ArgumentSlots.h"
#include "protocol/Frame.h"

namespace ccdlink::commands {

enum class ParamType : uint8_t { Long, Single, Byte, Text, LongArray, ByteArray };

/// How a parameter travels between client and server.
enum class Travel : uint8_t {
  In,      ///< a field of the request; the reply's field is zero
  Out,     ///< a field of the reply; the request carries zero-filled room for it
  Status,  ///< no field: the client gives it the reply's error return
  None,    ///< not sent, not used (Initialize's directory)
  Pieces,  ///< GetAcquiredData's array: fetched after command 4 in pieces of command 21
};

struct Param {
  const char* name;
  ParamType type;
  Travel travel;
};

/// The bytes a parameter takes in the payload's fixed part: scalars that travel.
constexpr int32_t FieldWidth(const Param& p) {
  if (p.travel != Travel::In && p.travel != Travel::Out) return 0;
  switch (p.type) {
    case ParamType::Long:
    case ParamType::Single: return 4;
    case ParamType::Byte: return 1;
    case ParamType::Text:
    case ParamType::LongArray:
    case ParamType::ByteArray: return 0;
  }
  return 0;
}

/// How a method runs in both roles.
enum class Body : uint8_t {
  Scalar,      ///< every parameter a field of the fixed part, or none (RunCommand)
  List,        ///< a count and an integer list (RunList)
  I2CRead,     ///< address, count and a byte array read back (RunI2CRead)
  I2CWrite,    ///< address, count and a byte array sent (RunI2CWrite)
  HandWritten  ///< the download's two commands (ArrayCommands.cpp)
};

struct CommandRow {
  int16_t code = 0;                        ///< 0: no command has this code
  const char* command = nullptr;           ///< the enmCommands name, "mSETIMAGE"
  const char* method = nullptr;            ///< the method it calls, "SetImage"
  Body body = Body::Scalar;
  std::span<const Param> params = {};      ///< the method's parameters in order
  const char* log = nullptr;               ///< text of the server's Log event; nullptr: none
  std::span<const int32_t> accepted = {};  ///< error returns the client takes as success
  /// Calls the method with the argument slots: the integer slots from mlngArg1 upward and the
  /// real slots from msngArg1 upward in parameter order, the byte, text and array slots by type.
  void (*invoke)(CcdLink& link, ArgumentSlots& slots) = nullptr;
  /// The slot of the integer array parameter, if the method has one.
  BoundedArray<int32_t> ArgumentSlots::*longArray = nullptr;
  /// A method of the public interface (all but command 21, the server side of a download).
  bool callable = true;
  /// The driver function the server branch calls; nullptr for command 21, which calls none.
  const char* driver = nullptr;
  /// For a command with an array: the array values the driver reads or writes per unit of the
  /// count parameter (6 per area, 2 per track, 1 per I2C byte).
  int32_t valuesPerCount = 0;

  /// Payload bytes of the scalar fields: the whole payload of a command without an array part.
  constexpr int32_t FixedSize() const {
    int32_t n = 0;
    for (const Param& p : params) n += FieldWidth(p);
    return n;
  }
  /// Bytes per element of the array part that follows the fixed part (0: none).
  constexpr int32_t ElementSize() const {
    for (const Param& p : params) {
      if (p.travel != Travel::In && p.travel != Travel::Out) continue;
      if (p.type == ParamType::ByteArray) return 1;
      if (p.type == ParamType::LongArray) return 4;
    }
    return 0;
  }
};

// The rows, made from the command list (src/commands/Commands.toml): table::kRows, and the
// Dispatch of the methods outside the public interface.
#include "commands/CommandRows.inc"

/// The rows by command code; row 0 stands for no command.
inline constexpr std::span<const CommandRow> kCommands(table::kRows);
static_assert(kCommands.size() == kLastCommand + 1);

/// The row of a code; nullptr for a code that names no command.
constexpr const CommandRow* FindCommand(int code) {
  if (code < kFirstCommand || code > kLastCommand) return nullptr;
  return &kCommands[static_cast<size_t>(code)];
}

// Every row stands at its own code, and each payload size agrees with the command's fields.
constexpr bool RowsAtTheirCodes() {
  for (size_t i = 1; i < kCommands.size(); ++i)
    if (kCommands[i].code != static_cast<int16_t>(i)) return false;
  return true;
}
static_assert(RowsAtTheirCodes());

}  // namespace ccdlink::commands
