// The seeds of the fuzz targets, made from the command table at build time so that no seed of a
// command is ever stale: valid frames of every command, in both roles, whole and cut into
// pieces, every camera method's call answered well and badly, and a few malformed inputs made
// by hand, in the input format of each target.

#include "Seeds.h"

#include <iterator>
#include <string>
#include <vector>

#include "ClientCalls.h"
#include "Commands.h"
#include "support/StandIns.h"

namespace ccdlink::fuzz {
namespace {

using test::Bytes;
using test::Concat;
using test::LE;
using test::MakeFrame;

// A payload of n bytes with a recognisable pattern.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return p;
}

// Bytes as receiver pieces of at most `cut` bytes (1 to 255).
Bytes Pieces(const Bytes& stream, size_t cut) {
  Bytes out;
  for (size_t at = 0; at < stream.size(); at += cut) {
    const size_t n = std::min(cut, stream.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
  }
  return out;
}

// The payload of a sensible request of each command, by the shape of its body (array commands
// with a few elements).
Bytes RequestPayload(int code) {
  if (code == mGETACQUIREDDATA) return LE(int32_t{100});
  if (code == mSENDACQUIREDDATA) return Concat({LE(int32_t{1}), LE(int32_t{100}), Bytes(400, 0)});
  switch (commands::kCommands[static_cast<size_t>(code)].body) {
    case commands::Body::I2CRead: return Concat({{0x50}, LE(int32_t{4}), Bytes(4, 0)});
    case commands::Body::I2CWrite: return Concat({{0x50}, LE(int32_t{4}), {1, 2, 3, 4}});
    case commands::Body::List:
      return Concat({LE(int32_t{2}), LE(int32_t{10}), LE(int32_t{20}), LE(int32_t{30}), LE(int32_t{40})});
    case commands::Body::Scalar:
    case commands::Body::HandWritten: break;
  }
  return Pattern(static_cast<size_t>(kCommandSizes[code].fixed), static_cast<uint8_t>(code));
}

Bytes WithByte(Bytes f, size_t at, uint8_t v) {
  f[at] = v;
  return f;
}

Bytes WithLong(Bytes f, size_t at, int32_t v) {
  PutLong(f.data() + at, v);
  return f;
}

void Receiver(Corpus& c) {
  for (int code = kFirstCommand; code <= kLastCommand; ++code) {
    const Bytes request = MakeFrame(static_cast<int16_t>(code), 0, RequestPayload(code));
    const Bytes reply = MakeFrame(static_cast<int16_t>(code), ReturnCode::Success, Pattern(request.size() - 26, 0x33));
    const std::string n = std::to_string(code);
    c["receiver/request-" + n] = Concat({{0x00, 0x00}, request});
    c["receiver/reply-" + n] = Concat({{0x03, 0x00}, reply});
    c["receiver/request-" + n + "-cut7"] = Concat({{0x00}, Pieces(request, 7)});
    c["receiver/reply-" + n + "-cut1"] = Concat({{0x01}, Pieces(reply, 1)});
  }
  const Bytes f = MakeFrame(mSETEXPOSURETIME, 0, LE(0.5f));
  const Bytes g = MakeFrame(mGETSTATUS, ReturnCode::Success, LE(int32_t{ReturnCode::Idle}));
  c["receiver/two-in-one-piece"] = Concat({{0x00}, Pieces(Concat({f, f}), 60)});
  c["receiver/client-rearm"] = Concat({{0x03}, Pieces(Concat({g, g, g}), 13)});
  c["receiver/client-drops-after-reply"] = Concat({{0x01}, Pieces(g, 30), Pieces(g, 30)});
  const size_t markers[] = {0, 8, 20, 21, 28, 29};
  for (size_t at : markers)
    c["receiver/bad-marker-" + std::to_string(at)] = Concat({{0x00}, Pieces(WithByte(f, at, 0), 255), Pieces(f, 255)});
  c["receiver/size-mismatch"] = Concat({{0x00}, Pieces(WithLong(f, 4, 31), 255), Pieces(f, 255)});
  c["receiver/size-short"] = Concat({{0x00}, Pieces(WithLong(f, 4, 27), 255), Pieces(f, 255)});
  c["receiver/data-size-negative"] =
      Concat({{0x00}, Pieces(WithLong(WithLong(f, 16, -1), 4, 25), 255), Pieces(f, 255)});
  c["receiver/size-4gib"] =
      Concat({{0x00}, Pieces(WithLong(WithLong(f, 4, -1), 16, -27), 255), Pieces(Bytes(600, 0xAA), 200)});
  c["receiver/size-above-cap"] = Concat(
      {{0x00}, Pieces(WithLong(WithLong(f, 4, kMaxFrameSize + 1), 16, kMaxFrameSize - 25), 255), Pieces(f, 255)});
  c["receiver/data-size-0"] = Concat({{0x00}, Pieces(f, 255), Pieces(MakeFrame(mSTARTACQUISITION, 0, {}), 255)});
}

// Server records (see server_fuzz.cpp).
Bytes TableRequest(int code, uint8_t cut, const Bytes& payload, int elements = -1) {
  Bytes r = {static_cast<uint8_t>(2 | cut << 2), static_cast<uint8_t>(code - 1)};
  if (kCommandSizes[code].unit != 0) r.push_back(static_cast<uint8_t>(elements));
  return Concat({r, payload});
}

Bytes AnyFrame(int16_t code, const Bytes& payload) {
  const auto c = static_cast<uint16_t>(code);
  const auto n = static_cast<uint16_t>(payload.size());
  return Concat({{0x01, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(n),
                  static_cast<uint8_t>(n >> 8)},
                 payload});
}

int Elements(int code, const Bytes& payload) {
  const auto& s = kCommandSizes[code];
  return s.unit == 0 ? -1
                     : static_cast<int>((payload.size() - static_cast<size_t>(s.fixed)) / static_cast<size_t>(s.unit));
}

void Server(Corpus& c) {
  Bytes all;
  for (int code = kFirstCommand; code <= kLastCommand; ++code) {
    const Bytes p = RequestPayload(code);
    const Bytes r = TableRequest(code, 0, p, Elements(code, p));
    c["server/request-" + std::to_string(code)] = r;
    all = Concat({all, r});
  }
  c["server/every-command"] = all;
  c["server/every-command-cut"] = [] {
    Bytes out;
    for (int code = kFirstCommand; code <= kLastCommand; ++code) {
      const Bytes p = RequestPayload(code);
      out = Concat({out, TableRequest(code, static_cast<uint8_t>(1 + code % 13), p, Elements(code, p))});
    }
    return out;
  }();
  const Bytes image = Concat({TableRequest(mSETIMAGE, 0, Concat({LE(1), LE(1), LE(1), LE(64), LE(1), LE(16)})),
                              TableRequest(mSTARTACQUISITION, 0, {}), TableRequest(mGETSTATUS, 0, Bytes(4, 0)),
                              TableRequest(mGETACQUIREDDATA, 0, LE(int32_t{1024})),
                              TableRequest(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(1000), Bytes(4000, 0)}), 1000),
                              TableRequest(mSENDACQUIREDDATA, 0, Concat({LE(1001), LE(24), Bytes(96, 0)}), 24),
                              TableRequest(mSENDACQUIREDDATA, 0, Concat({LE(1000), LE(30), Bytes(120, 0)}), 30)});
  c["server/image-download"] = image;
  c["server/set-then-read"] =
      Concat({TableRequest(mSETEXPOSURETIME, 0, LE(0.25f)), TableRequest(mGETACQUISITIONTIMINGS, 0, Bytes(12, 0)),
              TableRequest(mOUTAUXPORT, 0, Concat({LE(2), LE(1)})), TableRequest(mINAUXPORT, 0, Concat({LE(2), LE(0)})),
              TableRequest(mI2CBURSTWRITE, 0, Concat({{0x50}, LE(3), {9, 8, 7}}), 3),
              TableRequest(mI2CBURSTREAD, 0, Concat({{0x50}, LE(3), {0, 0, 0}}), 3)});
  c["server/codes-outside-table"] =
      Concat({AnyFrame(0, {}), AnyFrame(kLastCommand + 1, Bytes(4, 0)), AnyFrame(-1, Bytes(8, 0)), AnyFrame(32767, {}),
              AnyFrame(-32768, Bytes(4, 0)), TableRequest(mGETSTATUS, 0, Bytes(4, 0))});
  c["server/short-payloads"] = Concat({AnyFrame(mSETIMAGE, Bytes(3, 1)), AnyFrame(mGETHORIZONTALSPEED, {}),
                                       AnyFrame(mSENDACQUIREDDATA, Bytes(5, 0)), AnyFrame(mI2CBURSTREAD, Bytes(5, 0)),
                                       AnyFrame(mSETRANDOMTRACK, Bytes(6, 0)), AnyFrame(mGETACQUIREDDATA, {})});
  // The bulk download: command 4 asking for bulk, the whole image in bulk, a range past it, one
  // from 0, and a bulk request of the wrong size.
  const auto marked = [](Bytes f, uint8_t mark) { return WithByte(std::move(f), kMarkOffset, mark); };
  c["server/bulk-download"] = Concat({
      TableRequest(mSETIMAGE, 0, Concat({LE(1), LE(1), LE(1), LE(64), LE(1), LE(16)})),
      TableRequest(mSTARTACQUISITION, 0, {}),
      {0x00},
      Pieces(marked(MakeFrame(mGETACQUIREDDATA, 0, LE(int32_t{1024})), kMarkTakesBulk), 255),
      {0x00},
      Pieces(marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(1024)})), kMarkBulkRequest), 255),
      {0x00},
      Pieces(marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1000), LE(30)})), kMarkBulkRequest), 255),
      {0x00},
      Pieces(marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(0), LE(10)})), kMarkBulkRequest), 255),
      {0x00},
      Pieces(marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(10), LE(0)})), kMarkBulkRequest), 255),
  });
  const Bytes f = MakeFrame(mSETTEMPERATURE, 0, LE(int32_t{-20}));
  c["server/raw-and-reconnect"] = Concat({{0x00},
                                          Pieces(Bytes(f.begin(), f.begin() + 10), 255),
                                          {0x03, 0x01},
                                          {0x00},
                                          Pieces(f, 255),
                                          {0x00},
                                          Pieces(WithByte(f, 29, 0), 255),
                                          {0x00},
                                          Pieces(f, 255)});
}

