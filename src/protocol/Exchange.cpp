// Request and reply: building a frame, sending it, waiting out a socket that cannot take data,
// and the client's wait for the reply that answers its request.

#include "protocol/Exchange.h"

#include <bit>
#include <cstring>
#include <string>

#include "ccdlink/ReturnCodes.h"
#include "protocol/Wait.h"

namespace ccdlink {

void CheckRequestSize(int32_t lngDataSize) {
  const int64_t frame = int64_t{lngDataSize} + kHeadSize + kTailSize;
  if (frame <= kMaxFrameSize) return;
  throw LinkError(kErrInvalidCall, "Invalid procedure call or argument: a request of " + std::to_string(frame) +
                                       " bytes is larger than a server takes (" + std::to_string(kMaxFrameSize) +
                                       " bytes)");
}

void Exchange::BuildFrame(int16_t intCommand, int32_t lngErrorReturn, const ByteArray& bytPayload,
                          int32_t lngDataSize) {
  const int32_t messageSize = CheckedAdd(CheckedAdd(mlngHeadSize, lngDataSize), mlngTailSize);
  if (lngDataSize < 0 || static_cast<size_t>(lngDataSize) > bytPayload.size()) throw LinkError::SubscriptOutOfRange();
  // The markers were set at creation and never change.
  mtypSendHead.intCommand = intCommand;
  mtypSendHead.lngErrorReturn = lngErrorReturn;
  mtypSendHead.lngDataSize = lngDataSize;
  mtypSendHead.lngMessageSize = messageSize;
  mbytSendBuffer.resize(static_cast<size_t>(mtypSendHead.lngMessageSize));
  WriteHead(mtypSendHead, mbytSendBuffer.data(), sendMark);
  if (lngDataSize > 0)
    std::memcpy(mbytSendBuffer.data() + kHeadSize, bytPayload.data(), static_cast<size_t>(lngDataSize));
  WriteTail(mtypSendTail, mbytSendBuffer.data() + kHeadSize + lngDataSize);
}

void Exchange::Transact(int16_t intCommand, int32_t& lngErrorReturn, ByteArray& bytPayload, int32_t lngDataSize) {
  CheckRequestSize(lngDataSize);
  if (lngDataSize < 0 || static_cast<size_t>(lngDataSize) > bytPayload.size()) throw LinkError::SubscriptOutOfRange();
  SettleOwedBefore(intCommand, lngDataSize);
  BuildFrame(intCommand, 0, bytPayload, lngDataSize);
  SendData(mbytSendBuffer);
  const int32_t n = AwaitAnswer(bytPayload.size());
  // The reply's payload goes back into the request's array; bytes beyond n keep their values.
  lngErrorReturn = receiver_.mtypReceiveHead.lngErrorReturn;
  if (n > 0) std::memcpy(bytPayload.data(), receiver_.mbytReceivedData.data(), static_cast<size_t>(n));
}

void Exchange::Transact(int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize,
                        int32_t& lngErrorReturn, std::span<const uint8_t>& reply) {
  CheckRequestSize(lngDataSize);
  if (lngDataSize < 0 || fields.size() > static_cast<size_t>(lngDataSize)) throw LinkError::SubscriptOutOfRange();
  SettleOwedBefore(intCommand, lngDataSize);
  BuildZeroFilledFrame(intCommand, fields, lngDataSize);
  SendData(mbytSendBuffer);
  const int32_t n = AwaitAnswer(static_cast<size_t>(lngDataSize));
  lngErrorReturn = receiver_.mtypReceiveHead.lngErrorReturn;
  reply = std::span<const uint8_t>(receiver_.mbytReceivedData.data(), static_cast<size_t>(n));
}

void Exchange::SettleOwedBefore(int16_t intCommand, int32_t lngDataSize) {
  if (link_.mblnClient == kFalse) return;
  // The rest of a bulk reply given up comes before any reply to this request: it is let come
  // (and dropped), within its time, or until the connection is gone.
  if (receiver_.bulk.Active()) {
    LetEventsRunUntil(*link_.pump, [this] { return !receiver_.bulk.Active() || link_.mblnConnected == kFalse; });
    if (link_.mblnConnected == kFalse) receiver_.bulk.Stop();
  }
  if (receiver_.owed.empty()) return;
  receiver_.ForgetOverdue();
  for (;;) {
    const uint64_t same = receiver_.NewestOwed(intCommand, lngDataSize);
    if (same == 0) return;
    // It is owed before any reply to this request, so it is settled once the oldest reply
    // still owed is a later one, or none is; or, failing that, once it is given up.
    const auto settled = [&] {
      return receiver_.owed.empty() || receiver_.owed.front().serial > same || link_.mblnConnected == kFalse;
    };
    Deadline until;
    for (const auto& o : receiver_.owed) {
      if (o.serial == same) until = o.forgetAt;
    }
    LetEventsRunUntil(*link_.pump, settled, until);
    if (link_.mblnConnected == kFalse) {
      // No reply comes on a connection that has gone.
      receiver_.owed.clear();
      return;
    }
    receiver_.ForgetOverdue();
  }
}

void Exchange::Owe(int16_t intCommand, int32_t lngDataSize) {
  receiver_.Owe(intCommand, lngDataSize, Deadline::After(*link_.clock, mlngResponseTimeout));
}

void Exchange::GiveUpReply() {
  const bool pending = link_.mblnAwaitingResponse != kFalse;
  link_.mblnAwaitingResponse = kFalse;
  if (pending && !connectionLost_) {
    Owe(mtypSendHead.intCommand, mtypSendHead.lngDataSize);
  }
}

int32_t Exchange::AwaitAnswer(size_t room) {
  // A reply can come only on the connection that carried the request: once it is gone the wait
  // ends as a time limit would. A reply that has not come when the wait ends is owed.
  bool arrived = false;
  try {
    arrived = AwaitReply([this] { return link_.mblnAwaitingResponse == kFalse; });
  } catch (...) {
    GiveUpReply();
    throw;
  }
  if (!arrived) {
    GiveUpReply();
    throw CodedError(ReturnCode::NoResponse, mtypSendHead.intCommand);
  }

  // The data size is compared first, then the command.
  const typBufferHead& reply = receiver_.mtypReceiveHead;
  if (reply.lngDataSize != mtypSendHead.lngDataSize || reply.intCommand != mtypSendHead.intCommand) {
    throw CodedError(ReturnCode::BadResponse, mtypSendHead.intCommand);
  }
  // The sizes agree by now; a reply whose payload is not all there answers nothing either.
  const int32_t n = reply.lngDataSize;
  if (n > 0 && (static_cast<size_t>(n) > receiver_.mbytReceivedData.size() || static_cast<size_t>(n) > room)) {
    throw CodedError(ReturnCode::BadResponse, mtypSendHead.intCommand);
  }
  return n;
}

void Exchange::SendReply(int16_t intCommand, int32_t lngErrorReturn, const ByteArray& bytPayload, int32_t lngDataSize) {
  BuildFrame(intCommand, lngErrorReturn, bytPayload, lngDataSize);
  if (dropReplies) return;
  SendData(mbytSendBuffer);
}

size_t Exchange::PutZeroFilledFrame(size_t at, int16_t intCommand, std::span<const uint8_t> fields,
                                    int32_t lngDataSize) {
  if (lngDataSize < 0 || fields.size() > static_cast<size_t>(lngDataSize)) throw LinkError::SubscriptOutOfRange();
  mtypSendHead.intCommand = intCommand;
  mtypSendHead.lngErrorReturn = 0;
  mtypSendHead.lngDataSize = lngDataSize;
  mtypSendHead.lngMessageSize = CheckedAdd(CheckedAdd(mlngHeadSize, lngDataSize), mlngTailSize);
  const auto size = static_cast<size_t>(mtypSendHead.lngMessageSize);
  mbytSendBuffer.resize(at + size);
  uint8_t* frame = mbytSendBuffer.data() + at;
  WriteHead(mtypSendHead, frame, sendMark);
  if (!fields.empty()) std::memcpy(frame + kHeadSize, fields.data(), fields.size());
  std::memset(frame + kHeadSize + fields.size(), 0, static_cast<size_t>(lngDataSize) - fields.size());
  WriteTail(mtypSendTail, frame + kHeadSize + lngDataSize);
  return size;
}

void Exchange::BuildZeroFilledFrame(int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize) {
  PutZeroFilledFrame(0, intCommand, fields, lngDataSize);
}

void Exchange::SendAhead(int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize) {
  BuildZeroFilledFrame(intCommand, fields, lngDataSize);
  HandOver(mbytSendBuffer);
  link_.mblnAwaitingResponse = kTrue;
}

void Exchange::SendAhead(int16_t intCommand, std::span<const uint8_t> fields1, int32_t lngDataSize1,
                         std::span<const uint8_t> fields2, int32_t lngDataSize2) {
  const size_t first = PutZeroFilledFrame(0, intCommand, fields1, lngDataSize1);
  PutZeroFilledFrame(first, intCommand, fields2, lngDataSize2);
  HandOver(mbytSendBuffer);
  link_.mblnAwaitingResponse = kTrue;
}

void Exchange::SendData(std::span<const uint8_t> data) {
  // A reply to this frame can come only on the connection that takes it.
  connectionLost_ = false;
  HandOver(data);
  // A reply is awaited now, and any part of a next frame that arrived meanwhile is dropped
  // (see AfterSend for what is kept).
  link_.mblnAwaitingResponse = kTrue;
  receiver_.AfterSend();
  StartReplyLimit();
}

bool Exchange::AwaitRepliesOwed() {
  const auto settled = [this] {
    return link_.mblnClient == kFalse ||
           (link_.mblnAwaitingResponse == kFalse && receiver_.owed.empty() && !receiver_.bulk.Active());
  };
  // A reply completed in the pass that reaches the limit is owed no more all the same.
  if (!settled()) AwaitReply(settled);
  return settled();
}

bool Exchange::SendBulkFrame(int32_t first, int32_t n, const int32_t* values) {
  typBufferHead head = mtypSendHead;
  head.intCommand = mSENDACQUIREDDATA;
  head.lngErrorReturn = ReturnCode::Success;
  if (n < 1 || n > kBulkFrameValues) throw LinkError::SubscriptOutOfRange();
  head.lngDataSize = 8 + 4 * n;
  head.lngMessageSize = CheckedAdd(CheckedAdd(mlngHeadSize, head.lngDataSize), mlngTailSize);
  // The buffer keeps its capacity from frame to frame: no frame is allocated anew.
  mbytSendBuffer.resize(static_cast<size_t>(head.lngMessageSize));
  uint8_t* frame = mbytSendBuffer.data();
  WriteHead(head, frame, kMarkBulkFrame);
  PutLong(frame + kHeadSize, first);
  PutLong(frame + kHeadSize + 4, n);
  uint8_t* out = frame + kHeadSize + 8;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, values, 4 * static_cast<size_t>(n));
  } else {
    for (int32_t i = 0; i < n; ++i) PutLong(out + 4 * i, values[i]);
  }
  WriteTail(mtypSendTail, frame + kHeadSize + head.lngDataSize);
  return HandOver(mbytSendBuffer);
}

