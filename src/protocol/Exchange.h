#pragma once
// The exchange: builds outgoing frames, hands them to the data socket (waiting out a socket that
// cannot take data at the moment), and in the client role waits for the reply that answers a
// request.

#include <cstdint>
#include <functional>
#include <span>

#include "protocol/Frame.h"
#include "protocol/FrameReceiver.h"
#include "protocol/LinkState.h"
#include "protocol/Wait.h"

namespace ccdlink {

/// Refuses, before anything is built or sent, a request whose frame would be larger than any
/// server of this link takes (kMaxFrameSize): it would go out whole and never be answered.
/// Raises LinkError 5 with the sizes.
void CheckRequestSize(int32_t lngDataSize);

class Exchange {
 public:
  Exchange(LinkContext& link, FrameReceiver& receiver) : link_(link), receiver_(receiver) {}

  /// Builds a frame in mbytSendBuffer: header, the first n payload bytes, trailer. A data size
  /// beyond the payload array is refused (out of range): a frame never holds bytes from beyond it.
  void BuildFrame(int16_t intCommand, int32_t lngErrorReturn, const ByteArray& bytPayload, int32_t lngDataSize);

  /// The client's whole exchange: sends the request and waits up to mlngResponseTimeout seconds
  /// for its reply, which must carry the request's data size and command (else 20203; no reply
  /// in time: 20202, also at once when the connection is gone, since no reply can come on it).
  /// Then the reply's error return and payload are handed back.
  ///
  /// A reply that does not come in time (or whose wait ends early) is owed from then on, for
  /// one more mlngResponseTimeout: if it comes it is recognised and dropped, never taken for a
  /// later request's. A request whose reply could not be told from one owed (the same command
  /// and data size) is sent only once that one has come or been given up (SettleOwedBefore).
  void Transact(int16_t intCommand, int32_t& lngErrorReturn, ByteArray& bytPayload, int32_t lngDataSize);

  /// Transact for a request whose payload is `fields` followed by zeros, built straight into
  /// mbytSendBuffer; the reply's payload is handed back as a view of mbytReceivedData (valid
  /// until the next frame is received) instead of being copied. Waits, checks and raises
  /// exactly as Transact does.
  void Transact(int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize, int32_t& lngErrorReturn,
                std::span<const uint8_t>& reply);

  /// Frames a reply and sends it; the server waits for nothing after a reply.
  void SendReply(int16_t intCommand, int32_t lngErrorReturn, const ByteArray& bytPayload, int32_t lngDataSize);

  /// Hands all of data to the data socket, waiting for send-ready while the socket refuses it
  /// with would-block. Never raises. Afterwards a reply is awaited, its time limit has started
  /// and the receiver is idle.
  void SendData(std::span<const uint8_t> data);

  /// Sends a request ahead of the replies to earlier ones, without waiting for its own: its
  /// payload is `lngDataSize` bytes, `fields` at its start and zeros after them, built straight
  /// into mbytSendBuffer. A reply under way in the receiver is kept. Never raises for the
  /// socket's sake; the fields must fit the payload. The caller settles what is owed first.
  void SendAhead(int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize);
  /// Two requests sent ahead as above, in one hand-over.
  void SendAhead(int16_t intCommand, std::span<const uint8_t> fields1, int32_t lngDataSize1,
                 std::span<const uint8_t> fields2, int32_t lngDataSize2);

  /// Server role: sends one frame of a bulk reply (see kMarkBulkFrame): the n values from
  /// `values`, whose first has the index `first`, built straight into mbytSendBuffer. Waits
  /// while the socket cannot take it, as SendData does. False when it was not taken (the
  /// connection is gone, or the wait was abandoned): the reply is to end there.
  bool SendBulkFrame(int32_t first, int32_t n, const int32_t* values);

  /// Client role, before a request of this command and data size is sent: first lets the rest
  /// of a bulk reply given up come (see BulkStream::Drain); then gives up the replies
  /// owed whose time has passed, and while one is owed that could not be told from this
  /// request's reply, lets events run until it has come or been given up (or the connection is
  /// gone, which gives up all). At most one mlngResponseTimeout. Exceptions of the pump leave it.
  void SettleOwedBefore(int16_t intCommand, int32_t lngDataSize);
  /// Client role: the replies of requests sent (ahead, or by the call under way) that are not
  /// to be awaited any more are owed from now, for one mlngResponseTimeout.
  void Owe(int16_t intCommand, int32_t lngDataSize);

