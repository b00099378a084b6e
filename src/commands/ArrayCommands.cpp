// The camera methods that carry arrays: the image download in pieces, I2C bursts, and the
// image and track lists.
//
// Requests come from the wire, so the server checks every count and size against the bytes
// that arrived before it reads, writes or tells the driver anything: nothing is read outside
// the request or the image store, nothing written outside a buffer or a reply, and the driver
// is never told of more than its buffer holds.

#include <algorithm>
#include <cstring>

#include "ccdlink/CcdLink.h"
#include "commands/Command.h"
#include "driver/ConstantsAndDeclares.h"
#include "errors/Errors.h"

namespace ccdlink {
namespace {

using commands::AnswerAtOnce;
using commands::ClientExchange;
using commands::DriverOf;
using commands::ReceivedSize;

constexpr int32_t kPieceHead = 8;  // first index and count in front of a piece's values
constexpr int32_t kI2CHead = 5;    // address byte and count in front of I2C data
constexpr int32_t kListHead = 4;   // count in front of a list's values

/// The two list commands differ only in these.
struct ListCommand {
  int16_t code;
  const char* log;
  int32_t valuesPerItem;  ///< values the driver reads per area or per track
  int32_t (CameraDriver::*call)(int32_t, int32_t*);
};
constexpr ListCommand kComplexImage{mSETCOMPLEXIMAGE, "SetComplexImage", 6, &CameraDriver::SetComplexImage};
constexpr ListCommand kRandomTrack{mSETRANDOMTRACK, "SetRandomTrack", 2, &CameraDriver::SetRandomTracks};

void RunList(CcdLinkImpl& d, const ListCommand& cmd, int32_t& lngCount, BoundedArray<int32_t>& lngList) {
  if (d.mblnClient != kFalse) {
    // An array never dimensioned fails here, before anything is sent.
    const int32_t bytes = CcdLinkImpl::LongArrayByteLength(lngList);
    const int32_t size = CheckedAdd(kListHead, bytes);
    d.mbytPayload.assign(static_cast<size_t>(size), 0);
    PutLong(d.mbytPayload.data(), lngCount);
    const int32_t* values = lngList.data();
    for (int32_t i = 0; i < bytes / 4; ++i) PutLong(d.mbytPayload.data() + kListHead + 4 * i, values[i]);
    ClientExchange(d, cmd.code, size);
    return;
  }

  d.RaiseLog(cmd.log);
  const int32_t received = ReceivedSize(d);
  // An empty array part: no reply, as a request without values cannot be executed.
  if (received <= kListHead) return;
  lngCount = GetLong(d.mbytReceivedData.data());
  const int32_t arrayBytes = received - kListHead;
  const int32_t values = arrayBytes / 4;
  if (arrayBytes % 4 != 0 || lngCount < 0 ||
      static_cast<int64_t>(lngCount) * cmd.valuesPerItem > static_cast<int64_t>(values)) {
    AnswerAtOnce(d, cmd.code, ReturnCode::Parameter1Invalid, received);
    return;
  }
  d.mbytPayload.assign(static_cast<size_t>(received), 0);
  lngList.ReDim(0, values - 1);
  int32_t* out = lngList.data();
  for (int32_t i = 0; i < values; ++i) out[i] = GetLong(d.mbytReceivedData.data() + kListHead + 4 * i);
  d.mlngErrorReturn = (DriverOf(d).*cmd.call)(lngCount, lngList.data());
  d.SendReply(cmd.code, d.mlngErrorReturn, d.mbytPayload, received);
}

/// Server side of both I2C commands up to the driver call. Returns false when the request has
/// been dealt with already (no array part: no reply; a count the buffer cannot hold: 20067).
bool TakeI2CRequest(CcdLinkImpl& d, int16_t code, uint8_t& bytAddress, int32_t& lngNumBytes, int32_t& received) {
  received = ReceivedSize(d);
  if (received <= kI2CHead) return false;
  bytAddress = d.mbytReceivedData[0];
  lngNumBytes = GetLong(d.mbytReceivedData.data() + 1);
  if (lngNumBytes < 0 || lngNumBytes > received - kI2CHead) {
    AnswerAtOnce(d, code, ReturnCode::Parameter2Invalid, received);
    return false;
  }
  d.mbytPayload.assign(static_cast<size_t>(received), 0);
  return true;
}

/// Client side of both I2C commands: address, count, and room for (or the bytes of) the data.
int32_t PackI2CRequest(CcdLinkImpl& d, uint8_t bytAddress, int32_t lngNumBytes, const BoundedArray<uint8_t>& data,
                       bool withData) {
  const int32_t m = CcdLinkImpl::ByteArrayLength(data);  // raises for an array never dimensioned
  const int32_t size = CheckedAdd(kI2CHead, m);
  d.mbytPayload.assign(static_cast<size_t>(size), 0);
  d.mbytPayload[0] = bytAddress;
  PutLong(d.mbytPayload.data() + 1, lngNumBytes);
  if (withData && m > 0) std::memcpy(d.mbytPayload.data() + kI2CHead, data.data(), static_cast<size_t>(m));
  return size;
}

}  // namespace

namespace {

/// Where the client's pieces go: the caller's elements from lower to upper, read only when the
/// first piece is copied, so that an array never dimensioned fails after the first piece's
/// exchange and an error of command 4 is raised as itself.
struct PieceTarget {
  int32_t* data;
  int64_t lower;
  int64_t upper;
};

template <class Bounds>
void ClientGetAcquiredData(CcdLinkImpl& s, int32_t lngSize, Bounds bounds) {
  s.mbytPayload.assign(4, 0);
  PutLong(s.mbytPayload.data(), lngSize);
  ClientExchange(s, mGETACQUIREDDATA, 4);

  // At least one piece is always requested. Each piece goes straight into the caller's array.
  int64_t first = 1;
  do {
    const auto n = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(lngSize) - first + 1, kMaxPieceValues));
    if (n < 0) throw LinkError::SubscriptOutOfRange();
    const int32_t size = kPieceHead + 4 * n;
    s.mbytPayload.assign(static_cast<size_t>(size), 0);
    PutLong(s.mbytPayload.data(), static_cast<int32_t>(first));
    PutLong(s.mbytPayload.data() + 4, n);
    ClientExchange(s, mSENDACQUIREDDATA, size);

