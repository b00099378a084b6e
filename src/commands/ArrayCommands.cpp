// The camera methods that carry arrays: the runners of the I2C bursts and of the image and
// track lists (ArrayCommands.h), and the image download in pieces, written out here.
//
// Requests come from the wire, so the server checks every count and size against the bytes
// that arrived before it reads, writes or tells the driver anything: nothing is read outside
// the request or the image store, nothing written outside a buffer or a reply, and the driver
// is never told of more than its buffer holds.

#include "commands/ArrayCommands.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ccdlink/CcdLink.h"
#include "commands/ClientDownload.h"
#include "commands/CommandContext.h"
#include "commands/CommandTable.h"

namespace ccdlink {
namespace commands {
namespace {

// The fixed part in front of each command's array part, from the command table: first index and
// count before a piece's values, address byte and count before I2C data, count before a list.
// Every command of a shape has the same.
constexpr int32_t kPieceHead = kCommands[mSENDACQUIREDDATA].FixedSize();
constexpr int32_t kI2CHead = 5;
constexpr int32_t kListHead = 4;
constexpr bool HeadsAgree() {
  for (const CommandRow& row : kCommands) {
    const bool i2c = row.body == Body::I2CRead || row.body == Body::I2CWrite;
    if (i2c && row.FixedSize() != kI2CHead) return false;
    if (row.body == Body::List && row.FixedSize() != kListHead) return false;
  }
  return kPieceHead == 8;
}
static_assert(HeadsAgree());

/// Server side of both I2C commands up to the driver call. Returns false when the request has
/// been dealt with already (no array part: no reply; a count the buffer cannot hold: 20067).
bool TakeI2CRequest(CommandContext& d, int16_t code, uint8_t& bytAddress, int32_t& lngNumBytes, int32_t& received) {
  received = d.receiver.ReceivedSize();
  if (received <= kI2CHead) return false;
  bytAddress = d.receiver.mbytReceivedData[0];
  lngNumBytes = GetLong(d.receiver.mbytReceivedData.data() + 1);
  if (lngNumBytes < 0 || lngNumBytes > received - kI2CHead) {
    d.AnswerAtOnce(code, ReturnCode::Parameter2Invalid, received);
    return false;
  }
  d.mbytPayload.assign(static_cast<size_t>(received), 0);
  return true;
}

/// Client side of both I2C commands: address, count, and room for (or the bytes of) the data.
int32_t PackI2CRequest(CommandContext& d, uint8_t bytAddress, int32_t lngNumBytes, const BoundedArray<uint8_t>& data,
                       bool withData) {
  const int32_t m = ByteArrayLength(data);  // raises for an array never dimensioned
  const int32_t size = CheckedAdd(kI2CHead, m);
  CheckRequestSize(size);  // before the payload is built
  d.mbytPayload.assign(static_cast<size_t>(size), 0);
  d.mbytPayload[0] = bytAddress;
  PutLong(d.mbytPayload.data() + 1, lngNumBytes);
  if (withData && m > 0) std::memcpy(d.mbytPayload.data() + kI2CHead, data.data(), static_cast<size_t>(m));
  return size;
}

}  // namespace

void SendInBulk(CommandContext& s, int32_t& lngFirst, int32_t& lngCount, const BoundedArray<int32_t>& lngImage) {
  // The request: first index and count, 8 bytes. A range outside the store is answered with one
  // frame in error and nothing after it.
  const int32_t received = s.receiver.ReceivedSize();
  if (received == kPieceHead) {
    lngFirst = GetLong(s.receiver.mbytReceivedData.data());
    lngCount = GetLong(s.receiver.mbytReceivedData.data() + 4);
  }
  const int64_t first = lngFirst;
  const int64_t last = first + int64_t{lngCount} - 1;
  const int64_t lower = lngImage.Dimensioned() ? lngImage.LowerBound() : 1;
  const int64_t upper = lngImage.Dimensioned() ? lngImage.UpperBound() : 0;
  if (received != kPieceHead || first < 1 || lngCount < 1 || first < lower || last > upper) {
    const CommandContext::Marked mark(s.exchange, kMarkBulkFrame);
    s.AnswerAtOnce(mSENDACQUIREDDATA, ReturnCode::DataAccessError, kPieceHead);
    return;
  }
  s.mlngErrorReturn = ReturnCode::Success;
  // Nobody asked for it any more: the connection it came on has gone.
  if (s.exchange.dropReplies) return;
  // Straight from the store, one frame at a time, each handed over as the socket takes it; the
  // reply ends early when one is not taken (the client has gone, or was cut off).
  for (int64_t at = first; at <= last;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(last - at + 1, kBulkFrameValues));
    if (!s.exchange.SendBulkFrame(static_cast<int32_t>(at), n, lngImage.data() + (at - lower))) return;
    if (s.link.mblnConnected == kFalse) return;
    at += n;
  }
}

void RunList(CommandContext& d, int16_t code, ListCall call, int32_t& lngCount, BoundedArray<int32_t>& lngList) {
  if (d.Client()) {
    // An array never dimensioned fails here, before anything is sent.
    const int32_t bytes = LongArrayByteLength(lngList);
    const int32_t size = CheckedAdd(kListHead, bytes);
    CheckRequestSize(size);  // before the payload is built
    d.mbytPayload.assign(static_cast<size_t>(size), 0);
    PutLong(d.mbytPayload.data(), lngCount);
    const int32_t* values = lngList.data();
    for (int32_t i = 0; i < bytes / 4; ++i) PutLong(d.mbytPayload.data() + kListHead + 4 * i, values[i]);
    d.ClientExchange(code, size);
    return;
  }

  d.link.RaiseLog(kCommands[code].log);
  const int32_t received = d.receiver.ReceivedSize();
  // An empty array part: no reply, as a request without values cannot be executed.
  if (received <= kListHead) return;
  lngCount = GetLong(d.receiver.mbytReceivedData.data());
  const int32_t arrayBytes = received - kListHead;
  const int32_t values = arrayBytes / 4;
  if (arrayBytes % 4 != 0 || lngCount < 0 ||
      static_cast<int64_t>(lngCount) * kCommands[code].valuesPerCount > static_cast<int64_t>(values)) {
    d.AnswerAtOnce(code, ReturnCode::Parameter1Invalid, received);
    return;
  }
  d.mbytPayload.assign(static_cast<size_t>(received), 0);
  lngList.ReDim(0, values - 1);
  int32_t* out = lngList.data();
  for (int32_t i = 0; i < values; ++i) out[i] = GetLong(d.receiver.mbytReceivedData.data() + kListHead + 4 * i);
  d.mlngErrorReturn = (d.Driver().*call)(lngCount, lngList.data());
  d.exchange.SendReply(code, d.mlngErrorReturn, d.mbytPayload, received);
}

void RunI2CRead(CommandContext& s, int16_t code, I2CCall call, uint8_t& bytAddress, int32_t& lngNumBytes,
                BoundedArray<uint8_t>& bytDataArray) {
  if (s.Client()) {
    const int32_t size = PackI2CRequest(s, bytAddress, lngNumBytes, bytDataArray, false);
    s.ClientExchange(code, size);
    // The whole array is overwritten, bytes the device did not write included.
    if (size > kI2CHead)
      std::memcpy(bytDataArray.data(), s.mbytPayload.data() + kI2CHead, static_cast<size_t>(size - kI2CHead));
    return;
  }
  s.link.RaiseLog(kCommands[code].log);
  int32_t received = 0;
  if (!TakeI2CRequest(s, code, bytAddress, lngNumBytes, received)) return;
  bytDataArray.ReDim(0, received - kI2CHead - 1);
  s.mlngErrorReturn = (s.Driver().*call)(bytAddress, lngNumBytes, bytDataArray.data());
  std::memcpy(s.mbytPayload.data() + kI2CHead, bytDataArray.data(), static_cast<size_t>(received - kI2CHead));
  s.exchange.SendReply(code, s.mlngErrorReturn, s.mbytPayload, received);
}

void RunI2CWrite(CommandContext& s, int16_t code, I2CCall call, uint8_t& bytAddress, int32_t& lngNumBytes,
                 BoundedArray<uint8_t>& bytDataArray) {
  if (s.Client()) {
    s.ClientExchange(code, PackI2CRequest(s, bytAddress, lngNumBytes, bytDataArray, true));
    return;
  }
  s.link.RaiseLog(kCommands[code].log);
  int32_t received = 0;
  if (!TakeI2CRequest(s, code, bytAddress, lngNumBytes, received)) return;
  bytDataArray.ReDim(0, received - kI2CHead - 1);
  std::memcpy(bytDataArray.data(), s.receiver.mbytReceivedData.data() + kI2CHead,
              static_cast<size_t>(received - kI2CHead));
  s.mlngErrorReturn = (s.Driver().*call)(bytAddress, lngNumBytes, bytDataArray.data());
  s.exchange.SendReply(code, s.mlngErrorReturn, s.mbytPayload, received);
}

}  // namespace commands

