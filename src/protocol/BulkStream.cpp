// The client's side of a bulk reply: a frame parser that follows the byte stream across
// notifications, checks each frame before it takes its values, and writes the values straight
// into the caller's array.

#include "protocol/BulkStream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ccdlink/ReturnCodes.h"
#include "protocol/CommandCodes.h"

namespace ccdlink {
namespace {

/// Bytes of a bulk frame's payload in front of its values: its first index and count.
constexpr int64_t kFields = 8;

bool Consistent(const typBufferHead& head) {
  const int64_t dataSize = head.lngDataSize;
  const int64_t messageSize = head.lngMessageSize;
  return head.bytSOM == kSOM && head.bytSOH == kSOH && head.bytEOH == kEOH && head.bytSTX == kSTX && dataSize >= 0 &&
         messageSize == dataSize + kHeadSize + kTailSize && messageSize <= kMaxFrameSize;
}

}  // namespace

void BulkStream::Begin(int64_t count, std::function<Target()> bounds) {
  state_ = count > 0 ? State::Receiving : State::Off;
  phase_ = Phase::Head;
  got_ = 0;
  bounds_ = std::move(bounds);
  count_ = count;
  done_ = 0;
  failure = Failure::None;
  errorReturn = 0;
  bytesTaken = 0;
  doneAfterFrame.clear();
}

void BulkStream::Drain(Clock& clock, int32_t seconds) {
  if (state_ == State::Off) return;
  state_ = State::Draining;
  clock_ = &clock;
  drainSeconds_ = seconds;
  forgetAt_ = Deadline::After(clock, seconds);
  discard_ = true;
}

bool BulkStream::Active() {
  if (state_ == State::Draining && forgetAt_.Passed()) state_ = State::Off;
  return state_ != State::Off;
}

void BulkStream::Wrong() {
  failure = Failure::WrongFrame;
  state_ = State::Draining;
  forgetAt_ = Deadline::None();  // until the download says how long
  discard_ = true;
}

bool BulkStream::HeadTaken() {
  frame_ = ReadHead(head_);
  // A header that is not a frame: where the next one begins cannot be known.
  if (!Consistent(frame_)) {
    if (state_ == State::Receiving) failure = Failure::WrongFrame;
    state_ = State::Off;
    return false;
  }
  const int64_t dataSize = frame_.lngDataSize;
  inError_ = frame_.lngErrorReturn != ReturnCode::Success;
  const bool ours = frame_.intCommand == mSENDACQUIREDDATA && head_[kMarkOffset] == kMarkBulkFrame;
  const bool shaped = inError_ ? dataSize == kFields : dataSize > kFields && (dataSize - kFields) % 4 == 0;
  fits_ = true;
  if (ours && shaped) {
    discard_ = state_ != State::Receiving;
    phase_ = Phase::Fields;
    return true;
  }
  // A frame of another kind or size: skipped whole, by its own length.
  if (state_ == State::Receiving) Wrong();
  discard_ = true;
  first_ = 0;
  n_ = 0;
  valueBytes_ = dataSize;
  phase_ = valueBytes_ > 0 ? Phase::Values : Phase::Tail;
  return true;
}

void BulkStream::FieldsTaken() {
  first_ = GetLong(small_);
  n_ = GetLong(small_ + 4);
  valueBytes_ = frame_.lngDataSize - kFields;
  if (state_ == State::Receiving && !inError_) {
    const int64_t most = std::min<int64_t>(count_ - done_, kBulkFrameValues);
    if (first_ != done_ + 1 || n_ * 4 != valueBytes_ || n_ < 1 || n_ > most) Wrong();
  }
  phase_ = valueBytes_ > 0 ? Phase::Values : Phase::Tail;
}

void BulkStream::PlaceValues(std::span<const uint8_t> bytes, int64_t off) {
  // Value k of the frame goes to element lower + first - 1 + k, as far as the array reaches.
  const int64_t start = first_ - 1;
  const int64_t room = target_.data == nullptr ? 0 : target_.upper - target_.lower + 1 - start;
  const int64_t fitBytes = 4 * std::clamp<int64_t>(room, 0, n_);
  if (fitBytes < valueBytes_) fits_ = false;
  const int64_t end = std::min<int64_t>(off + static_cast<int64_t>(bytes.size()), fitBytes);
  if (end <= off) return;
  auto* to = reinterpret_cast<uint8_t*>(target_.data + start);
  std::memcpy(to + off, bytes.data(), static_cast<size_t>(end - off));
}

void BulkStream::FrameTaken() {
  phase_ = Phase::Head;
  const bool tailGood = small_[0] == kETX && small_[1] == kEOM;
  if (state_ == State::Receiving) {
    if (!tailGood) {
      Wrong();
    } else if (inError_) {
      failure = Failure::ErrorReturn;
      errorReturn = frame_.lngErrorReturn;
      state_ = State::Off;
      return;
    } else {
      if constexpr (std::endian::native == std::endian::big) {
        // The values were copied as the wire has them, little-endian.
        const int64_t room = target_.data == nullptr ? 0 : target_.upper - target_.lower + 1 - (first_ - 1);
        int32_t* at = target_.data + (first_ - 1);
        for (int64_t i = 0; i < std::clamp<int64_t>(room, 0, n_); ++i) at[i] = GetLong(reinterpret_cast<uint8_t*>(at + i));
      }
      done_ += n_;
      doneAfterFrame.push_back(done_);
      if (!fits_) {
        failure = Failure::OutOfRange;
        discard_ = true;
        state_ = State::Draining;
        forgetAt_ = Deadline::None();
      }
      if (done_ >= count_) state_ = State::Off;
      return;
    }
  }
  // Draining: the reply ends with a frame in error, or with the frame of the last value.
  if (!tailGood || (inError_ && frame_.intCommand == mSENDACQUIREDDATA) || (n_ > 0 && first_ + n_ - 1 >= count_)) {
    state_ = State::Off;
  }
}

size_t BulkStream::Take(std::span<const uint8_t> bytes) {
  if (state_ == State::Off) return 0;
  if (state_ == State::Receiving) {
    // An array never dimensioned has no place for anything.
    try {
      target_ = bounds_ ? bounds_() : Target{};
    } catch (...) {
      target_ = Target{};
    }
  }
  // A drain lasts while the rest keeps coming.
  if (state_ == State::Draining && clock_ != nullptr && !bytes.empty()) forgetAt_ = Deadline::After(*clock_, drainSeconds_);
  size_t used = 0;
  // Takes the bytes of a fixed-size part (header, fields, trailer) into `into`; true once whole.
  const auto fill = [&](uint8_t* into, int64_t size) {
    const size_t n = std::min(bytes.size() - used, static_cast<size_t>(size - got_));
    std::memcpy(into + got_, bytes.data() + used, n);
    got_ += static_cast<int64_t>(n);
    used += n;
    if (got_ < size) return false;
    got_ = 0;
    return true;
  };
  while (used < bytes.size() && state_ != State::Off) {
    switch (phase_) {
      case Phase::Head:
        if (fill(head_, kHeadSize) && !HeadTaken()) {
          // The rest of the notification is dropped with the frame.
          bytesTaken += bytes.size();
          return bytes.size();
        }
        break;
      case Phase::Fields:
        if (fill(small_, kFields)) FieldsTaken();
        break;
      case Phase::Values: {
        const auto n =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bytes.size() - used), valueBytes_ - got_));
        if (!discard_) PlaceValues(bytes.subspan(used, n), got_);
        got_ += static_cast<int64_t>(n);
        used += n;
        if (got_ < valueBytes_) break;
        got_ = 0;
        phase_ = Phase::Tail;
        break;
      }
      case Phase::Tail:
        if (fill(small_, kTailSize)) FrameTaken();
        break;
    }
  }
  bytesTaken += used;
  return used;
}

}  // namespace ccdlink
