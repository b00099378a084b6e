#pragma once
// The frame receiver: reassembles the frames of the data connection from the bytes its receive
// notifications bring, and raises the flag that the waiting side watches.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "protocol/BulkStream.h"
#include "protocol/Frame.h"
#include "protocol/LinkState.h"
#include "protocol/Wait.h"

namespace ccdlink {

/// Owns the receive state; reads and sets the flags it is given: mblnClient (which side it is
/// on), mblnAwaitingResponse (a client takes bytes only while it is True, and clears it on a
/// complete reply), mblnRequestPending (True while a complete request waits for dispatch).
///
/// A client takes one reply per request: bytes after a complete reply are dropped. A server
/// keeps every complete request in the order of arrival, also several in one notification, so
/// that a peer may send a request before the reply to the previous one has come.
///
/// A client that has sent requests ahead of their replies (a pipelined download) takes the
/// replies through a ReplyTaker, in order, keeping the bytes after each.
///
/// Replies still owed to requests that no call awaits any more (one timed out, a wait ended
/// early, a download failed with pieces in flight) are recognised and dropped as they come, so
/// that no later call takes one of them for its own. The wire keeps order: an owed reply comes,
/// if at all, before the replies to later requests, and carries its request's command and data
/// size. A complete frame that matches an owed reply is taken as it, and the replies owed before
/// it are given up (the server answered nothing for them); any other frame answers the request
/// awaited now, and every reply still owed is given up (they would have come before it). The
/// exchange never sends a request whose reply could not be told from one owed (see Exchange).
class FrameReceiver {
 public:
  /// Takes the replies of requests sent ahead, with their payload where it lies. Called inside
  /// the receive notification: it must not raise, let events run or start an exchange.
  class ReplyTaker {
   public:
    virtual void TakeReply(const typBufferHead& head, std::span<const uint8_t> payload) = 0;

   protected:
    ~ReplyTaker() = default;
  };

  /// A reply owed to a request that no call awaits; given up once forgetAt has passed.
  struct OwedReply {
    int16_t command = 0;
    int32_t dataSize = 0;
    Deadline forgetAt;
    uint64_t serial = 0;  ///< in the order owed
  };

  /// A complete request that waits for dispatch, with the connection it came on.
  struct Request {
    typBufferHead head;
    uint8_t mark = 0;  ///< the header's mark (kMarkOffset)
    ByteArray payload;  ///< empty for a request without payload
    uint64_t connection = 0;
  };
  /// What one connection may have waiting for dispatch: requests, and the memory they really
  /// take (the records, their payloads, the allocator's share). A request beyond either is
  /// dropped like one that never came, and counted (the server cuts such a client off), so
  /// that a peer that sends without reading cannot make the server hold more. The count leaves room for the deepest
  /// pipelined download (256 piece requests) four times over; the bytes for the largest request accepted.
  static constexpr size_t kMaxQueuedRequests = 1024;
  static constexpr size_t kMaxQueuedBytes = size_t{kMaxFrameSize} + 1024 * 1024;
  /// Memory that a waiting request with a payload of this many bytes takes.
  static size_t Footprint(size_t payloadBytes);

  explicit FrameReceiver(LinkFlags& flags) : flags_(flags) {}

  /// Handler of the data socket's receive notification: the bytes in arrival order.
  void mdssData_ReceiveByte(std::span<const uint8_t> ReceiveData);

  /// Done after every send. A client's frame under way is dropped (it answered nothing that is
  /// awaited now), unless it may be a reply still owed, whose rest is on its way; a server's is
  /// the next request of a client that sends ahead, and is kept.
  void AfterSend() {
    if (flags_.mblnClient != kFalse && owed.empty()) mlngReceivedCount = 0;
  }
  /// A new data connection: a frame that a departed peer left unfinished is dropped, no reply
  /// is owed any more, and the requests that arrive from now on are tagged with the new
  /// connection. Requests complete already are kept.
  void NewConnection() {
    mlngReceivedCount = 0;
    owed.clear();
    bulk.Stop();
    ++connection;
    queuedCount_ = 0;
    queuedBytes_ = 0;
    requestsDropped = 0;
  }

