#pragma once
// The header of an acquisition as keyword cards: what the FITS writer writes, and what the
// Python package gives with its arrays, from one list.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Frame.h"

namespace ccdlink::tools {

/// One keyword: its value is a whole number, a single-precision value as the camera gave it
/// (written with the fewest digits that read back as the same value), a real or a text.
/// COMMENT cards carry their text as the value.
struct HeaderCard {
  std::string key;
  std::variant<int64_t, float, double, std::string> value;
  std::string comment;
};

/// The fewest significant digits (6 to 9) that read back as the same single-precision value,
/// so that 0.1f is written 0.1, not 0.100000001490116.
int SingleDigits(float value);
/// A single-precision value as the header writes it: "0.3" for 0.3f.
std::string SingleText(float value);

/// The cards that describe a frame (or a series of frames), in the order written; DATE, the
/// file's own date, is the writer's. Keywords that cannot be written truthfully (an exposure
/// that is not a finite number) are left out with a line in warnings.
std::vector<HeaderCard> HeaderCards(const Frame& frame, std::vector<std::string>& warnings);

}  // namespace ccdlink::tools
