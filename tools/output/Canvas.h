#pragma once
// An RGB picture to draw plots on: points, lines and text.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ccdlink::tools {

using Colour = std::array<uint8_t, 3>;

struct Canvas {
  int width;
  int height;
  std::vector<uint8_t> rgb;  ///< row by row from the top, 3 bytes a pixel; starts white
  Canvas(int w, int h);
  /// Points outside the picture are left out.
  void Set(int x, int y, Colour c);
  void Line(int x0, int y0, int x1, int y1, Colour c);
};

}  // namespace ccdlink::tools
