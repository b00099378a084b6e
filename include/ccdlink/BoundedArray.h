#pragma once
/// A one-dimensional array with any lower bound, as a host hands it in.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ccdlink/LinkError.h"

namespace ccdlink {

/// Elements are contiguous. An array may be not yet dimensioned; every access outside the
/// bounds, or to an array never dimensioned, raises the out-of-range error (9).
template <class T>
class BoundedArray {
 public:
  BoundedArray() = default;
  /// Dimensioned to indices lower..upper, zero-filled.
  BoundedArray(int32_t lower, int32_t upper) { ReDim(lower, upper); }
  /// Dimensioned to indices lower..lower+size-1 holding the given values.
  BoundedArray(int32_t lower, std::vector<T> values) : lower_(lower), dimensioned_(true), data_(std::move(values)) {
    CheckCount(static_cast<int64_t>(data_.size()));
    // The upper bound must be representable too.
    if (static_cast<int64_t>(lower) + static_cast<int64_t>(data_.size()) - 1 > INT32_MAX)
      throw LinkError::SubscriptOutOfRange();
  }

  /// True once the array has bounds (ReDim, or made with bounds).
  bool Dimensioned() const noexcept { return dimensioned_; }
  /// The lowest index; raises 9 for an array never dimensioned.
  int32_t LowerBound() const {
    Require();
    return lower_;
  }
  /// The highest index (LowerBound() - 1 when empty); raises 9 for an array never dimensioned.
  int32_t UpperBound() const {
    Require();
    return static_cast<int32_t>(static_cast<int64_t>(lower_) + static_cast<int64_t>(data_.size()) - 1);
  }
  /// Number of elements; 0 for an array never dimensioned.
  std::size_t size() const noexcept { return data_.size(); }

  /// The element at an index from the lower bound on; raises 9 outside the bounds.
  T& operator[](int32_t index) { return data_[Offset(index)]; }
  /// The element at an index from the lower bound on; raises 9 outside the bounds.
  const T& operator[](int32_t index) const { return data_[Offset(index)]; }

  /// New bounds lower..upper, every element zero. upper = lower - 1 gives an empty array.
  void ReDim(int32_t lower, int32_t upper) {
    const int64_t count = static_cast<int64_t>(upper) - lower + 1;
    CheckCount(count);
    data_.assign(static_cast<std::size_t>(count), T{});
    lower_ = lower;
    dimensioned_ = true;
  }
  /// New bounds keeping the values at the indices that both bounds share; new elements zero.
  void ReDimPreserve(int32_t lower, int32_t upper) {
    const int64_t count = static_cast<int64_t>(upper) - lower + 1;
    CheckCount(count);
    std::vector<T> next(static_cast<std::size_t>(count), T{});
    if (dimensioned_) {
      for (int64_t i = 0; i < count; ++i) {
        const int64_t old = lower + i - static_cast<int64_t>(lower_);
        if (old >= 0 && old < static_cast<int64_t>(data_.size()))
          next[static_cast<std::size_t>(i)] = data_[static_cast<std::size_t>(old)];
      }
    }
    data_ = std::move(next);
    lower_ = lower;
    dimensioned_ = true;
  }
  /// Back to never dimensioned, its memory released.
  void Erase() noexcept {
    std::vector<T>().swap(data_);
    lower_ = 0;
    dimensioned_ = false;
  }

  /// The first element (the lower bound's), contiguous with the others.
  T* data() noexcept { return data_.data(); }
  /// The first element (the lower bound's), contiguous with the others.
  const T* data() const noexcept { return data_.data(); }
  /// The elements from the lower bound on.
  std::vector<T>& Values() noexcept { return data_; }
  /// The elements from the lower bound on.
  const std::vector<T>& Values() const noexcept { return data_; }

 private:
  void Require() const {
    if (!dimensioned_) throw LinkError::SubscriptOutOfRange();
  }
  static void CheckCount(int64_t count) {
    if (count < 0 || count > INT32_MAX) throw LinkError::SubscriptOutOfRange();
  }
  std::size_t Offset(int32_t index) const {
    Require();
    const int64_t off = static_cast<int64_t>(index) - lower_;
    if (off < 0 || off >= static_cast<int64_t>(data_.size())) throw LinkError::SubscriptOutOfRange();
    return static_cast<std::size_t>(off);
  }

  int32_t lower_ = 0;
  bool dimensioned_ = false;
  std::vector<T> data_;
};

}  // namespace ccdlink
