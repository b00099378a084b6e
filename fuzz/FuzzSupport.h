#pragma once
// Shared pieces of the fuzz targets: reading an input as a series of pieces, failing loudly,
// and checking that bytes form one well-formed frame.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/Frame.h"

namespace ccdlink::fuzz {

/// Reports a broken invariant and aborts, so that libFuzzer keeps the input and a replay fails.
[[noreturn]] inline void Fail(const char* what, long long a = 0, long long b = 0, long long c = 0) {
  std::fprintf(stderr, "invariant broken: %s (%lld, %lld, %lld)\n", what, a, b, c);
  std::abort();
}

#define FUZZ_CHECK(cond, ...)                                             \
  do {                                                                    \
    if (!(cond)) ::ccdlink::fuzz::Fail(#cond __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

/// Reads an input front to back. Pieces are length-prefixed: one byte L, then L bytes; L = 0
/// takes all the bytes that remain, so a seed can hand over a whole frame in one piece.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  uint8_t Byte() { return Empty() ? 0 : *p_++; }
  uint16_t Word() {
    const uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | Byte() << 8);
  }
  std::span<const uint8_t> Take(size_t n) {
    if (n > Left()) n = Left();
    std::span<const uint8_t> s(p_, n);
    p_ += n;
    return s;
  }
  std::span<const uint8_t> Piece() {
    const size_t n = Byte();
    return Take(n == 0 ? Left() : n);
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

inline bool HeadMarkersOk(const typBufferHead& h) {
  return h.bytSOM == kSOM && h.bytSOH == kSOH && h.bytEOH == kEOH && h.bytSTX == kSTX;
}

/// True when the bytes are exactly one frame as this system sends it: markers, zero gaps (the
/// mark aside),
/// lngMessageSize = 26 + lngDataSize = the length of the bytes.
inline bool WellFormedFrame(const std::vector<uint8_t>& f) {
  if (f.size() < static_cast<size_t>(kHeadSize + kTailSize)) return false;
  const typBufferHead h = ReadHead(f.data());
  if (!HeadMarkersOk(h)) return false;
  // The first gap byte is the bulk download's mark (kMarkOffset), which callers check.
  if (f[2] != 0 || f[3] != 0 || f[9] != 0 || f[22] != 0 || f[23] != 0) return false;
  if (h.lngDataSize < 0 || static_cast<int64_t>(h.lngDataSize) + 26 != h.lngMessageSize) return false;
  if (static_cast<size_t>(h.lngMessageSize) != f.size()) return false;
  return f[f.size() - 2] == kETX && f[f.size() - 1] == kEOM;
}

}  // namespace ccdlink::fuzz
