#pragma once
// The frame receiver: reassembles the frames of the data connection from the bytes its receive
// notifications bring, and raises the flag that the waiting side watches.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "protocol/Frame.h"
#include "protocol/LinkState.h"

namespace ccdlink {

/// Owns the receive state; reads and sets the flags it is given: mblnClient (which side it is
/// on), mblnAwaitingResponse (a client takes bytes only while it is True, and clears it on a
/// complete reply), mblnRequestPending (True while a complete request waits for dispatch).
///
/// A client takes one reply per request: bytes after a complete reply are dropped. A server
/// keeps every complete request in the order of arrival, also several in one notification, so
/// that a peer may send a request before the reply to the previous one has come.
class FrameReceiver {
 public:
  /// A complete request that waits for dispatch, with the connection it came on.
  struct Request {
    typBufferHead head;
    ByteArray payload;  ///< empty for a request without payload
    uint64_t connection = 0;
  };
  /// Most bytes of requests held for dispatch; a request beyond it is dropped like one that
  /// never came, so a peer that sends without reading cannot make the server hold more.
  static constexpr size_t kMaxQueuedBytes = kMaxFrameSize;

  explicit FrameReceiver(LinkFlags& flags) : flags_(flags) {}

  /// Handler of the data socket's receive notification: the bytes in arrival order.
  void mdssData_ReceiveByte(std::span<const uint8_t> ReceiveData);

  /// Back to idle: a frame under way is dropped. Done after every send.
  void Reset() { mlngReceivedCount = 0; }
  /// A new data connection: a frame that a departed peer left unfinished is dropped, and the
  /// requests that arrive from now on are tagged with the new connection. Requests complete
  /// already are kept.
  void NewConnection() {
    Reset();
    ++connection;
  }

  /// Puts the oldest request waiting where the server's methods read it: its header in
  /// mtypReceiveHead, its payload in mbytReceivedData (left as it is for a request without
  /// payload). Returns the connection it came on; mblnRequestPending stays True while more wait.
  uint64_t TakeRequest();
  /// Drops the newest requests waiting until those left hold at most `bytes`.
  void KeepOldestRequests(size_t bytes);

  /// Payload bytes that the latest complete frame brought. A frame with data size 0 leaves an
  /// earlier payload in mbytReceivedData, so its header decides, never the array's length.
  int32_t ReceivedSize() const;

  typBufferHead mtypReceiveHead;  ///< header of the latest frame examined
  typBufferTail mtypReceiveTail;  ///< trailer of the latest frame that reached the trailer test
  ByteArray mbytChunk;            ///< the bytes of the latest accepted notification
  ByteArray mbytReceiveBuffer;    ///< bytes accumulated towards the current frame
  ByteArray mbytReceivedData;     ///< payload of the latest complete frame
  int32_t mlngReceivedCount = 0;  ///< bytes accumulated; 0 while no frame is under way

  std::deque<Request> requests;  ///< server: complete requests, oldest first
  uint64_t connection = 0;       ///< serial of the present data connection
  uint64_t framesBegun = 0;      ///< frames whose first byte has arrived, since creation
  uint64_t framesCompleted = 0;  ///< frames completed, since creation

 private:
  /// Accumulates the front of `rest` towards the frame under way. True when it completed a
  /// frame (the bytes after it stay in `rest`); false when the frame is still incomplete or was
  /// dropped (the rest of the notification is dropped with it: `rest` is emptied).
  bool Accumulate(std::span<const uint8_t>& rest);

  size_t queuedBytes_ = 0;
  LinkFlags& flags_;
};

}  // namespace ccdlink
