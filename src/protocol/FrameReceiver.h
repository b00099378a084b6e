#pragma once
// The frame receiver: reassembles the frames of the data connection from the bytes its receive
// notifications bring, and raises the flag that the waiting side watches.

#include <cstdint>
#include <span>

#include "protocol/Frame.h"
#include "protocol/LinkState.h"

namespace ccdlink {

/// Owns the receive state; reads and sets the flags it is given: mblnClient (which side it is
/// on), mblnAwaitingResponse (a client takes bytes only while it is True, and clears it on a
/// complete reply), mblnRequestPending (set on a complete request).
class FrameReceiver {
 public:
  explicit FrameReceiver(LinkFlags& flags) : flags_(flags) {}

  /// Handler of the data socket's receive notification: the bytes in arrival order.
  void mdssData_ReceiveByte(std::span<const uint8_t> ReceiveData);

  /// Back to idle: a frame under way is dropped. Done after every send and for a new connection.
  void Reset() { mlngReceivedCount = 0; }

  /// Payload bytes that the latest complete frame brought. A frame with data size 0 leaves an
  /// earlier payload in mbytReceivedData, so its header decides, never the array's length.
  int32_t ReceivedSize() const;

  typBufferHead mtypReceiveHead;  ///< header of the latest frame examined
  typBufferTail mtypReceiveTail;  ///< trailer of the latest frame that reached the trailer test
  ByteArray mbytChunk;            ///< the bytes of the latest accepted notification
  ByteArray mbytReceiveBuffer;    ///< bytes accumulated towards the current frame
  ByteArray mbytReceivedData;     ///< payload of the latest complete frame
  int32_t mlngReceivedCount = 0;  ///< bytes accumulated; 0 while no frame is under way

 private:
  LinkFlags& flags_;
};

}  // namespace ccdlink
