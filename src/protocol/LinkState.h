#pragma once
// What the parts of a link object share: the Boolean flags that the notifications set and the
// waits test, the platform parts, the two sockets and the host's event sink; the byte arrays and
// the 32-bit arithmetic of the frames.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ccdlink/BoundedArray.h"
#include "ccdlink/CcdLinkEvents.h"
#include "ccdlink/Clock.h"
#include "ccdlink/EventPump.h"
#include "ccdlink/LinkError.h"
#include "ccdlink/SocketComponent.h"

namespace ccdlink {

/// Booleans are stored as 16-bit values, True = -1 and False = 0.
using VBool = int16_t;
inline constexpr VBool kTrue = -1;
inline constexpr VBool kFalse = 0;
inline VBool ToVBool(bool b) { return b ? kTrue : kFalse; }

/// Resizable zero-based byte array.
using ByteArray = std::vector<uint8_t>;

/// 32-bit signed arithmetic that raises the overflow error instead of wrapping.
inline int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw LinkError::Overflow();
  return r;
}
inline int32_t CheckedMul(int32_t a, int32_t b) {
  int32_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) throw LinkError::Overflow();
  return r;
}

/// Element count of an array (upper - lower + 1); raises for an array never dimensioned.
template <class T>
int32_t ByteArrayLength(const BoundedArray<T>& arr) {
  int32_t diff = 0;
  if (__builtin_sub_overflow(arr.UpperBound(), arr.LowerBound(), &diff)) throw LinkError::Overflow();
  return CheckedAdd(diff, 1);
}
inline int32_t ByteArrayLength(const ByteArray& arr) {
  if (arr.size() > static_cast<size_t>(INT32_MAX)) throw LinkError::Overflow();
  return static_cast<int32_t>(arr.size());
}
/// Length in bytes of an array of 32-bit integers.
inline int32_t LongArrayByteLength(const BoundedArray<int32_t>& arr) { return CheckedMul(ByteArrayLength(arr), 4); }

/// The flags of a link object: plain values, set by the socket notifications and tested by the
/// waits, all on the object's one thread.
struct LinkFlags {
  VBool mblnClient = kFalse;            ///< role: client (True) or server
  VBool mblnRequestPending = kFalse;    ///< server: a complete request waits for dispatch
  VBool mblnConnected = kFalse;         ///< the data connection is open
  VBool mblnAwaitingResponse = kFalse;  ///< client: a request has been sent, its reply not completed
  VBool mblnSendReady = kFalse;         ///< the data socket can take data again
};

/// The platform parts, the sockets and the host's event sink, beside the flags.
struct LinkContext : LinkFlags {
  std::shared_ptr<SocketComponent> mdssAnswer;  ///< listening socket of the server role
  std::shared_ptr<SocketComponent> mdssData;    ///< the data connection, in either role
  std::shared_ptr<EventPump> pump;
  std::shared_ptr<Clock> clock;
  CcdLinkEvents* events = nullptr;  ///< not owned; may be null

  void RaiseLog(std::string message) {
    if (events) events->Log(message);
  }
  void RaiseConnected() {
    if (events) events->Connected();
  }
  void RaiseDisconnected() {
    if (events) events->Disconnected();
  }
  void RaiseIdle() {
    if (events) events->Idle();
  }
  void RaiseBusy() {
    if (events) events->Busy();
  }
  void RaiseNotice(const std::string& message) {
    if (events) events->Notice(message);
  }
};

}  // namespace ccdlink