    // Values that fit from element lower + first - 1 on; an array that ends inside the piece
    // gets what fits and the call fails with the out-of-range error.
    const PieceTarget target = bounds();
    const int64_t start = target.lower + first - 1;
    const int64_t fit = std::clamp<int64_t>(target.upper - start + 1, 0, n);
    if (fit > 0) {
      int32_t* out = target.data + (start - target.lower);
      const uint8_t* in = s.mbytPayload.data() + kPieceHead;
      for (int64_t i = 0; i < fit; ++i) out[i] = GetLong(in + 4 * i);
    }
    if (fit < n) throw LinkError::SubscriptOutOfRange();

    if (s.progress) s.progress(static_cast<int32_t>(first - 1 + n), lngSize);
    first += kMaxPieceValues;
  } while (first <= lngSize);
}

}  // namespace

void CcdLink::GetAcquiredData(BoundedArray<int32_t>& lngArray, int32_t lngSize) {
  CcdLinkImpl& s = *d;
  if (s.mblnClient != kFalse) {
    ClientGetAcquiredData(s, lngSize, [&lngArray] {
      return PieceTarget{lngArray.data(), lngArray.LowerBound(), lngArray.UpperBound()};
    });
    return;
  }

  // lngSize comes from the request. No Log event.
  s.mbytPayload.assign(4, 0);
  const int32_t received = ReceivedSize(s);
  if (received < 4) {
    AnswerAtOnce(s, mGETACQUIREDDATA, ReturnCode::Parameter1Invalid, received);
    return;
  }
  lngSize = GetLong(s.mbytReceivedData.data());
  // The store cannot hold indices 1 to lngSize: no reply.
  if (lngSize < 1) return;
  if (lngSize > kMaxImageValues) {
    AnswerAtOnce(s, mGETACQUIREDDATA, ReturnCode::NoMemory, 4);
    return;
  }
  lngArray.ReDim(1, lngSize);
  s.mlngErrorReturn = DriverOf(s).GetAcquiredData(lngArray.data(), lngSize);
  s.SendReply(mGETACQUIREDDATA, s.mlngErrorReturn, s.mbytPayload, 4);
}

void CcdLink::GetAcquiredData(std::span<int32_t> lngArray, int32_t lngSize) {
  CcdLinkImpl& s = *d;
  // The server role answers command 4 into its own image store, as the serving loop does.
  if (s.mblnClient == kFalse) {
    GetAcquiredData(s.mlngArgDataArray, lngSize);
    return;
  }
  ClientGetAcquiredData(s, lngSize, [lngArray] {
    return PieceTarget{lngArray.data(), 0, static_cast<int64_t>(lngArray.size()) - 1};
  });
}

