/*
 * Holds pixel values in memory reserved straight from the system, so that parts already used can
 * be given back early. The constructor refuses sizes that cannot be had, DiscardBefore returns the
 * front in whole units, and the destructor or a move assignment releases the mapping, which has
 * one owner at a time.
 */
#include "PixelBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "System.h"

namespace ccdlink::tools {

// Below 10 a unit gets one decimal: 512 gives "512 bytes", 1536 "1.5 KiB" and 10240 "10 KiB".
std::string ByteSize(double bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : bytes < 10 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
  return text;
}

PixelBuffer::PixelBuffer(std::size_t count, bool beyondMemory) {
  if (count == 0) return;
  const double bytes = static_cast<double>(count) * sizeof(int32_t);
  const double physical = PhysicalMemory();
  // The division catches counts whose byte length would overflow. A physical size of 0 skips the
  // memory limit.
  if (count > SIZE_MAX / sizeof(int32_t) || (!beyondMemory && physical > 0 && bytes > physical)) {
    throw ImageTooLarge("needs " + ByteSize(bytes) + ", more than the " + ByteSize(physical) +
                        " of memory this program may have");
  }
  const std::size_t length = count * sizeof(int32_t);
  void* p = ReserveMemory(length);
  if (p == nullptr) throw ImageTooLarge("needs " + ByteSize(bytes) + ", more memory than this computer can give");
  data_ = static_cast<int32_t*>(p);
  size_ = count;
  mapped_ = length;
}

PixelBuffer::PixelBuffer(std::initializer_list<int32_t> values) : PixelBuffer(values.size()) {
  std::copy(values.begin(), values.end(), data_);
}

void PixelBuffer::DiscardBefore(std::size_t end) noexcept {
  // Units that are whole pages on every system, from the start of the mapping (aligned to them).
  constexpr std::size_t kUnit = 64 * 1024;
  // Rounds down, so a unit still partly needed stays: 20000 values are 80000 bytes, of which 65536
  // go.
  const std::size_t bytes = std::min(end, size_) * sizeof(int32_t) / kUnit * kUnit;
  // Only what lies beyond the last discard is handed back, so repeated or smaller ends do nothing.
  if (bytes <= discarded_) return;
  DiscardMemory(reinterpret_cast<char*>(data_) + discarded_, bytes - discarded_);
  discarded_ = bytes;
}

PixelBuffer::~PixelBuffer() {
  if (data_ != nullptr) ReleaseMemory(data_, mapped_);
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      discarded_(std::exchange(other.discarded_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ReleaseMemory(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    discarded_ = std::exchange(other.discarded_, 0);
  }
  return *this;
}

}  // namespace ccdlink::tools
