#pragma once
// Text on a canvas from a small built-in bitmap font.

#include <string>

#include "Canvas.h"

namespace ccdlink::tools {

/// Width in pixels of a text as DrawText draws it.
int TextWidth(const std::string& s);

/// Draws a text with its top left corner at x, y. Characters without a glyph leave a space.
void DrawText(Canvas& canvas, int x, int y, const std::string& s, Colour c);

}  // namespace ccdlink::tools