// Client input (see client_fuzz.cpp): the timeout byte, then per call its index and argument
// bytes, then the pump records that answer it.
struct ClientSeed {
  uint8_t index;
  int16_t code;
  Bytes args;
  std::vector<size_t> replies;  // data size of each exchange
};

Bytes Reply(size_t n, uint8_t pick, uint8_t seed) { return Concat({{0x01, pick}, Pattern(n, seed)}); }

// The argument bytes of a call, as ClientCalls.inc reads them in parameter order, and the data
// size of its reply: 1 for each number, the device 0x50 for an address, arrays of 4 elements.
ClientSeed SeedOf(uint8_t index, const commands::CommandRow& row) {
  if (row.code == mGETACQUIREDDATA) {
    // 1500 values into an array from 1: the size, then pieces of 1024 and 476.
    return {index, row.code, {0xDB, 0x05, 0x01, 0x00}, {4, 8 + 4 * 1024, 8 + 4 * 476}};
  }
  constexpr size_t kElements = 4;
  ClientSeed seed{index, row.code, {}, {static_cast<size_t>(row.FixedSize())}};
  for (const commands::Param& p : row.params) {
    if (p.travel != commands::Travel::In) continue;
    switch (p.type) {
      case commands::ParamType::Long:
      case commands::ParamType::Single: seed.args = Concat({seed.args, LE(int32_t{1})}); break;
      case commands::ParamType::Byte: seed.args.push_back(0x50); break;
      case commands::ParamType::Text: break;
      case commands::ParamType::LongArray:
      case commands::ParamType::ByteArray: break;
    }
  }
  if (row.ElementSize() != 0) {
    seed.args = Concat({seed.args, {0x00, static_cast<uint8_t>(kElements - 1)}});
    seed.replies[0] += kElements * static_cast<size_t>(row.ElementSize());
  }
  return seed;
}

