// Request and reply: sending a frame, waiting out a socket that cannot take data, and the
// client's wait for the reply that answers its request.

#include <cstring>
#include <limits>

#include "errors/Errors.h"
#include "link/CcdLinkImpl.h"

namespace ccdlink {

void CcdLinkImpl::Transact(int16_t intCommand, int32_t& lngErrorReturn, ByteArray& bytPayload, int32_t lngDataSize) {
  // 1-2.
  BuildFrame(intCommand, 0, bytPayload, lngDataSize);
  SendBytes(mbytSendBuffer);

  // 3. Time spent waiting for send-ready does not count against the limit.
  LocalTime deadline = 0;
  if (__builtin_add_overflow(clock->Now(), static_cast<LocalTime>(mlngResponseTimeout), &deadline)) {
    deadline = mlngResponseTimeout > 0 ? std::numeric_limits<LocalTime>::max() : std::numeric_limits<LocalTime>::min();
  }

  // 4. The deadline is tested before the flag: a reply completed in the last pass is too late.
  for (;;) {
    pump->DoEvents();
    if (clock->Now() >= deadline) RaiseCode(ReturnCode::NoResponse);
    if (mblnAwaitingResponse == kFalse) break;
  }

  // 5-6. The data size first.
  if (mtypReceiveHead.lngDataSize != mtypSendHead.lngDataSize) RaiseCode(ReturnCode::BadResponse);
  if (mtypReceiveHead.intCommand != mtypSendHead.intCommand) RaiseCode(ReturnCode::BadResponse);

  // The sizes agree by now; a reply whose payload is not all there answers nothing either.
  const int32_t n = mtypReceiveHead.lngDataSize;
  if (n > 0 && (static_cast<size_t>(n) > mbytReceivedData.size() || static_cast<size_t>(n) > bytPayload.size())) {
    RaiseCode(ReturnCode::BadResponse);
  }

  // 7-8.
  lngErrorReturn = mtypReceiveHead.lngErrorReturn;
  if (n > 0) std::memcpy(bytPayload.data(), mbytReceivedData.data(), static_cast<size_t>(n));
}

void CcdLinkImpl::SendReply(int16_t intCommand, int32_t lngErrorReturn, const ByteArray& bytPayload,
                            int32_t lngDataSize) {
  BuildFrame(intCommand, lngErrorReturn, bytPayload, lngDataSize);
  SendBytes(mbytSendBuffer);
}

// Failure-tolerant throughout: a step that fails is skipped and nothing is raised.
void CcdLinkImpl::SendBytes(std::span<const uint8_t> data) {
  for (;;) {
    // 1.
    mblnSendReady = kFalse;

    // 3. A buffer with nothing in it is not handed over: a refusal of nothing would wait for a
    // send-ready that a socket with nothing pending need never give.
    bool wouldBlock = false;
    if (!data.empty() && mdssData) {
      try {
        mdssData->Send(data);
      } catch (const LinkError& e) {
        wouldBlock = e.Number() == kErrWouldBlock;
      } catch (...) {
      }
    }
    if (!wouldBlock) break;

    // 4. Wait for send-ready. The wait also ends when the connection is gone (closed during the
    // wait, or never open) or the host ends serving: no send-ready would ever come then.
    try {
      if (mdssData) mdssData->SendReadyNotify(true);
    } catch (...) {
    }
    closedDuringSend = false;
    try {
      do {
        pump->DoEvents();
      } while (mblnSendReady == kFalse && mblnConnected != kFalse && !closedDuringSend && !stopServing);
    } catch (...) {
    }
    try {
      if (mdssData) mdssData->SendReadyNotify(false);
    } catch (...) {
    }
    // A connection that is gone takes no more attempts; the frame is given up like one refused
    // with any other error.
    if (mblnSendReady == kFalse && (mblnConnected == kFalse || closedDuringSend || stopServing)) break;
  }

  // 5.
  mblnAwaitingResponse = kTrue;
  mlngReceivedCount = 0;
}

void CcdLink::SendData(BoundedArray<uint8_t>& data, int32_t& lngMsgSize) {
  (void)lngMsgSize;  // accepted and not used: all of data is sent
  // An array never dimensioned has no elements: nothing is handed over, and the object is left
  // in the state that follows a send.
  d->SendBytes(std::span<const uint8_t>(data.data(), data.size()));
}

}  // namespace ccdlink