  /// Puts the oldest request waiting where the server's methods read it: its header in
  /// mtypReceiveHead, its payload in mbytReceivedData (left as it is for a request without
  /// payload). Returns the connection it came on; mblnRequestPending stays True while more wait.
  uint64_t TakeRequest();
  /// True while the oldest request waiting came on an earlier connection than the present one.
  bool DepartedRequestWaits() const { return !requests.empty() && requests.front().connection != connection; }

  /// Payload bytes that the latest complete frame brought. A frame with data size 0 leaves an
  /// earlier payload in mbytReceivedData, so its header decides, never the array's length.
  int32_t ReceivedSize() const;

  typBufferHead mtypReceiveHead;  ///< header of the latest frame examined
  uint8_t receivedMark = 0;       ///< the mark of that header (kMarkOffset)
  typBufferTail mtypReceiveTail;  ///< trailer of the latest frame that reached the trailer test
  ByteArray mbytChunk;            ///< the bytes of the latest accepted notification
  ByteArray mbytReceiveBuffer;    ///< bytes accumulated towards the current frame
  ByteArray mbytReceivedData;     ///< payload of the latest complete frame
  int32_t mlngReceivedCount = 0;  ///< bytes accumulated; 0 while no frame is under way

  std::deque<Request> requests;  ///< server: complete requests, oldest first
  /// Client: while set, every complete reply goes to it, and the bytes after it are kept.
  ReplyTaker* replyTaker = nullptr;
  /// Client: while active, every byte goes to the bulk reply under way (or being drained)
  /// first; what follows its last frame is taken as any bytes are.
  BulkStream bulk;
  /// Client: replies owed to requests that no call awaits any more, oldest first.
  std::deque<OwedReply> owed;
  /// Client: the reply to the request (command, data size) is owed from now until forgetAt.
  void Owe(int16_t command, int32_t dataSize, const Deadline& forgetAt) {
    owed.push_back({command, dataSize, forgetAt, ++owedSerial_});
  }
  /// Client: gives up the replies owed whose time has passed.
  void ForgetOverdue();
  /// Client: the serial of the newest reply owed that has this command and data size; 0: none.
  uint64_t NewestOwed(int16_t command, int32_t dataSize) const;
  /// Client: bytes that came while nothing was awaited or owed, or after a reply in the
  /// notification that completed it (no request asked for them; a conforming server sends none).
  uint64_t unaskedBytes = 0;
  uint64_t connection = 0;       ///< serial of the present data connection
  uint64_t framesBegun = 0;      ///< frames whose first byte has arrived, since creation
  uint64_t framesCompleted = 0;  ///< frames completed, since creation
  uint64_t requestsDropped = 0;  ///< server: requests of the present connection beyond its bounds

 private:
  /// Accumulates the front of `rest` towards the frame under way. True when it completed a
  /// frame (the bytes after it stay in `rest`, and `payload` shows its payload, valid until the
  /// next call); false when the frame is still incomplete or was dropped (the rest of the
  /// notification is dropped with it: `rest` is emptied). A frame that lies whole at the front
  /// of `rest` is examined where it lies, without being copied.
  bool Accumulate(std::span<const uint8_t>& rest, std::span<const uint8_t>& payload);
  /// True while a client takes bytes: a request waits for its reply, or replies are owed.
  bool ClientTakesBytes() const {
    return flags_.mblnAwaitingResponse != kFalse || replyTaker != nullptr || !owed.empty();
  }
  /// A complete frame that matches a reply owed: that one and those owed before it are given
  /// up, and true. False for any other frame.
  bool TakeAsOwed(const typBufferHead& head);

  // What the present connection has waiting (a departed one's requests are not counted).
  uint64_t owedSerial_ = 0;
  size_t queuedCount_ = 0;
  size_t queuedBytes_ = 0;
  LinkFlags& flags_;
};

}  // namespace ccdlink
