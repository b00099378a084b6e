#pragma once
// Memory for the values of an acquisition, committed only as the values are written.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>

namespace ccdlink::tools {

/// An image that this computer cannot hold.
class ImageTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A fixed number of 32-bit values, all 0 at first. The memory is reserved, not committed: the
/// system gives a page when it is first written, so a buffer for an image that is still to
/// arrive costs nothing until the data come, and one for a size the server only claims costs
/// nothing at all.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  /// count values; throws ImageTooLarge when they cannot be reserved or need more memory than
  /// the computer has, unless beyondMemory: for values that are given back (Discard) as they
  /// are written out, of which only a part is ever held.
  explicit PixelBuffer(std::size_t count, bool beyondMemory = false);
  PixelBuffer(std::initializer_list<int32_t> values);
  ~PixelBuffer();
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  int32_t* data() noexcept { return data_; }
  const int32_t* data() const noexcept { return data_; }
  int32_t* begin() noexcept { return data_; }
  int32_t* end() noexcept { return data_ + size_; }
  const int32_t* begin() const noexcept { return data_; }
  const int32_t* end() const noexcept { return data_ + size_; }
  int32_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const int32_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  /// Gives the memory of the values before `end` back to the system, as far as it comes in
  /// whole units of 64 KiB; they read as 0 on POSIX systems, as anything on Windows, and must
  /// not be read again.
  void DiscardBefore(std::size_t end) noexcept;
  operator std::span<int32_t>() noexcept { return {data_, size_}; }
  operator std::span<const int32_t>() const noexcept { return {data_, size_}; }

 private:
  int32_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;     ///< bytes mapped
  std::size_t discarded_ = 0;  ///< bytes from the start given back
};

/// "8.0 GiB", "64 MiB", "12 KiB".
std::string ByteSize(double bytes);

}  // namespace ccdlink::tools
