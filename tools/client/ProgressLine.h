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
  /// frames: of each acquisition (a kinetic series), shown as the download goes.
  explicit ProgressLine(bool enabled, int32_t frames = 1) : enabled_(enabled), frames_(frames) {}
  ~ProgressLine() { End(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Exposing(double elapsed, double expected);
  void Downloading(int32_t done, int32_t total);
  /// Between the acquisitions of a timed series: seconds until the next.
  void Waiting(double remaining);
  /// Ends the line, if one is drawn.
  void End();

 private:
  void Draw(const std::string& text);
  bool enabled_;
  int32_t frames_;
  std::string shown_;
};

}  // namespace ccdlink::tools
