/*
 * Draws short number labels on a canvas, pixel by pixel, from a bitmap font held in the code.
 * DrawText looks up each character's glyph, paints its set bits as small squares and moves right
 * by a fixed step, the same step TextWidth counts with.
 */
#include "Glyphs.h"

#include <array>
#include <cstdint>

namespace ccdlink::tools {
namespace {

// 3x5 glyphs for the axis labels: digits, minus, point, 'e', '+'. Each row is 3 bits, top first.
const std::array<uint8_t, 5>* Glyph(char c) {
  static const std::array<uint8_t, 5> digits[10] = {
      {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
      {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
  static const std::array<uint8_t, 5> minus = {0, 0, 7, 0, 0}, point = {0, 0, 0, 0, 2},
                                      e = {7, 4, 7, 4, 7}, plus = {0, 2, 7, 2, 0};
  if (c >= '0' && c <= '9') return &digits[c - '0'];
  switch (c) {
    case '-': return &minus;
    case '.': return &point;
    case 'e': return &e;
    case '+': return &plus;
    default: return nullptr;
  }
}

constexpr int kGlyphScale = 2;

}  // namespace

// Four columns per character, three for the glyph and one as a gap, so "-40" is 3 * 4 * 2 = 24
// pixels wide, the last gap included.
int TextWidth(const std::string& s) { return static_cast<int>(s.size()) * 4 * kGlyphScale; }

void DrawText(Canvas& canvas, int x, int y, const std::string& s, Colour c) {
  for (char ch : s) {
    if (const auto* g = Glyph(ch)) {
      for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 3; ++col) {
          // Bit 2 is the left column: col 0 shifts by 2, col 2 by 0.
          if (((*g)[static_cast<std::size_t>(row)] >> (2 - col)) & 1) {
            for (int a = 0; a < kGlyphScale; ++a)
              for (int b = 0; b < kGlyphScale; ++b) canvas.Set(x + col * kGlyphScale + a, y + row * kGlyphScale + b, c);
          }
        }
      }
    }
    // Also runs for characters without a glyph, which keeps the text in step with TextWidth.
    x += 4 * kGlyphScale;
  }
}

}  // namespace ccdlink::tools
