// The frame receiver: handler of the data socket's receive notification.
//
// It accumulates the pieces of one frame in mbytReceiveBuffer, checks the markers and hands a
// complete frame to the rest of the object. Guarantees:
// - No length from the wire is trusted: a header whose sizes disagree, or that claims more
//   than kMaxFrameSize, is dropped as soon as it is examined, so the buffer never grows for it.
// - Nothing is read outside the bytes accumulated.
// - Only the bytes the current frame can still use are kept: the rest of a notification that
//   completes or drops a frame is dropped with it, which is what appending everything and then
//   dropping would leave. The buffer thus never holds more than kMaxFrameSize bytes.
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

// A header accepted for accumulation: sizes that agree, within the largest frame accepted.
// Computed in 64 bits so that no field value can overflow the test.
bool SizesAcceptable(const typBufferHead& head) {
  const int64_t dataSize = head.lngDataSize;
  const int64_t messageSize = head.lngMessageSize;
  return dataSize >= 0 && messageSize == dataSize + kHeadSize + kTailSize && messageSize <= kMaxFrameSize;
}

}  // namespace

int32_t FrameReceiver::ReceivedSize() const {
  const int32_t n = mtypReceiveHead.lngDataSize;
  if (n <= 0) return 0;
  return std::min(n, ByteArrayLength(mbytReceivedData));
}

void FrameReceiver::mdssData_ReceiveByte(std::span<const uint8_t> ReceiveData) {
  // A client takes bytes only while a request waits for its reply.
  if (flags_.mblnClient != kFalse && flags_.mblnAwaitingResponse == kFalse) return;
  try {
    mbytChunk.assign(ReceiveData.begin(), ReceiveData.end());

    // The buffer holds exactly the bytes accumulated; a send resets only the count, so cut the
    // buffer back to it (keeping its capacity).
    if (mlngReceivedCount < 0 || static_cast<size_t>(mlngReceivedCount) > mbytReceiveBuffer.size()) {
      mlngReceivedCount = 0;
    }
    mbytReceiveBuffer.resize(static_cast<size_t>(mlngReceivedCount));
    std::span<const uint8_t> rest(mbytChunk);

    // The header first: nothing is known of the frame before its 24 bytes are in.
    Take(mbytReceiveBuffer, mlngReceivedCount, rest, kHeadSize - mlngReceivedCount);
    if (mlngReceivedCount < kHeadSize) return;

    // A header that fails a marker (or whose sizes cannot be a frame of ours) drops everything
    // accumulated, also when it was examined only now.
    mtypReceiveHead = ReadHead(mbytReceiveBuffer.data());
    if (mtypReceiveHead.bytSOM != kSOM || mtypReceiveHead.bytSOH != kSOH || mtypReceiveHead.bytEOH != kEOH ||
        mtypReceiveHead.bytSTX != kSTX || !SizesAcceptable(mtypReceiveHead)) {
      mlngReceivedCount = 0;
      return;
    }

    // The rest of the frame, and no byte beyond it.
    const int32_t messageSize = mtypReceiveHead.lngMessageSize;
    Take(mbytReceiveBuffer, mlngReceivedCount, rest, messageSize - mlngReceivedCount);
    if (mlngReceivedCount < messageSize) return;

    // The trailer lies within the accumulated bytes: dataSize + 26 == messageSize.
    const int32_t dataSize = mtypReceiveHead.lngDataSize;
    mtypReceiveTail = ReadTail(mbytReceiveBuffer.data() + kHeadSize + dataSize);
    if (mtypReceiveTail.bytETX != kETX || mtypReceiveTail.bytEOM != kEOM) {
      mlngReceivedCount = 0;
      return;
    }

    // A frame without payload leaves the payload of an earlier one in place.
    if (dataSize > 0) {
      const auto first = mbytReceiveBuffer.begin() + kHeadSize;
      mbytReceivedData.assign(first, first + dataSize);
    }

    // Complete: back to idle, and the waiting side learns of it.
    mlngReceivedCount = 0;
    if (flags_.mblnClient != kFalse) {
      flags_.mblnAwaitingResponse = kFalse;
    } else {
      flags_.mblnRequestPending = kTrue;
    }
  } catch (...) {
    // Only memory can run out here; the frame under way is dropped like a bad one.
    mlngReceivedCount = 0;
  }
}

}  // namespace ccdlink
