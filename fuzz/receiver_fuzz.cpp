// Fuzz target: the frame receiver in both roles, fed a byte stream cut into arbitrary pieces.
//
// Input: one mode byte, then pieces (see Reader). Mode bit 0: client role (else server);
// bit 1: in the client role, a new request is "sent" after every completed reply, so the
// receiver accepts bytes again (else, once a reply is complete, everything later is dropped).
//
// After every piece the receiver is compared with a reference reassembly of the same stream.
// Frames whose sizes agree (lngMessageSize = lngDataSize + 26, within the cap) must be handled
// exactly as the reference does; for a header whose sizes disagree the receiver may drop at
// once or wait, so the reference only checks what it does then and follows its lead.

#include <algorithm>
#include <cstring>

#include "FuzzSupport.h"
#include "protocol/FrameReceiver.h"

namespace {

using namespace ccdlink;
using ccdlink::fuzz::HeadMarkersOk;

// The receiver alone, with the flags it reads and sets.
struct ReceiverUnderTest : LinkFlags {
  FrameReceiver receiver{*this};
};

bool SameHead(const typBufferHead& a, const typBufferHead& b) {
  uint8_t x[kHeadSize];
  uint8_t y[kHeadSize];
  WriteHead(a, x);
  WriteHead(b, y);
  return std::memcmp(x, y, kHeadSize) == 0;
}

struct Reference {
  std::vector<uint8_t> acc;       // bytes of the frame under way
  bool uncertain = false;         // a header with disagreeing sizes is under way
  std::vector<uint8_t> lastData;  // payload of the latest complete frame
};

// Checks a completion or a drop of a frame whose header had disagreeing sizes: whatever the
// receiver completed must lie within the bytes accumulated.
void CheckUncertain(Reference& ref, ReceiverUnderTest& d, bool completed) {
  if (d.receiver.mlngReceivedCount != 0) {
    FUZZ_CHECK(!completed);
    FUZZ_CHECK(static_cast<size_t>(d.receiver.mlngReceivedCount) == ref.acc.size(), d.receiver.mlngReceivedCount,
               static_cast<long long>(ref.acc.size()));
    return;
  }
  if (completed) {
    const typBufferHead& h = d.receiver.mtypReceiveHead;
    FUZZ_CHECK(HeadMarkersOk(h));
    FUZZ_CHECK(h.lngDataSize >= 0, h.lngDataSize);
    const size_t end = static_cast<size_t>(h.lngDataSize) + kHeadSize + kTailSize;
    FUZZ_CHECK(end <= ref.acc.size(), static_cast<long long>(end), static_cast<long long>(ref.acc.size()));
    FUZZ_CHECK(ref.acc[end - 2] == kETX && ref.acc[end - 1] == kEOM);
    if (h.lngDataSize > 0) ref.lastData.assign(ref.acc.begin() + kHeadSize, ref.acc.begin() + kHeadSize + h.lngDataSize);
  }
  ref.acc.clear();
  ref.uncertain = false;
}

void Step(Reference& ref, ReceiverUnderTest& d, std::span<const uint8_t> piece, bool completed) {
  ref.acc.insert(ref.acc.end(), piece.begin(), piece.end());
  if (ref.uncertain) return CheckUncertain(ref, d, completed);
  if (ref.acc.size() < static_cast<size_t>(kHeadSize)) {
    FUZZ_CHECK(!completed);
    FUZZ_CHECK(static_cast<size_t>(d.receiver.mlngReceivedCount) == ref.acc.size(), d.receiver.mlngReceivedCount);
    return;
  }
  const typBufferHead h = ReadHead(ref.acc.data());
  FUZZ_CHECK(SameHead(h, d.receiver.mtypReceiveHead));
  if (!HeadMarkersOk(h)) {
    FUZZ_CHECK(!completed);
    FUZZ_CHECK(d.receiver.mlngReceivedCount == 0, d.receiver.mlngReceivedCount);
    ref.acc.clear();
    return;
  }
  const bool sound = h.lngDataSize >= 0 && static_cast<int64_t>(h.lngDataSize) + 26 == h.lngMessageSize &&
                     h.lngMessageSize <= kMaxFrameSize;
  if (!sound) {
    ref.uncertain = true;
    return CheckUncertain(ref, d, completed);
  }
  if (ref.acc.size() < static_cast<size_t>(h.lngMessageSize)) {
    FUZZ_CHECK(!completed);
    FUZZ_CHECK(static_cast<size_t>(d.receiver.mlngReceivedCount) == ref.acc.size(), d.receiver.mlngReceivedCount);
    return;
  }
  const size_t t = static_cast<size_t>(h.lngDataSize) + kHeadSize;
  const typBufferTail tail = ReadTail(ref.acc.data() + t);
  FUZZ_CHECK(d.receiver.mtypReceiveTail.bytETX == tail.bytETX && d.receiver.mtypReceiveTail.bytEOM == tail.bytEOM);
  FUZZ_CHECK(d.receiver.mlngReceivedCount == 0, d.receiver.mlngReceivedCount);
  const bool good = tail.bytETX == kETX && tail.bytEOM == kEOM;
  FUZZ_CHECK(completed == good, completed, good);
  if (good && h.lngDataSize > 0) ref.lastData.assign(ref.acc.begin() + kHeadSize, ref.acc.begin() + static_cast<long>(t));
  ref.acc.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ccdlink::fuzz::Reader in(data, size);
  const uint8_t mode = in.Byte();
  const bool client = (mode & 1) != 0;
  const bool rearm = (mode & 2) != 0;

  ReceiverUnderTest d;
  d.mblnClient = client ? kTrue : kFalse;
  d.mblnAwaitingResponse = client ? kTrue : kFalse;

  Reference ref;
  while (!in.Empty()) {
    const auto piece = in.Piece();
    const bool accepted = !client || d.mblnAwaitingResponse != kFalse;
    const int32_t countBefore = d.receiver.mlngReceivedCount;
    const size_t bufferBefore = d.receiver.mbytReceiveBuffer.size();
    const ByteArray chunkBefore = d.receiver.mbytChunk;
    const typBufferHead headBefore = d.receiver.mtypReceiveHead;
    d.mblnRequestPending = kFalse;

    d.receiver.mdssData_ReceiveByte(piece);

    const bool completed = client ? (accepted && d.mblnAwaitingResponse == kFalse) : d.mblnRequestPending != kFalse;
    if (!accepted) {
      // Dropped without a trace.
      FUZZ_CHECK(d.receiver.mlngReceivedCount == countBefore);
      FUZZ_CHECK(d.receiver.mbytReceiveBuffer.size() == bufferBefore);
      FUZZ_CHECK(d.receiver.mbytChunk == chunkBefore);
      FUZZ_CHECK(SameHead(d.receiver.mtypReceiveHead, headBefore));
      FUZZ_CHECK(d.mblnAwaitingResponse == kFalse);
    } else {
      FUZZ_CHECK(std::equal(d.receiver.mbytChunk.begin(), d.receiver.mbytChunk.end(), piece.begin(), piece.end()));
      Step(ref, d, piece, completed);
    }
    // Invariants of every state.
    FUZZ_CHECK(d.receiver.mlngReceivedCount >= 0 && d.receiver.mlngReceivedCount <= kMaxFrameSize, d.receiver.mlngReceivedCount);
    FUZZ_CHECK(d.receiver.mbytReceiveBuffer.size() <= static_cast<size_t>(kMaxFrameSize));
    FUZZ_CHECK(d.receiver.mbytReceiveBuffer.size() >= static_cast<size_t>(d.receiver.mlngReceivedCount));
    if (d.receiver.mlngReceivedCount >= kHeadSize) {
      // A frame under way has a good header, is not complete, and does not exceed the cap.
      FUZZ_CHECK(HeadMarkersOk(d.receiver.mtypReceiveHead));
      FUZZ_CHECK(d.receiver.mlngReceivedCount < d.receiver.mtypReceiveHead.lngMessageSize, d.receiver.mlngReceivedCount,
                 d.receiver.mtypReceiveHead.lngMessageSize);
      FUZZ_CHECK(d.receiver.mtypReceiveHead.lngMessageSize <= kMaxFrameSize, d.receiver.mtypReceiveHead.lngMessageSize);
    }
    FUZZ_CHECK(d.receiver.mbytReceivedData == ref.lastData, static_cast<long long>(d.receiver.mbytReceivedData.size()),
               static_cast<long long>(ref.lastData.size()));
    if (client && completed && rearm) d.mblnAwaitingResponse = kTrue;
  }
  return 0;
}
