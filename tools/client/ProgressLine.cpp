/*
 * Builds the progress text for each phase of an acquisition and passes it to Draw, which
 * overwrites one line on stderr. The text last drawn is kept in shown_, which lets Draw skip
 * repeats and tells End whether there is a line to finish.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace ccdlink::tools {

void ProgressLine::Exposing(double elapsed, double expected) {
  if (expected < 2) return;
  char text[128];
  std::snprintf(text, sizeof text, "acquiring: %.0f s of %.0f s expected%s", std::floor(elapsed), std::ceil(expected),
                elapsed > expected ? ", overdue" : "");
  std::string line = text;
  if (frames_ > 1 && expected > 0) {
    // The frame the camera takes now, as its timings place it.
    const auto frame = std::clamp<int64_t>(static_cast<int64_t>(elapsed / expected * frames_) + 1, 1, frames_);
    line += ", frame " + std::to_string(frame) + " of " + std::to_string(frames_);
  }
  Draw(line);
}

void ProgressLine::Downloading(int32_t done, int32_t total) {
  // Widened to 64 bits because done times 100 can overflow 32. A total of 0 counts as complete.
  const int percent = total > 0 ? static_cast<int>(static_cast<int64_t>(done) * 100 / total) : 100;
  constexpr int kWidth = 40;
  const int filled =
      std::clamp(total > 0 ? static_cast<int>(static_cast<int64_t>(done) * kWidth / total) : kWidth, 0, kWidth);
  char text[128];
  // Prints the first filled characters of the 40 marks and pads the rest: 25% gives 10 marks and
  // 30 spaces.
  std::snprintf(text, sizeof text, "downloading [%.*s%*s] %3d%%", filled, "########################################",
                kWidth - filled, "", percent);
  std::string line = text;
  if (frames_ > 1 && total > 0) {
    // The frame that the pieces are in now, of the series.
    const auto frame = std::min<int64_t>(frames_, static_cast<int64_t>(done) * frames_ / total + 1);
    line += ", frame " + std::to_string(done >= total ? frames_ : frame) + " of " + std::to_string(frames_);
  }
  Draw(line);
}

void ProgressLine::Waiting(double remaining) {
  char text[64];
  std::snprintf(text, sizeof text, "next acquisition in %.0f s", std::ceil(remaining));
  Draw(text);
}

void ProgressLine::End() {
  if (shown_.empty()) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  shown_.clear();
}

void ProgressLine::Draw(const std::string& text) {
  if (!enabled_ || text == shown_) return;
  // Padded to the width of what it replaces.
  std::fprintf(stderr, "\r%-*s", static_cast<int>(std::max(text.size(), shown_.size())), text.c_str());
  std::fflush(stderr);
  shown_ = text;
}

}  // namespace ccdlink::tools
