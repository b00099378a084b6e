// The frame receiver: handler of the data socket's receive notification.
//
// It accumulates the pieces of one frame in mbytReceiveBuffer, checks the markers and hands a
// complete frame to the rest of the object. Guarantees:
// - No length from the wire is trusted: a header whose sizes disagree, or that claims more
//   than kMaxFrameSize, is dropped as soon as it is examined, so the buffer never grows for it.
// - Nothing is read outside the bytes accumulated.
// - Only the bytes the current frame can still use are taken into the buffer: the rest of a
//   notification that drops a frame, or completes a client's reply, is dropped with it, which is
//   what appending everything and then dropping would leave; after a server's complete request,
//   or a reply taken by a ReplyTaker, the rest is the beginning of the next one, as long as it
//   can be the beginning of a frame (else it is dropped too). The buffer
//   never holds more than kMaxFrameSize. A frame that a notification holds whole from its
//   first byte is not copied into the buffer at all.
// - A frame accumulated in many pieces costs linear time: the buffer keeps its capacity between
//   frames and grows geometrically.
// - Nothing escapes the handler: it runs inside the socket layer's notification.

#include <algorithm>

#include "protocol/FrameReceiver.h"

namespace ccdlink {
namespace {

// Appends up to `wanted` bytes from the front of `rest` to the frame under way, consuming them.
void Take(ByteArray& buffer, int32_t& count, std::span<const uint8_t>& rest, int32_t wanted) {
  const size_t n = std::min(rest.size(), static_cast<size_t>(std::max(wanted, 0)));
  buffer.insert(buffer.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
  rest = rest.subspan(n);
  // n never exceeds kMaxFrameSize - count, so the add cannot overflow.
  count = CheckedAdd(count, static_cast<int32_t>(n));
}

// A header accepted for accumulation: its markers, and sizes that agree, within the largest
// frame accepted. Computed in 64 bits so that no field value can overflow the test.
bool HeadAcceptable(const typBufferHead& head) {
  const int64_t dataSize = head.lngDataSize;
  const int64_t messageSize = head.lngMessageSize;
  return head.bytSOM == kSOM && head.bytSOH == kSOH && head.bytEOH == kEOH && head.bytSTX == kSTX && dataSize >= 0 &&
         messageSize == dataSize + kHeadSize + kTailSize && messageSize <= kMaxFrameSize;
}

bool TailAcceptable(const typBufferTail& tail) { return tail.bytETX == kETX && tail.bytEOM == kEOM; }

// Bytes that can be the beginning of a frame accepted for accumulation: the markers that they
// hold, and, once the header is whole, its sizes. What follows a whole frame is kept only while
// this holds; anything else (a line end after a request, say) is dropped with the rest of the
// notification, as a frame that fails its test is, instead of swallowing the next request.
bool CanBeginFrame(std::span<const uint8_t> bytes) {
  if (bytes.size() >= static_cast<size_t>(kHeadSize)) return HeadAcceptable(ReadHead(bytes.data()));
  const struct {
    size_t offset;
    uint8_t marker;
  } markers[] = {{0, kSOM}, {8, kSOH}, {20, kEOH}, {21, kSTX}};
  for (const auto& m : markers) {
    if (bytes.size() > m.offset && bytes[m.offset] != m.marker) return false;
  }
  return true;
}

}  // namespace

int32_t FrameReceiver::ReceivedSize() const {
  const int32_t n = mtypReceiveHead.lngDataSize;
  if (n <= 0) return 0;
  return std::min(n, ByteArrayLength(mbytReceivedData));
}

size_t FrameReceiver::Footprint(size_t payloadBytes) {
  // The record as the queue holds it, and the payload's block (exactly as large as the payload)
  // with the allocator's header, rounded up to its granule.
  constexpr size_t kGranule = 16;
  const size_t block = payloadBytes == 0 ? 0 : (payloadBytes + 2 * kGranule - 1) / kGranule * kGranule;
  return sizeof(Request) + block;
}

void FrameReceiver::ForgetOverdue() {
  std::erase_if(owed, [](const OwedReply& o) { return o.forgetAt.Passed(); });
}

uint64_t FrameReceiver::NewestOwed(int16_t command, int32_t dataSize) const {
  for (auto it = owed.rbegin(); it != owed.rend(); ++it) {
    if (it->command == command && it->dataSize == dataSize) return it->serial;
  }
  return 0;
}

bool FrameReceiver::TakeAsOwed(const typBufferHead& head) {
  const auto match = std::find_if(owed.begin(), owed.end(), [&](const OwedReply& o) {
    return o.command == head.intCommand && o.dataSize == head.lngDataSize;
  });
  if (match == owed.end()) return false;
  owed.erase(owed.begin(), match + 1);
  return true;
}

uint64_t FrameReceiver::TakeRequest() {
  if (requests.empty()) {
    flags_.mblnRequestPending = kFalse;
    return connection;
  }
  Request& front = requests.front();
  const uint64_t from = front.connection;
  if (from == connection) {
    --queuedCount_;
    queuedBytes_ -= Footprint(front.payload.size());
  }
  mtypReceiveHead = front.head;
  receivedMark = front.mark;
  if (!front.payload.empty()) mbytReceivedData.swap(front.payload);
  requests.pop_front();
  flags_.mblnRequestPending = requests.empty() ? kFalse : kTrue;
  return from;
}

bool FrameReceiver::Accumulate(std::span<const uint8_t>& rest, std::span<const uint8_t>& payload) {
  if (mlngReceivedCount == 0) {
    if (rest.empty()) return false;
    ++framesBegun;
    // The bytes of a frame completed from the buffer are no longer needed.
    mbytReceiveBuffer.clear();

    // A frame whole at the front of the notification is examined where it lies.
    if (rest.size() >= static_cast<size_t>(kHeadSize)) {
      mtypReceiveHead = ReadHead(rest.data());
      receivedMark = rest[kMarkOffset];
      if (!HeadAcceptable(mtypReceiveHead)) {
        rest = {};
        return false;
      }
      const auto messageSize = static_cast<size_t>(mtypReceiveHead.lngMessageSize);
      if (rest.size() >= messageSize) {
        const int32_t dataSize = mtypReceiveHead.lngDataSize;
        mtypReceiveTail = ReadTail(rest.data() + kHeadSize + dataSize);
        if (!TailAcceptable(mtypReceiveTail)) {
          rest = {};
          return false;
        }
        payload = rest.subspan(kHeadSize, static_cast<size_t>(dataSize));
        rest = rest.subspan(messageSize);
        ++framesCompleted;
        return true;
      }
    }
  }

  // The header first: nothing is known of the frame before its 24 bytes are in.
  Take(mbytReceiveBuffer, mlngReceivedCount, rest, kHeadSize - mlngReceivedCount);
  if (mlngReceivedCount < kHeadSize) return false;

  // A header that fails a marker (or whose sizes cannot be a frame of ours) drops everything
  // accumulated, also when it was examined only now.
  mtypReceiveHead = ReadHead(mbytReceiveBuffer.data());
  receivedMark = mbytReceiveBuffer[kMarkOffset];
  if (!HeadAcceptable(mtypReceiveHead)) {
    mlngReceivedCount = 0;
    rest = {};
    return false;
  }

  // The rest of the frame, and no byte beyond it.
  const int32_t messageSize = mtypReceiveHead.lngMessageSize;
  Take(mbytReceiveBuffer, mlngReceivedCount, rest, messageSize - mlngReceivedCount);
  if (mlngReceivedCount < messageSize) return false;

  // The trailer lies within the accumulated bytes: dataSize + 26 == messageSize.
  const int32_t dataSize = mtypReceiveHead.lngDataSize;
  mtypReceiveTail = ReadTail(mbytReceiveBuffer.data() + kHeadSize + dataSize);
  mlngReceivedCount = 0;
  if (!TailAcceptable(mtypReceiveTail)) {
    rest = {};
    return false;
  }
  payload = std::span<const uint8_t>(mbytReceiveBuffer).subspan(kHeadSize, static_cast<size_t>(dataSize));
  ++framesCompleted;
  return true;
}

void FrameReceiver::mdssData_ReceiveByte(std::span<const uint8_t> ReceiveData) {
  // A client takes bytes only while a request waits for its reply, or replies are owed.
  const bool client = flags_.mblnClient != kFalse;
  if (client && bulk.Active()) {
    // A bulk reply's bytes go where they belong as they come, not through the buffers.
    ReceiveData = ReceiveData.subspan(bulk.Take(ReceiveData));
    if (ReceiveData.empty()) return;
  }
  if (client && !ClientTakesBytes()) {
    unaskedBytes += ReceiveData.size();
    return;
  }
  try {
    mbytChunk.assign(ReceiveData.begin(), ReceiveData.end());

    // The buffer holds exactly the bytes accumulated; a send resets only the count, so cut the
    // buffer back to it (keeping its capacity).
    if (mlngReceivedCount < 0 || static_cast<size_t>(mlngReceivedCount) > mbytReceiveBuffer.size()) {
      mlngReceivedCount = 0;
    }
    mbytReceiveBuffer.resize(static_cast<size_t>(mlngReceivedCount));
    std::span<const uint8_t> rest(ReceiveData);
    std::span<const uint8_t> payload;

    while (Accumulate(rest, payload)) {
      if (!CanBeginFrame(rest)) rest = {};
      if (client) {
        if (TakeAsOwed(mtypReceiveHead)) {
          // A reply to a request that nothing awaits any more: dropped.
        } else if (replyTaker != nullptr) {
          // Replies still owed would have come before this one.
          owed.clear();
          replyTaker->TakeReply(mtypReceiveHead, payload);
        } else if (flags_.mblnAwaitingResponse != kFalse) {
          // A frame without payload leaves the payload of an earlier one in place. The reply
          // ends the wait; whatever came after it is dropped.
          owed.clear();
          if (!payload.empty()) mbytReceivedData.assign(payload.begin(), payload.end());
          flags_.mblnAwaitingResponse = kFalse;
          unaskedBytes += rest.size();
          return;
        } else {
          // Owed are only replies that this frame is not: nothing asked for it.
          unaskedBytes += static_cast<uint64_t>(mtypReceiveHead.lngMessageSize) + rest.size();
          return;
        }
        if (rest.empty()) return;
        if (!ClientTakesBytes()) {
          unaskedBytes += rest.size();
          return;
        }
        continue;
      }
      if (!payload.empty()) mbytReceivedData.assign(payload.begin(), payload.end());
      // A server keeps the request for dispatch, within its connection's bounds, and goes on
      // with the bytes after it.
      const size_t footprint = Footprint(payload.size());
      if (queuedCount_ < kMaxQueuedRequests && queuedBytes_ + footprint <= kMaxQueuedBytes) {
        requests.push_back({mtypReceiveHead, receivedMark, ByteArray(payload.begin(), payload.end()), connection});
        ++queuedCount_;
        queuedBytes_ += footprint;
        flags_.mblnRequestPending = kTrue;
      } else {
        ++requestsDropped;
      }
      if (rest.empty()) return;
    }
  } catch (...) {
    // Only memory can run out here; the frame under way is dropped like a bad one.
    mlngReceivedCount = 0;
  }
}

}  // namespace ccdlink
