// Fuzz target: the frame receiver in both roles, fed a byte stream cut into arbitrary pieces.
//
// Input: one mode byte, then pieces (see Reader). Mode bit 0: client role (else server);
// bit 1: in the client role, a new request is "sent" after every completed reply, so the
// receiver accepts bytes again (else, once a reply is complete, everything later is dropped).
//
// After every piece the receiver is compared with a reference reassembly of the same stream:
// the frames it completes, the bytes it holds towards the next one, the latest header and
// payload. A header whose sizes disagree (lngMessageSize not lngDataSize + 26, or beyond the
// cap) is dropped at once, as a bad marker is.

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
  std::vector<uint8_t> lastData;  // payload of the latest complete frame
  typBufferHead lastHead{};       // the latest header examined
  bool headSeen = false;
};

bool SoundSizes(const typBufferHead& h) {
  return h.lngDataSize >= 0 && static_cast<int64_t>(h.lngDataSize) + 26 == h.lngMessageSize &&
         h.lngMessageSize <= kMaxFrameSize;
}

// Bytes that may still grow into a frame: every marker they hold in place, and a whole header
// sound.
bool MayBeginFrame(const std::vector<uint8_t>& b) {
  if (b.size() >= static_cast<size_t>(kHeadSize)) {
    const typBufferHead h = ReadHead(b.data());
    return HeadMarkersOk(h) && SoundSizes(h);
  }
  return (b.empty() || b[0] == kSOM) && (b.size() <= 8 || b[8] == kSOH) && (b.size() <= 20 || b[20] == kEOH) &&
         (b.size() <= 21 || b[21] == kSTX);
}

// Feeds a piece to the reference and returns how many frames it completed. A header that fails
// a marker, or whose sizes cannot be a frame (the receiver drops those at once), and a bad
// trailer drop everything accumulated and the rest of the piece; a client's complete reply
// drops the rest of the piece; a server goes on with the bytes after a complete request as long
// as they may begin a frame, and drops them else.
int Step(Reference& ref, std::span<const uint8_t> piece, bool client) {
  ref.acc.insert(ref.acc.end(), piece.begin(), piece.end());
  int completed = 0;
  while (ref.acc.size() >= static_cast<size_t>(kHeadSize)) {
    const typBufferHead h = ReadHead(ref.acc.data());
    ref.lastHead = h;
    ref.headSeen = true;
    if (!HeadMarkersOk(h) || !SoundSizes(h)) {
      ref.acc.clear();
      break;
    }
    const auto size = static_cast<size_t>(h.lngMessageSize);
    if (ref.acc.size() < size) break;
    const size_t t = static_cast<size_t>(h.lngDataSize) + kHeadSize;
    const typBufferTail tail = ReadTail(ref.acc.data() + t);
    if (tail.bytETX != kETX || tail.bytEOM != kEOM) {
      ref.acc.clear();
      break;
    }
    ++completed;
    if (h.lngDataSize > 0) ref.lastData.assign(ref.acc.begin() + kHeadSize, ref.acc.begin() + static_cast<long>(t));
    if (client) {
      ref.acc.clear();
      break;
    }
    ref.acc.erase(ref.acc.begin(), ref.acc.begin() + static_cast<long>(size));
    if (!MayBeginFrame(ref.acc)) {
      ref.acc.clear();
      break;
    }
  }
  return completed;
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
    const uint64_t completedBefore = d.receiver.framesCompleted;
    const size_t queuedBefore = d.receiver.requests.size();

    d.receiver.mdssData_ReceiveByte(piece);

    const auto completed = static_cast<int>(d.receiver.framesCompleted - completedBefore);
    if (!accepted) {
      // Dropped without a trace.
      FUZZ_CHECK(completed == 0);
      FUZZ_CHECK(d.receiver.mlngReceivedCount == countBefore);
      FUZZ_CHECK(d.receiver.mbytReceiveBuffer.size() == bufferBefore);
      FUZZ_CHECK(d.receiver.mbytChunk == chunkBefore);
      FUZZ_CHECK(SameHead(d.receiver.mtypReceiveHead, headBefore));
      FUZZ_CHECK(d.mblnAwaitingResponse == kFalse);
    } else {
      FUZZ_CHECK(std::equal(d.receiver.mbytChunk.begin(), d.receiver.mbytChunk.end(), piece.begin(), piece.end()));
      const int expected = Step(ref, piece, client);
      FUZZ_CHECK(completed == expected, completed, expected);
      FUZZ_CHECK(static_cast<size_t>(d.receiver.mlngReceivedCount) == ref.acc.size(), d.receiver.mlngReceivedCount,
                 static_cast<long long>(ref.acc.size()));
      if (ref.headSeen) FUZZ_CHECK(SameHead(ref.lastHead, d.receiver.mtypReceiveHead));
      if (client) {
        FUZZ_CHECK((d.mblnAwaitingResponse == kFalse) == (completed == 1), completed);
      } else {
        // Every complete request is kept for dispatch, in order (within the queue's bound).
        FUZZ_CHECK(d.receiver.requests.size() <= queuedBefore + static_cast<size_t>(completed));
        FUZZ_CHECK((d.mblnRequestPending != kFalse) == !d.receiver.requests.empty());
        // Dispatch them, as the server loop would; the header of the one taken last stands in
        // mtypReceiveHead then.
        if (d.mblnRequestPending != kFalse) {
          while (d.mblnRequestPending != kFalse) d.receiver.TakeRequest();
          ref.lastHead = d.receiver.mtypReceiveHead;
        }
      }
    }
    // Invariants of every state.
    FUZZ_CHECK(d.receiver.mlngReceivedCount >= 0 && d.receiver.mlngReceivedCount <= kMaxFrameSize,
               d.receiver.mlngReceivedCount);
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
    if (client && completed != 0 && rearm) d.mblnAwaitingResponse = kTrue;
  }
  return 0;
}
