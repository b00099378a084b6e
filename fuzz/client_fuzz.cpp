// Fuzz target: the client exchange fed arbitrary replies.
//
// A client object calls camera methods one after the other; while it waits, every pump pass
// takes the next record of the input and acts as the server would, or would not:
//   op % 4 == 0: raw bytes: a piece (see Reader), delivered as it is.
//   op % 4 == 1: a reply to the latest request, its code and data size right, its error return
//                chosen by a byte (success, the accepted codes, failures, or 4 raw bytes),
//                its payload from the input; cut into pieces of op / 4 bytes (0: whole).
//   op % 4 == 2: the clock moves 1 to 3 seconds.
//   op % 4 == 3: a reply to the latest request with its data size or code off by a byte.
// Once the input is used up, every pass moves the clock one second, so each call ends.
//
// The calls are those of ClientCalls.h, one per camera method, chosen by a byte.
//
// Checked: every call returns or raises a LinkError, never anything else; after a raised error
// no output parameter of a scalar method has been written; every request is well-formed.

#include <algorithm>
#include <exception>
#include <iterator>

#include "ClientCalls.h"
#include "FuzzSupport.h"
#include "support/StandIns.h"

namespace {

using namespace ccdlink;

using fuzz::Arg;
using fuzz::kReplyCodes;
using fuzz::Outputs;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::StandIns parts;
  CcdLink link(parts.Parts());
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
  d.mblnConnected = kTrue;

  fuzz::Reader in(data, size);
  link.ResponseTimeout(in.Byte() % 4);
  size_t requests = 0;

  parts.pump->onPass = [&] {
    // Every request the client sent is one well-formed frame.
    for (; requests < parts.data->sent.size(); ++requests) {
      FUZZ_CHECK(fuzz::WellFormedFrame(parts.data->sent[requests]));
      // BulkDownload is off: no request is marked.
      FUZZ_CHECK(parts.data->sent[requests][kMarkOffset] == 0);
      FUZZ_CHECK(ReadHead(parts.data->sent[requests].data()).lngErrorReturn == 0);
    }
    if (in.Empty()) return parts.clock->Advance(1);
    const uint8_t op = in.Byte();
    const test::Bytes* request = parts.data->sent.empty() ? nullptr : &parts.data->sent.back();
    switch (op % 4) {
      case 0: parts.data->DeliverReceive(in.Piece()); break;
      case 1:
      case 3: {
        if (request == nullptr) break;
        const typBufferHead h = ReadHead(request->data());
        const uint8_t pick = in.Byte();
        int32_t code = pick < std::size(kReplyCodes) * 16 ? kReplyCodes[pick % std::size(kReplyCodes)] : Arg(in);
        int16_t command = h.intCommand;
        size_t n = static_cast<size_t>(h.lngDataSize);
        if (op % 4 == 3) {
          if (pick & 1)
            command = static_cast<int16_t>(command + (pick & 2 ? 1 : -1));
          else
            n = (pick & 2) ? n + 1 : (n > 0 ? n - 1 : n + 4);
        }
        test::Bytes payload(n, 0);
        const auto s = in.Take(n);
        std::copy(s.begin(), s.end(), payload.begin());
        const test::Bytes f = test::MakeFrame(command, code, payload);
        const size_t cut = op / 4u == 0 ? f.size() : op / 4u;
        for (size_t at = 0; at < f.size(); at += cut)
          parts.data->DeliverReceive(std::span<const uint8_t>(f.data() + at, std::min(cut, f.size() - at)));
        break;
      }
      case 2: parts.clock->Advance(1 + in.Byte() % 3); break;
    }
  };

  // Calls until the input is used up; the last call ends by the clock.
  do {
    const size_t which = in.Byte() % std::size(fuzz::kClientCalls);
    Outputs out;
    try {
      fuzz::kClientCalls[which].call(link, in, out);
    } catch (const LinkError&) {
      FUZZ_CHECK(out.Unset(), static_cast<long long>(which));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "call %zu raised %s\n", which, e.what());
      fuzz::Fail("an error other than LinkError", static_cast<long long>(which));
    } catch (...) {
      fuzz::Fail("an unknown exception", static_cast<long long>(which));
    }
  } while (!in.Empty());
  return 0;
}
