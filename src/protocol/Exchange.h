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

namespace ccdlink {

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
  /// with would-block. Never raises. Afterwards a reply is awaited and the receiver is idle.
  void SendData(std::span<const uint8_t> data);

  /// Sends a request ahead of the replies to earlier ones, without waiting for its own: its
  /// payload is `lngDataSize` bytes, `fields` at its start and zeros after them, built straight
  /// into mbytSendBuffer. A reply under way in the receiver is kept. Never raises for the
  /// socket's sake; the fields must fit the payload.
  void SendAhead(int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize);

  /// Handler of the data socket's send-ready notification.
  void mdssData_SendReady() { link_.mblnSendReady = kTrue; }
  /// Requests sent ahead from here on wait for replies on the connection open now.
  void BeginRequestsAhead() { connectionLost_ = false; }
  /// True once the connection that carries the requests in flight is gone: no reply can come.
  bool ConnectionLost() const { return connectionLost_; }
  /// The data connection has closed: a wait for send-ready or for a reply on it ends.
  void ConnectionClosed() {
    closedDuringSend_ = true;
    connectionLost_ = true;
  }

  /// Asked during a wait for send-ready: true gives the frame up (the host ends serving).
  std::function<bool()> abandonSend;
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
  /// SendData's hand-over and wait, without what follows a send.
  void HandOver(std::span<const uint8_t> data);
  /// Builds a request of `fields` followed by zeros in mbytSendBuffer.
  void BuildZeroFilledFrame(int16_t intCommand, std::span<const uint8_t> fields, int32_t lngDataSize);
  /// Transact's wait and checks once the request is sent; returns the reply's data size.
  int32_t AwaitReply(size_t room);

  LinkContext& link_;
  FrameReceiver& receiver_;
  /// Set by every close of the data connection; a wait for send-ready clears it when it begins
  /// and ends when it is set, so that it cannot outlive the connection it waits on.
  bool closedDuringSend_ = false;
  /// Set when the connection that carries the request in flight is known to be gone: it closed
  /// since the request was handed over, or the socket refused the request for want of one.
  bool connectionLost_ = false;
};

}  // namespace ccdlink