// The reply code byte that picks the first code the command accepts.
uint8_t PickOf(const commands::CommandRow& row) {
  const auto* at = std::find(std::begin(kReplyCodes), std::end(kReplyCodes), row.accepted[0]);
  return static_cast<uint8_t>(at - std::begin(kReplyCodes));
}

// The index byte of a command's call.
uint8_t IndexOf(int16_t code) {
  for (size_t i = 0; i < std::size(kClientCalls); ++i)
    if (kClientCalls[i].code == code) return static_cast<uint8_t>(i);
  Fail("no client call for the command", code);
}

void Client(Corpus& c) {
  Bytes all = {0x03};
  for (size_t i = 0; i < std::size(kClientCalls); ++i) {
    const commands::CommandRow& row = commands::kCommands[static_cast<size_t>(kClientCalls[i].code)];
    const ClientSeed call = SeedOf(static_cast<uint8_t>(i), row);
    Bytes one = Concat({{call.index}, call.args});
    for (size_t n : call.replies) one = Concat({one, Reply(n, PickOf(row), static_cast<uint8_t>(call.code))});
    const std::string name = "client/call-" + std::string(row.method);
    c[name] = Concat({{0x03}, one});
    all = Concat({all, one});
    // The same call answered by a failure code, by a reply of the wrong size, and by nothing.
    c[name + "-fails"] = Concat({{0x03, call.index}, call.args, Reply(call.replies[0], 7, 0)});
    c[name + "-wrong-size"] = Concat({{0x03, call.index}, call.args, {0x03, 0x02}, Pattern(call.replies[0] + 1, 1)});
  }
  c["client/every-call"] = all;
  const uint8_t status = IndexOf(mGETSTATUS), detector = IndexOf(mGETDETECTOR);
  c["client/timeout"] = {0x02, status, 0x02, 0x02, 0x02, 0x02};
  c["client/late-reply-then-next"] =
      Concat({{0x01, status, 0x02, 0x02, 0x02, 0x02, status}, Reply(4, 0, 9), Reply(4, 0, 9)});
  c["client/garbage-then-reply"] = Concat({{0x03, status, 0x00}, Pieces(Bytes(40, 0xAA), 255), Reply(4, 0, 5)});
  c["client/cut-reply"] = Concat({{0x03, detector, 0x05}, {0x01}, Pattern(8, 4)});
}

}  // namespace

Corpus Seeds() {
  Corpus c;
  Receiver(c);
  Server(c);
  Client(c);
  return c;
}

}  // namespace ccdlink::fuzz