using commands::CommandContext;
using commands::kPieceHead;

void CcdLink::GetAcquiredData(BoundedArray<int32_t>& lngArray, int32_t lngSize) {
  CommandContext& s = Commands();
  if (s.Client()) {
    commands::ClientGetAcquiredData(s, lngSize, [&lngArray] {
      return commands::PieceTarget{lngArray.data(), lngArray.LowerBound(), lngArray.UpperBound()};
    });
    return;
  }

  // lngSize comes from the request. No Log event. A request marked as taking bulk is answered
  // marked as sending it, whatever the driver says.
  const CommandContext::Marked mark(
      s.exchange, s.sendsBulk && s.receiver.receivedMark == kMarkTakesBulk ? kMarkSendsBulk : uint8_t{0});
  s.mbytPayload.assign(4, 0);
  const int32_t received = s.receiver.ReceivedSize();
  if (received < 4) {
    s.AnswerAtOnce(mGETACQUIREDDATA, ReturnCode::Parameter1Invalid, received);
    return;
  }
  lngSize = GetLong(s.receiver.mbytReceivedData.data());
  // The store cannot hold indices 1 to lngSize: no reply.
  if (lngSize < 1) return;
  // A size beyond the server's limit, or one this computer cannot hold, is answered as the
  // driver answers a lack of memory, at once. Either way the store no longer holds an image:
  // the pieces a client fetches next are refused rather than taken from an earlier one.
  const auto refuse = [&] {
    lngArray.Erase();
    s.imageStoreFilled = false;
    s.AnswerAtOnce(mGETACQUIREDDATA, ReturnCode::NoMemory, 4);
  };
  if (lngSize > s.maxImageValues) {
    refuse();
    return;
  }
  try {
    lngArray.ReDim(1, lngSize);
  } catch (const std::bad_alloc&) {
    refuse();
    return;
  }
  s.mlngErrorReturn = s.Driver().GetAcquiredData(lngArray.data(), lngSize);
  s.imageStoreFilled = s.mlngErrorReturn == ReturnCode::Success;
  s.exchange.SendReply(mGETACQUIREDDATA, s.mlngErrorReturn, s.mbytPayload, 4);
}

