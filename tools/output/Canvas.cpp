/*
 * Draws into a flat RGB byte buffer; Line sends each point through Set's bounds check, so its ends
 * may lie outside the picture.
 */
#include "Canvas.h"

#include <cstdlib>

namespace ccdlink::tools {

Canvas::Canvas(int w, int h)
    : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 255) {}

void Canvas::Set(int x, int y, Colour c) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  auto* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
  p[0] = c[0];
  p[1] = c[1];
  p[2] = c[2];
}

// Bresenham: every point of the line, both ends included.
void Canvas::Line(int x0, int y0, int x1, int y1, Colour c) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  // dy is negative, so one error term serves both axes: (0,0) to (3,1) starts at 3 - 1 = 2 and
  // visits (1,0) and (2,1) on the way.
  int err = dx + dy;
  for (;;) {
    Set(x0, y0, c);
    if (x0 == x1 && y0 == y1) return;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

}  // namespace ccdlink::tools
