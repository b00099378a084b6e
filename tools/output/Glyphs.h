#pragma once
// Text on a canvas from a small built-in bitmap font: printable ASCII in 5 x 7 cells.

#include <string>

#include "Canvas.h"

namespace ccdlink::tools {

/// Pixels across a text as DrawText draws it at the scale (each font pixel scale x scale).
int TextWidth(const std::string& s, int scale = 2);
/// Pixels from the top of a line of text to its baseline.
int TextHeight(int scale = 2);

/// Draws a text with its top left corner at x, y. Characters without a glyph leave a space.
void DrawText(Canvas& canvas, int x, int y, const std::string& s, Colour c, int scale = 2);

/// Draws a text turned a quarter left, reading upwards, with its bottom left corner at x, y
/// (for the label of a vertical axis).
void DrawTextUp(Canvas& canvas, int x, int y, const std::string& s, Colour c, int scale = 2);

}  // namespace ccdlink::tools
