// Writes the seed corpora of the fuzz targets: valid frames of every command, in both roles,
// whole and cut into pieces, and a few malformed ones, in the input format of each target.
//   fuzz_corpus_gen DIR           writes DIR/receiver, DIR/server, DIR/client
//   fuzz_corpus_gen --check DIR   fails unless every seed in DIR is as this program writes it

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Commands.h"
#include "support/StandIns.h"

namespace {

using namespace ccdlink;
using fuzz::kCommandSizes;
using test::Bytes;
using test::Concat;
using test::LE;
using test::MakeFrame;

using Corpus = std::map<std::string, Bytes>;  // file name under the corpus directory -> bytes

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

// The payload of a sensible request of each command (array commands with a few elements).
Bytes RequestPayload(int code) {
  switch (code) {
    case mGETACQUIREDDATA: return LE(int32_t{100});
    case mSENDACQUIREDDATA: return Concat({LE(int32_t{1}), LE(int32_t{100}), Bytes(400, 0)});
    case mI2CBURSTREAD: return Concat({{0x50}, LE(int32_t{4}), Bytes(4, 0)});
    case mI2CBURSTWRITE: return Concat({{0x50}, LE(int32_t{4}), {1, 2, 3, 4}});
    case mSETCOMPLEXIMAGE:
    case mSETRANDOMTRACK:
      return Concat({LE(int32_t{2}), LE(int32_t{10}), LE(int32_t{20}), LE(int32_t{30}), LE(int32_t{40})});
    default: return Pattern(static_cast<size_t>(kCommandSizes[code].fixed), static_cast<uint8_t>(code));
  }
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
      Concat({AnyFrame(0, {}), AnyFrame(42, Bytes(4, 0)), AnyFrame(-1, Bytes(8, 0)), AnyFrame(32767, {}),
              AnyFrame(-32768, Bytes(4, 0)), TableRequest(mGETSTATUS, 0, Bytes(4, 0))});
  c["server/short-payloads"] = Concat({AnyFrame(mSETIMAGE, Bytes(3, 1)), AnyFrame(mGETHORIZONTALSPEED, {}),
                                       AnyFrame(mSENDACQUIREDDATA, Bytes(5, 0)), AnyFrame(mI2CBURSTREAD, Bytes(5, 0)),
                                       AnyFrame(mSETRANDOMTRACK, Bytes(6, 0)), AnyFrame(mGETACQUIREDDATA, {})});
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
struct ClientCall {
  uint8_t index;
  int16_t code;
  Bytes args;
  std::vector<size_t> replies;  // data size of each exchange
};

Bytes Reply(size_t n, uint8_t pick, uint8_t seed) { return Concat({{0x01, pick}, Pattern(n, seed)}); }

void Client(Corpus& c) {
  const std::vector<ClientCall> calls = {
      {0, 1, {}, {0}},
      {1, 2, {}, {0}},
      {2, 3, {}, {0}},
      {3, 5, {}, {12}},
      {4, 6, {}, {8}},
      {5, 7, {}, {24}},
      {6, 8, LE(1), {8}},
      {7, 9, {}, {4}},
      {8, 10, {}, {4}},
      {9, 11, {}, {24}},
      {10, 12, {}, {4}},
      {11, 13, {}, {4}},
      {12, 14, {}, {8}},
      {13, 15, LE(0), {8}},
      {14, 18, LE(2), {8}},
      {15, 19, {}, {0}},
      {16, 20, Concat({LE(2), LE(1)}), {8}},
      {17, 22, LE(2), {4}},
      {18, 23, LE(3), {4}},
      {19, 25, LE(1), {4}},
      {20, 26, Concat({LE(1), LE(1)}), {8}},
      {21, 27, LE(0), {4}},
      {22, 28, Concat({LE(1), LE(1), LE(1), LE(64), LE(1), LE(64)}), {24}},
      {23, 29, LE(1), {4}},
      {24, 30, Concat({LE(2), LE(8), LE(0), LE(1), LE(2)}), {20}},
      {25, 31, LE(2), {4}},
      {26, 32, LE(2), {4}},
      {27, 34, LE(4), {4}},
      {28, 35, Concat({LE(1), LE(0), LE(0), LE(0)}), {16}},
      {29, 36, Concat({LE(10), LE(4)}), {8}},
      {30, 37, LE(-40), {4}},
      {31, 38, LE(0), {4}},
      {32, 39, LE(0), {4}},
      {33, 40, {}, {0}},
      {34, 41, {}, {0}},
      // GetAcquiredData of 1500 values, lower bound 1: the size, then pieces of 1024 and 476.
      {35, 4, {0xDB, 0x05, 0x01, 0x00}, {4, 8 + 4 * 1024, 8 + 4 * 476}},
      {36, 16, Concat({{0x50}, LE(4), {0x01, 0x0F}}), {5 + 16}},
      {37, 17, Concat({{0x50}, LE(3), {0x02}}), {5 + 3}},
      {38, 24, Concat({LE(2), {0x03}}), {4 + 16}},
      {39, 33, Concat({LE(2), {0x03}}), {4 + 16}},
  };
  Bytes all = {0x03};
  for (const auto& call : calls) {
    // GetTemperature succeeds with 20036; every other command with 20002.
    const uint8_t pick = call.code == mGETTEMPERATURE ? 5 : 0;
    Bytes one = Concat({{call.index}, call.args});
    for (size_t n : call.replies) one = Concat({one, Reply(n, pick, static_cast<uint8_t>(call.code))});
    c["client/call-" + std::to_string(call.index)] = Concat({{0x03}, one});
    all = Concat({all, one});
    // The same call answered by a failure code, by a reply of the wrong size, and by nothing.
    c["client/call-" + std::to_string(call.index) + "-fails"] =
        Concat({{0x03, call.index}, call.args, Reply(call.replies[0], 7, 0)});
    c["client/call-" + std::to_string(call.index) + "-wrong-size"] =
        Concat({{0x03, call.index}, call.args, {0x03, 0x02}, Pattern(call.replies[0] + 1, 1)});
  }
  c["client/every-call"] = all;
  c["client/timeout"] = {0x02, 10, 0x02, 0x02, 0x02, 0x02};
  c["client/late-reply-then-next"] = Concat({{0x01, 10, 0x02, 0x02, 0x02, 0x02, 10}, Reply(4, 0, 9), Reply(4, 0, 9)});
  c["client/garbage-then-reply"] = Concat({{0x03, 10, 0x00}, Pieces(Bytes(40, 0xAA), 255), Reply(4, 0, 5)});
  c["client/cut-reply"] = Concat({{0x03, 4, 0x05}, {0x01}, Pattern(8, 4)});
}

Corpus Generate() {
  Corpus c;
  Receiver(c);
  Server(c);
  Client(c);
  return c;
}

Bytes Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: %s [--check] DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  int bad = 0;
  const Corpus corpus = Generate();
  for (const auto& [name, bytes] : corpus) {
    const auto path = dir / name;
    if (check) {
      if (!std::filesystem::is_regular_file(path) || Read(path) != bytes) {
        std::fprintf(stderr, "seed differs from the generator's: %s\n", path.string().c_str());
        ++bad;
      }
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::printf("%s %zu seeds\n", check ? "checked" : "wrote", corpus.size());
  return bad == 0 ? 0 : 1;
}
