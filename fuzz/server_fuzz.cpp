// Fuzz target: the serving object with the simulated camera, fed request streams.
//
// The object is in the server role with a connection taken (mblnConnected True); bytes reach it
// through the data socket's receive notification, and each complete request is dispatched by
// the server loop's ServeRequests, exactly as Serve does between its waits. The pump ends a
// ServeRequests that finds nothing pending by dropping the connection flag for that call.
//
// Input: records, each an op byte and its operands.
//   op % 4 == 0: raw bytes: a piece (see Reader), delivered as it is.
//   op % 4 == 1: a frame with any code: code (2 bytes), data size (2 bytes, below 8 KiB),
//                payload from the input (zero when it runs out); markers and sizes fixed up.
//   op % 4 == 2: a request of a table command (1 + byte % 41) with its proper payload size
//                (array commands: plus a count byte of elements), payload from the input.
//   op % 4 == 3: the connection closes and the next client is accepted, before the server
//                loop has seen the close when op / 4 is odd (in the same pass), else after it
//                has run what the departed client left.
// In ops 1 and 2, op / 4 is the piece length the frame is cut into (0: whole).
//
// Checked: every reply is a well-formed frame with the request's code and the data size that
// answers it (see ExpectedReplySize), unmarked but for the answer to a command 4 that asks for
// bulk, at most one per request but for a bulk request (frames in order that cover its range), exactly one for a scalar table
// command of its proper size, none for codes outside the table; the only error that leaves a
// dispatch is a LinkError. Every complete request is dispatched, also several that arrive in
// one piece. What a departed client left is run before the next client is served and sends
// nothing: every request that the next client is served came on its own connection.

#include <algorithm>

#include "Commands.h"
#include "FuzzSupport.h"
#include "ccdlink/SimulatedCamera.h"
#include "support/StandIns.h"