void CcdLinkImpl::SendAcquiredData(int32_t& lngFirst, int32_t& lngCount, BoundedArray<int32_t>& lngImage) {
  if (mblnClient != kFalse) return;
  // No Log event. A piece that is not well formed, or that runs past the stored image, is
  // answered with 20205 and a zero payload of the request's own size.
  const int32_t received = ReceivedSize(*this);
  if (received < kPieceHead) {
    commands::AnswerAtOnce(*this, mSENDACQUIREDDATA, ReturnCode::DataAccessError, received);
    return;
  }
  lngFirst = GetLong(mbytReceivedData.data());
  lngCount = GetLong(mbytReceivedData.data() + 4);
  const int64_t first = lngFirst;
  const int64_t count = lngCount;
  const int64_t lower = lngImage.Dimensioned() ? lngImage.LowerBound() : 1;
  const int64_t upper = lngImage.Dimensioned() ? lngImage.UpperBound() : 0;
  if (first < 1 || count < 0 || received != kPieceHead + 4 * count || first < lower || first + count - 1 > upper) {
    commands::AnswerAtOnce(*this, mSENDACQUIREDDATA, ReturnCode::DataAccessError, received);
    return;
  }
  mbytPayload.assign(static_cast<size_t>(received), 0);
  mlngErrorReturn = ReturnCode::Success;
  const int32_t* from = lngImage.data() + (first - lower);
  for (int64_t i = 0; i < count; ++i) PutLong(mbytPayload.data() + kPieceHead + 4 * i, from[i]);
  SendReply(mSENDACQUIREDDATA, mlngErrorReturn, mbytPayload, received);
}

void CcdLink::I2CBurstRead(uint8_t& bytAddress, int32_t& lngNumBytes, BoundedArray<uint8_t>& bytDataArray) {
  CcdLinkImpl& s = *d;
  if (s.mblnClient != kFalse) {
    const int32_t size = PackI2CRequest(s, bytAddress, lngNumBytes, bytDataArray, false);
    ClientExchange(s, mI2CBURSTREAD, size);
    // The whole array is overwritten, bytes the device did not write included.
    if (size > kI2CHead) std::memcpy(bytDataArray.data(), s.mbytPayload.data() + kI2CHead, static_cast<size_t>(size - kI2CHead));
    return;
  }
  s.RaiseLog("I2CBurstRead");
  int32_t received = 0;
  if (!TakeI2CRequest(s, mI2CBURSTREAD, bytAddress, lngNumBytes, received)) return;
  bytDataArray.ReDim(0, received - kI2CHead - 1);
  s.mlngErrorReturn = DriverOf(s).I2CBurstRead(bytAddress, lngNumBytes, bytDataArray.data());
  std::memcpy(s.mbytPayload.data() + kI2CHead, bytDataArray.data(), static_cast<size_t>(received - kI2CHead));
  s.SendReply(mI2CBURSTREAD, s.mlngErrorReturn, s.mbytPayload, received);
}

void CcdLink::I2CBurstWrite(uint8_t& bytAddress, int32_t& lngNumBytes, BoundedArray<uint8_t>& bytDataArray) {
  CcdLinkImpl& s = *d;
  if (s.mblnClient != kFalse) {
    ClientExchange(s, mI2CBURSTWRITE, PackI2CRequest(s, bytAddress, lngNumBytes, bytDataArray, true));
    return;
  }
  s.RaiseLog("I2CBurstWrite");
  int32_t received = 0;
  if (!TakeI2CRequest(s, mI2CBURSTWRITE, bytAddress, lngNumBytes, received)) return;
  bytDataArray.ReDim(0, received - kI2CHead - 1);
  std::memcpy(bytDataArray.data(), s.mbytReceivedData.data() + kI2CHead, static_cast<size_t>(received - kI2CHead));
  s.mlngErrorReturn = DriverOf(s).I2CBurstWrite(bytAddress, lngNumBytes, bytDataArray.data());
  s.SendReply(mI2CBURSTWRITE, s.mlngErrorReturn, s.mbytPayload, received);
}

void CcdLink::SetComplexImage(int32_t& lngNumImages, BoundedArray<int32_t>& lngImageArray) {
  RunList(*d, kComplexImage, lngNumImages, lngImageArray);
}

void CcdLink::SetRandomTrack(int32_t& lngNumTracks, BoundedArray<int32_t>& lngTrackArray) {
  RunList(*d, kRandomTrack, lngNumTracks, lngTrackArray);
}

}  // namespace ccdlink