  /// Every wait for a reply: lets events run until `arrived` holds, the connection that carries
  /// the requests in flight is gone (no reply can come), or the reply's time limit passes. The
  /// limit is tested first in every pass: a reply completed in the pass that reaches it comes
  /// too late. True only when `arrived` held in time.
  template <class Arrived>
  bool AwaitReply(Arrived&& arrived) {
    const bool ended = LetEventsRunUntil(
        *link_.pump, [&] { return arrived() || connectionLost_; }, replyDeadline_);
    return ended && arrived();
  }
  /// Starts the reply's time limit: mlngResponseTimeout seconds from now. SendData starts it once
  /// the socket has taken the frame, so that waiting for send-ready does not count; a download
  /// that sends ahead starts it anew for each reply it waits for.
  void StartReplyLimit() { replyDeadline_ = Deadline::After(*link_.clock, mlngResponseTimeout); }
  /// Client role: after a wait for a reply that ended early (the pump raised out of it), waits
  /// on within the limit of the wait that ended until no reply is owed any more: the one to the
  /// last request while it is awaited, those of requests sent ahead that no call awaits, and the
  /// rest of a bulk reply given up.
  /// True when none is owed; false when one still is (the connection is gone, or the limit
  /// passed), and it would be taken for the answer to a later request if it came.
  bool AwaitRepliesOwed();

  /// Handler of the data socket's send-ready notification.
  void mdssData_SendReady() { link_.mblnSendReady = kTrue; }
  /// Requests sent ahead from here on wait for replies on the connection open now.
  void BeginRequestsAhead() { connectionLost_ = false; }
  /// The data connection has closed: a wait for send-ready or for a reply on it ends.
  void ConnectionClosed() {
    closedDuringSend_ = true;
    connectionLost_ = true;
  }

  /// Asked in every pass of a wait for send-ready, with the time it began on the link's clock
  /// (microseconds): true gives the frame up (the host ends serving, or the server cuts off a
  /// client that does not take its reply).
  std::function<bool(int64_t waitBegan)> abandonSend;
  /// The mark (kMarkOffset) of the frames built from now on; 0, the protocol's gap, but for the
  /// bulk download's marked requests and replies.
  uint8_t sendMark = 0;
  /// While true, SendReply builds its frame and sends nothing: the request being answered came
  /// on a connection that has gone, and its reply must not reach another client.
  bool dropReplies = false;

  typBufferHead mtypSendHead;       ///< header of every outgoing frame
  int32_t mlngHeadSize = 0;         ///< 24
  typBufferTail mtypSendTail;       ///< trailer of every outgoing frame
  int32_t mlngTailSize = 0;         ///< 2
  ByteArray mbytSendBuffer;         ///< the frame being sent
  int32_t mlngResponseTimeout = 0;  ///< seconds a client waits for a reply

 private:
  /// SendData's hand-over and wait, without what follows a send. True when the socket took the
  /// data.
  bool HandOver(std::span<const uint8_t> data);
  /// Builds a request of `fields` followed by zeros in mbytSendBuffer.
  void BuildZeroFilledFrame(int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize);
  /// Transact's wait and checks once the request is sent; returns the reply's data size.
  int32_t AwaitAnswer(size_t room);
  /// The call under way gives up waiting for its reply: unless it has come, or cannot come, it
  /// is owed from now on.
  void GiveUpReply();
  /// Builds a request of `fields` followed by zeros at `at` of mbytSendBuffer; returns its size.
  size_t PutZeroFilledFrame(size_t at, int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize);

  LinkContext& link_;
  FrameReceiver& receiver_;
  /// Set by every close of the data connection; a wait for send-ready clears it when it begins
  /// and ends when it is set, so that it cannot outlive the connection it waits on.
  bool closedDuringSend_ = false;
  /// Set when the connection that carries the request in flight is known to be gone: it closed
  /// since the request was handed over, or the socket refused the request for want of one.
  bool connectionLost_ = false;
  /// When the wait for a reply under way, or the last one, gives up.
  Deadline replyDeadline_;
};

}  // namespace ccdlink