void CcdLink::GetAcquiredData(std::span<int32_t> lngArray, int32_t lngSize) {
  CommandContext& s = Commands();
  // The server role answers command 4 into its own image store, as the serving loop does.
  if (!s.Client()) {
    GetAcquiredData(ImageStore(), lngSize);
    return;
  }
  commands::ClientGetAcquiredData(s, lngSize, [lngArray] {
    return commands::PieceTarget{lngArray.data(), 0, static_cast<int64_t>(lngArray.size()) - 1};
  });
}

void CcdLink::SendAcquiredData(int32_t& lngFirst, int32_t& lngCount, BoundedArray<int32_t>& lngImage) {
  CommandContext& s = Commands();
  if (s.Client()) return;
  if (s.sendsBulk && s.receiver.receivedMark == kMarkBulkRequest) {
    commands::SendInBulk(s, lngFirst, lngCount, lngImage);
    return;
  }
  // No Log event. A piece that is not well formed, or that runs past the stored image, is
  // answered with 20205 and a zero payload of the request's own size.
  const int32_t received = s.receiver.ReceivedSize();
  if (received < kPieceHead) {
    s.AnswerAtOnce(mSENDACQUIREDDATA, ReturnCode::DataAccessError, received);
    return;
  }
  lngFirst = GetLong(s.receiver.mbytReceivedData.data());
  lngCount = GetLong(s.receiver.mbytReceivedData.data() + 4);
  const int64_t first = lngFirst;
  const int64_t count = lngCount;
  const int64_t lower = lngImage.Dimensioned() ? lngImage.LowerBound() : 1;
  const int64_t upper = lngImage.Dimensioned() ? lngImage.UpperBound() : 0;
  if (first < 1 || count < 0 || received != kPieceHead + 4 * count || first < lower || first + count - 1 > upper) {
    s.AnswerAtOnce(mSENDACQUIREDDATA, ReturnCode::DataAccessError, received);
    return;
  }
  s.mbytPayload.assign(static_cast<size_t>(received), 0);
  s.mlngErrorReturn = ReturnCode::Success;
  const int32_t* from = lngImage.data() + (first - lower);
  for (int64_t i = 0; i < count; ++i) PutLong(s.mbytPayload.data() + kPieceHead + 4 * i, from[i]);
  s.exchange.SendReply(mSENDACQUIREDDATA, s.mlngErrorReturn, s.mbytPayload, received);
}

}  // namespace ccdlink
