#pragma once
// The one line on a terminal that shows how an acquisition goes.

#include <cstdint>
#include <string>

namespace ccdlink::tools {

/// While the camera exposes, the seconds elapsed of those expected (for acquisitions of 2 s
/// or more); while the data come, a bar. Drawn on stderr, only when enabled (a terminal);
/// redrawn only when its text changes.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  ~ProgressLine() { End(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Exposing(double elapsed, double expected);
  void Downloading(int32_t done, int32_t total);
  /// Ends the line, if one is drawn.
  void End();

 private:
  void Draw(const std::string& text);
  bool enabled_;
  std::string shown_;
};

}  // namespace ccdlink::tools
