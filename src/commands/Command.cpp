// The shared steps of the camera methods with scalar arguments.

#include "commands/Command.h"

#include <algorithm>
#include <cstring>

namespace ccdlink::commands {
namespace {

// Reals travel as their raw IEEE 754 bits, integers as themselves; both little-endian, 4 bytes.
void Pack(const void* value, uint8_t* at) {
  uint32_t bits = 0;
  std::memcpy(&bits, value, 4);
  PutLong(at, static_cast<int32_t>(bits));
}

void Unpack(void* value, const uint8_t* at) {
  const auto bits = static_cast<uint32_t>(GetLong(at));
  std::memcpy(value, &bits, 4);
}

// Calls step(value, offset) for every parameter that travels in the given direction, at its
// offset in the payload: the fields follow the parameter order.
template <class Step>
void AtOffsets(const CommandRow& row, std::span<void* const> values, Travel travel, Step step) {
  size_t offset = 0;
  for (size_t i = 0; i < row.params.size(); ++i) {
    if (row.params[i].travel == travel) step(values[i], offset);
    offset += static_cast<size_t>(FieldWidth(row.params[i]));
  }
}

}  // namespace

void ClientCall(CommandContext& c, const CommandRow& row, std::span<void* const> values) {
  const int32_t size = row.FixedSize();
  c.mbytPayload.assign(static_cast<size_t>(size), 0);
  AtOffsets(row, values, Travel::In, [&](void* v, size_t at) { Pack(v, c.mbytPayload.data() + at); });
  c.exchange.Transact(row.code, c.mlngErrorReturn, c.mbytPayload, size);
  // No output is written for a code that is not accepted.
  if (std::find(row.accepted.begin(), row.accepted.end(), c.mlngErrorReturn) == row.accepted.end()) {
    c.RaiseCode(c.mlngErrorReturn);
  }
  AtOffsets(row, values, Travel::Out, [&](void* v, size_t at) { Unpack(v, c.mbytPayload.data() + at); });
  for (size_t i = 0; i < row.params.size(); ++i) {
    if (row.params[i].travel == Travel::Status) *static_cast<int32_t*>(values[i]) = c.mlngErrorReturn;
  }
}

bool ServerTakeRequest(CommandContext& c, const CommandRow& row, std::span<void* const> values) {
  const int32_t size = row.FixedSize();
  c.mbytPayload.assign(static_cast<size_t>(size), 0);
  if (row.log != nullptr) c.link.RaiseLog(row.log);

  // A request carries room for every field, inputs and outputs alike. One that lacks some is
  // answered with the parameter code of the first field missing: neither the inputs nor the
  // outputs could be read or written at their offsets, so the driver is not called.
  static constexpr int32_t kParameterCodes[] = {ReturnCode::Parameter1Invalid, ReturnCode::Parameter2Invalid,
                                                ReturnCode::Parameter3Invalid, ReturnCode::Parameter4Invalid,
                                                ReturnCode::Parameter5Invalid, ReturnCode::Parameter6Invalid};
  const int32_t received = c.receiver.ReceivedSize();
  int32_t offset = 0;
  size_t position = 0;
  for (const Param& p : row.params) {
    const int32_t width = FieldWidth(p);
    if (width == 0) continue;
    if (offset + width > received) {
      c.AnswerAtOnce(row.code, kParameterCodes[position], received);
      return false;
    }
    offset += width;
    ++position;
  }

  // The inputs come from the request, never from the values held on entry.
  AtOffsets(row, values, Travel::In, [&](void* v, size_t at) { Unpack(v, c.receiver.mbytReceivedData.data() + at); });
  return true;
}

void ServerReply(CommandContext& c, const CommandRow& row, std::span<void* const> values) {
  // Inputs are not echoed: their fields stay zero.
  AtOffsets(row, values, Travel::Out, [&](void* v, size_t at) { Pack(v, c.mbytPayload.data() + at); });
  c.exchange.SendReply(row.code, c.mlngErrorReturn, c.mbytPayload, row.FixedSize());
}

}  // namespace ccdlink::commands
