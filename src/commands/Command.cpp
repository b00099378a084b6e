// The shared steps of the camera methods with scalar arguments.

#include "commands/Command.h"

#include <algorithm>
#include <cstring>

#include "errors/Errors.h"

namespace ccdlink::commands {
namespace {

// Reals travel as their raw IEEE 754 bits, integers as themselves; both little-endian.
void Pack(const Field& f, uint8_t* at) {
  uint32_t bits = 0;
  std::memcpy(&bits, f.value, 4);
  PutLong(at, static_cast<int32_t>(bits));
}

void Unpack(const Field& f, const uint8_t* at) {
  const auto bits = static_cast<uint32_t>(GetLong(at));
  std::memcpy(f.value, &bits, 4);
}

bool Travels(const Field& f) { return f.kind != Field::Kind::Status; }

// Calls step(field, offset) for every field of the given direction, at its offset in the
// payload: the fields that travel follow the parameter order, 4 bytes each.
template <class Step>
void AtOffsets(std::initializer_list<Field> fields, Field::Kind kind, Step step) {
  size_t offset = 0;
  for (const Field& f : fields) {
    if (!Travels(f)) continue;
    if (f.kind == kind) step(f, offset);
    offset += 4;
  }
}

}  // namespace

CameraDriver& DriverOf(CcdLinkImpl& d) {
  if (!d.driver) throw LinkError::DllLoad();
  return *d.driver;
}

int32_t ReceivedSize(const CcdLinkImpl& d) {
  const int32_t n = d.mtypReceiveHead.lngDataSize;
  if (n <= 0) return 0;
  return std::min(n, CcdLinkImpl::ByteArrayLength(d.mbytReceivedData));
}

void ClientExchange(CcdLinkImpl& d, int16_t code, int32_t size) {
  d.Transact(code, d.mlngErrorReturn, d.mbytPayload, size);
  if (d.mlngErrorReturn != ReturnCode::Success) d.RaiseCode(d.mlngErrorReturn);
}

void AnswerAtOnce(CcdLinkImpl& d, int16_t command, int32_t code, int32_t size) {
  d.mlngErrorReturn = code;
  d.mbytPayload.assign(static_cast<size_t>(size), 0);
  d.SendReply(command, d.mlngErrorReturn, d.mbytPayload, size);
}

void ClientCall(CcdLinkImpl& d, const CommandRow& row, std::initializer_list<Field> fields) {
  // 1-2.
  d.mbytPayload.assign(static_cast<size_t>(row.size), 0);
  AtOffsets(fields, Field::Kind::In, [&](const Field& f, size_t at) { Pack(f, d.mbytPayload.data() + at); });
  // 3.
  d.Transact(row.code, d.mlngErrorReturn, d.mbytPayload, row.size);
  // 4. No output is written for a code that is not accepted.
  if (std::find(row.accepted.begin(), row.accepted.end(), d.mlngErrorReturn) == row.accepted.end()) {
    d.RaiseCode(d.mlngErrorReturn);
  }
  // 5. The status parameters take the error return itself.
  AtOffsets(fields, Field::Kind::Out, [&](const Field& f, size_t at) { Unpack(f, d.mbytPayload.data() + at); });
  for (const Field& f : fields) {
    if (!Travels(f)) *static_cast<int32_t*>(f.value) = d.mlngErrorReturn;
  }
}

bool ServerTakeRequest(CcdLinkImpl& d, const CommandRow& row, std::initializer_list<Field> fields) {
  // 1-2.
  d.mbytPayload.assign(static_cast<size_t>(row.size), 0);
  if (row.log != nullptr) d.RaiseLog(row.log);

  // A request carries room for every field, inputs and outputs alike. One that lacks some is
  // answered with the parameter code of the first field missing: neither the inputs nor the
  // outputs could be read or written at their offsets, so the driver is not called.
  const int32_t received = ReceivedSize(d);
  int32_t offset = 0;
  size_t position = 0;
  for (const Field& f : fields) {
    if (!Travels(f)) continue;
    if (offset + 4 > received) {
      AnswerAtOnce(d, row.code, kParameterCodes[position], received);
      return false;
    }
    offset += 4;
    ++position;
  }

  // 3. The inputs come from the request, never from the values held on entry.
  AtOffsets(fields, Field::Kind::In, [&](const Field& f, size_t at) { Unpack(f, d.mbytReceivedData.data() + at); });
  return true;
}

void ServerReply(CcdLinkImpl& d, const CommandRow& row, std::initializer_list<Field> fields) {
  // 5. Inputs are not echoed: their fields stay zero.
  AtOffsets(fields, Field::Kind::Out, [&](const Field& f, size_t at) { Pack(f, d.mbytPayload.data() + at); });
  // 6.
  d.SendReply(row.code, d.mlngErrorReturn, d.mbytPayload, row.size);
}

}  // namespace ccdlink::commands