bool Exchange::HandOver(std::span<const uint8_t> data) {
  for (;;) {
    link_.mblnSendReady = kFalse;
    const std::shared_ptr<SocketComponent> socket = link_.mdssData;

    // A buffer with nothing in it is not handed over: a refusal of nothing would wait for a
    // send-ready that a socket with nothing pending need never give. Any refusal but
    // would-block gives the frame up unreported.
    bool wouldBlock = false;
    bool refused = false;
    if (!data.empty() && socket != nullptr) {
      try {
        socket->Send(data);
      } catch (const LinkError& e) {
        wouldBlock = e.Number() == kErrWouldBlock;
        refused = !wouldBlock;
      } catch (...) {
        refused = true;
      }
    }
    // Refused on a connection that is not open: nothing will answer.
    if (refused && link_.mblnConnected == kFalse) connectionLost_ = true;
    if (!wouldBlock) return !refused && socket != nullptr;

    // Wait for send-ready, then hand the whole buffer over again. The wait also ends when the
    // connection is gone (closed during the wait, or never open) or the host ends serving: no
    // send-ready would ever come then.
    const int64_t waitBegan = link_.clock->Microseconds();
    const auto gone = [this, waitBegan] {
      return link_.mblnConnected == kFalse || closedDuringSend_ || (abandonSend && abandonSend(waitBegan));
    };
    Tolerate([&socket] { socket->SendReadyNotify(true); });
    closedDuringSend_ = false;
    Tolerate([&] { LetEventsRunUntil(*link_.pump, [&] { return link_.mblnSendReady != kFalse || gone(); }); });
    Tolerate([&socket] { socket->SendReadyNotify(false); });
    if (link_.mblnSendReady == kFalse && gone()) return false;
  }
}

}  // namespace ccdlink