namespace {

using namespace ccdlink;
using fuzz::kCommandSizes;

// Payload bytes from the input, zero where it has run out.
test::Bytes PayloadFrom(fuzz::Reader& in, size_t n) {
  test::Bytes p(n, 0);
  const auto s = in.Take(n);
  std::copy(s.begin(), s.end(), p.begin());
  return p;
}

// The data size of the reply to a request: the request's own for every request of the proper
// size. A scalar command answers a longer request with its own size (it reads its fields at
// their offsets and ignores the rest) and a shorter one with the request's size. -1 where it
// is the server's choice.
int32_t ExpectedReplySize(int code, int32_t dataSize) {
  const auto& s = kCommandSizes[code];
  if (code == mGETACQUIREDDATA) return dataSize >= 4 ? 4 : -1;
  // A piece request is answered with its own size, refused ones included.
  if (code == mSENDACQUIREDDATA) return dataSize;
  if (s.unit != 0) return dataSize > s.fixed ? dataSize : -1;
  return std::min(dataSize, s.fixed);
}

void DeliverCut(test::ScriptSocket& socket, const test::Bytes& frame, size_t cut) {
  if (cut == 0) cut = frame.size();
  for (size_t at = 0; at < frame.size(); at += cut) {
    const size_t n = std::min(cut, frame.size() - at);
    socket.DeliverReceive(std::span<const uint8_t>(frame.data() + at, n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::StandIns parts;
  // A small detector keeps every acquisition cheap; the camera runs on the fake clock.
  sim::SimulatedCamera::Options camera;
  camera.width = 128;
  camera.height = 16;
  camera.clock = parts.clock;
  parts.driver = std::make_shared<sim::SimulatedCamera>(camera);
  CcdLink link(parts.Parts());
  link.Client(false);
  // A limit as a served network has one (the object has none by default): a raw command 4 may
  // ask for any size, and a store of up to 64 MiB keeps the target within its memory.
  link.MaxImageValues(16 * 1024 * 1024);
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
  d.mblnConnected = kTrue;

  int passesInCall = 0;
  parts.pump->onPass = [&] {
    FUZZ_CHECK(++passesInCall < 1000, passesInCall);
    if (d.mblnRequestPending == kFalse) d.mblnConnected = kFalse;
  };

  // Dispatches every pending request and checks what was sent for it.
  auto serve = [&] {
    while (d.mblnRequestPending != kFalse) {
      FUZZ_CHECK(!d.receiver.requests.empty());
      // What the request says, kept: serving it takes it out of the receiver's queue.
      const auto& next = d.receiver.requests.front();
      const int16_t code = next.head.intCommand;
      const int32_t dataSize = next.head.lngDataSize;
      const uint8_t mark = next.mark;
      FUZZ_CHECK(next.connection == d.receiver.connection);
      const size_t before = parts.data->sent.size();
      passesInCall = 0;
      try {
        CcdLinkTestPeer::Of(link).server.ServeRequests();
      } catch (const LinkError&) {
        // Serve ignores it: the request is abandoned.
      }
      d.mblnConnected = kTrue;
      const size_t replies = parts.data->sent.size() - before;
      if (code == mSENDACQUIREDDATA && mark == kMarkBulkRequest) {
        // A bulk reply: frames in index order that cover the range asked for, or one in error.
        FUZZ_CHECK(replies >= 1);
        int64_t at = 0;
        for (size_t i = before; i < parts.data->sent.size(); ++i) {
          const auto& frame = parts.data->sent[i];
          FUZZ_CHECK(fuzz::WellFormedFrame(frame), static_cast<long long>(frame.size()));
          const typBufferHead h = ReadHead(frame.data());
          FUZZ_CHECK(h.intCommand == code && frame[kMarkOffset] == kMarkBulkFrame, h.intCommand);
          if (h.lngErrorReturn != ReturnCode::Success) {
            FUZZ_CHECK(replies == 1 && h.lngErrorReturn == ReturnCode::DataAccessError && h.lngDataSize == 8);
            continue;
          }
          const int32_t first = GetLong(frame.data() + kHeadSize), n = GetLong(frame.data() + kHeadSize + 4);
          if (i == before) at = first;
          FUZZ_CHECK(first == at && n >= 1 && n <= kBulkFrameValues && h.lngDataSize == 8 + 4 * n, first, n);
          at += n;
        }
        continue;
      }
      FUZZ_CHECK(replies <= 1, static_cast<long long>(replies));
      if (!fuzz::InTable(code)) FUZZ_CHECK(replies == 0, code);
      const bool scalar = fuzz::InTable(code) && kCommandSizes[code].unit == 0 && code != mGETACQUIREDDATA;
      if (scalar && dataSize == kCommandSizes[code].fixed) FUZZ_CHECK(replies == 1, code, dataSize);
      if (replies == 1) {
        const auto& reply = parts.data->sent.back();
        FUZZ_CHECK(fuzz::WellFormedFrame(reply), code, static_cast<long long>(reply.size()), dataSize);
        const typBufferHead h = ReadHead(reply.data());
        FUZZ_CHECK(h.intCommand == code, h.intCommand, code);
        // Only a command 4 marked as taking bulk is answered marked, as sending it.
        const uint8_t marked = code == mGETACQUIREDDATA && mark == kMarkTakesBulk ? kMarkSendsBulk : 0;
        FUZZ_CHECK(reply[kMarkOffset] == marked, reply[kMarkOffset], code);
        const int32_t expected = ExpectedReplySize(code, dataSize);
        if (expected >= 0) FUZZ_CHECK(h.lngDataSize == expected, h.lngDataSize, expected, code);
      }
    }
  };

  fuzz::Reader in(data, size);
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    const size_t cut = op / 4u;
    switch (op % 4) {
      case 0: parts.data->DeliverReceive(in.Piece()); break;
      case 1: {
        const auto code = static_cast<int16_t>(in.Word());
        const size_t n = in.Word() % 8192u;
        DeliverCut(*parts.data, test::MakeFrame(code, 0, PayloadFrom(in, n)), cut);
        break;
      }
      case 2: {
        const int code = 1 + in.Byte() % kLastCommand;
        size_t n = static_cast<size_t>(kCommandSizes[code].fixed);
        if (kCommandSizes[code].unit != 0) n += static_cast<size_t>(kCommandSizes[code].unit) * in.Byte();
        test::Bytes payload = PayloadFrom(in, n);
        // Image sizes up to the server's limit cost a store of up to 64 MiB; keep the fixed-up
        // ones small so the target stays fast (raw frames still reach any size).
        if (code == mGETACQUIREDDATA) PutLong(payload.data(), GetLong(payload.data()) % 65536);
        DeliverCut(*parts.data, test::MakeFrame(static_cast<int16_t>(code), 0, payload), cut);
        break;
      }
      case 3: {
        auto& server = CcdLinkTestPeer::Of(link).server;
        const auto id = static_cast<int16_t>(1 + in.Byte());
        const bool samePass = cut % 2 == 1;
        parts.data->DeliverClose();
        FUZZ_CHECK(d.mblnConnected == kFalse);
        if (samePass) parts.answer->DeliverAccept(id);
        const size_t before = parts.data->sent.size();
        passesInCall = 0;
        server.AfterClient();
        FUZZ_CHECK(parts.data->sent.size() == before);
        FUZZ_CHECK(d.receiver.requests.empty() || d.receiver.requests.front().connection == d.receiver.connection);
        if (!samePass) parts.answer->DeliverAccept(id);
        FUZZ_CHECK(d.mblnConnected != kFalse);
        server.TakeClient();
        break;
      }
    }
    parts.clock->Advance(1);
    serve();
  }
  return 0;
}
