#pragma once
// The client's side of a bulk reply (see kMarkBulkFrame in Frame.h): the frames are taken as
// their bytes come, each checked as a piece reply is, and their values written straight into
// the caller's array, with no frame held whole in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Wait.h"

namespace ccdlink {

class BulkStream {
 public:
  /// Where the values go: the caller's elements from lower to upper; value 1 at lower.
  struct Target {
    int32_t* data = nullptr;
    int64_t lower = 0;
    int64_t upper = -1;
  };

  /// Why a download ended before its last value.
  enum class Failure : uint8_t {
    None,
    WrongFrame,   ///< a frame that is not the next of the reply (20203)
    ErrorReturn,  ///< the server answered with an error return (errorReturn), and sent no more
    OutOfRange,   ///< the caller's array ended inside a frame: what fits is placed
  };

  /// Expects the values 1 to count, in frames in index order. `bounds` is asked for the target
  /// with every notification's bytes, so that an array the host re-dimensions meanwhile is never
  /// written at its old place. Any drain under way is given up.
  void Begin(int64_t count, std::function<Target()> bounds);
  /// Consumes the stream's bytes from the front of `bytes`; returns how many it took (all of
  /// them while the stream goes on). Called inside the receive notification: never raises.
  size_t Take(std::span<const uint8_t> bytes);
  /// The download gives up waiting (it failed, or ran out of time): the rest of the reply, as
  /// far as its frames can be followed, is dropped as it comes, until `seconds` pass without a
  /// byte of it.
  void Drain(Clock& clock, int32_t seconds);
  /// Nothing more is taken.
  void Stop() { state_ = State::Off; }

  /// True while bytes are to be given to Take: the reply is being received, or drained within
  /// its time (one drained too long is given up here).
  bool Active();
  bool Draining() const { return state_ == State::Draining; }
  /// The download has what it waits for: every value, or a failure.
  bool Ended() const { return failure != Failure::None || done_ >= count_; }

  Failure failure = Failure::None;
  int32_t errorReturn = 0;     ///< the error return of a frame in error
  uint64_t bytesTaken = 0;     ///< since Begin: a wait's time limit starts anew when it grows
  std::vector<int64_t> doneAfterFrame;  ///< values done after each frame, in order

 private:
  enum class State : uint8_t { Off, Receiving, Draining };
  enum class Phase : uint8_t { Head, Fields, Values, Tail };

  /// Examines the header just completed; false when the stream cannot be followed from here.
  bool HeadTaken();
  /// Examines the first index and count of the frame under way.
  void FieldsTaken();
  /// Value bytes of the frame under way from `off` on, placed as far as the target holds.
  void PlaceValues(std::span<const uint8_t> bytes, int64_t off);
  void FrameTaken();
  /// A frame that is not the next one: the download fails, and the rest is dropped.
  void Wrong();

  State state_ = State::Off;
  Phase phase_ = Phase::Head;
  std::function<Target()> bounds_;
  Target target_;
  int64_t count_ = 0;
  int64_t done_ = 0;  ///< values received in order (the next frame's first index is done_ + 1)
  Deadline forgetAt_;
  Clock* clock_ = nullptr;
  int32_t drainSeconds_ = 0;

  // The frame under way.
  uint8_t head_[kHeadSize] = {};
  uint8_t small_[8] = {};  ///< the fields, then the trailer
  int64_t got_ = 0;        ///< bytes of the present phase taken
  typBufferHead frame_;
  bool discard_ = false;   ///< the frame's values are dropped (draining, or a wrong frame)
  bool inError_ = false;   ///< the frame carries an error return
  bool fits_ = true;       ///< all values of the frame lay within the target
  int64_t first_ = 0;
  int64_t n_ = 0;
  int64_t valueBytes_ = 0;  ///< payload bytes after the fields (all of it, for a frame skipped)
};

}  // namespace ccdlink
