// The client's download of an acquired image: command 4, then the pieces, one after the other
// or with requests sent ahead of their replies.

#include "commands/ClientDownload.h"

#include <algorithm>
#include <exception>

#include "commands/CommandTable.h"

namespace ccdlink::commands {
namespace {

// First index and count before a piece's values.
constexpr int32_t kPieceHead = kCommands[mSENDACQUIREDDATA].FixedSize();
static_assert(kPieceHead == 8);

/// Values of the piece that starts at `first` (1-based): up to 1024, fewer in the last.
int32_t PieceValues(int32_t lngSize, int64_t first) {
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(lngSize) - first + 1, kMaxPieceValues));
}

/// Places a piece's values from element lower + first - 1 on. False when the array ends inside
/// the piece: what fits is placed, nothing beyond the array.
bool Place(const PieceTarget& target, int64_t first, int32_t n, const uint8_t* values) {
  const int64_t start = target.lower + first - 1;
  const int64_t fit = std::clamp<int64_t>(target.upper - start + 1, 0, n);
  if (fit > 0) {
    int32_t* out = target.data + (start - target.lower);
    for (int64_t i = 0; i < fit; ++i) out[i] = GetLong(values + 4 * i);
  }
  return fit == n;
}

/// One exchange per piece, each once the one before has been answered. At least one piece is
/// always requested.
void OneAfterAnother(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds) {
  int64_t first = 1;
  do {
    const int32_t n = PieceValues(lngSize, first);
    if (n < 0) throw LinkError::SubscriptOutOfRange();
    // The request is built, and the reply placed, where each lies: no payload in between.
    uint8_t fields[kPieceHead];
    PutLong(fields, static_cast<int32_t>(first));
    PutLong(fields + 4, n);
    std::span<const uint8_t> reply;
    s.exchange.Transact(mSENDACQUIREDDATA, fields, kPieceHead + 4 * n, s.mlngErrorReturn, reply);
    if (s.mlngErrorReturn != ReturnCode::Success) s.RaiseCode(s.mlngErrorReturn);
    if (!Place(bounds(), first, n, reply.data() + kPieceHead)) throw LinkError::SubscriptOutOfRange();
    if (s.progress) s.progress(static_cast<int32_t>(first - 1 + n), lngSize);
    first += kMaxPieceValues;
  } while (first <= lngSize);
}

/// Up to pipelineDepth piece requests in flight. Each reply is checked and placed as the
/// receiver completes it, straight from the bytes that brought it; the first that fails is kept
/// and raised once the replies in flight have come, and nothing is placed after it.
class Pipeline final : public FrameReceiver::ReplyTaker {
 public:
  Pipeline(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds)
      : s_(s),
        size_(lngSize),
        bounds_(bounds),
        pieces_((static_cast<int64_t>(lngSize) + kMaxPieceValues - 1) / kMaxPieceValues),
        depth_(s.pipelineDepth) {}

  void Run() {
    s_.receiver.replyTaker = this;
    s_.exchange.BeginRequestsAhead();
    // However the download ends, the receiver stops handing replies here; those still due
    // are dropped as they come, and no reply is awaited any more.
    struct Finish {
      Pipeline& p;
      ~Finish() {
        p.s_.receiver.replyTaker = nullptr;
        p.s_.receiver.strayReplies += static_cast<int32_t>(p.sent_ - p.received_);
        p.s_.link.mblnAwaitingResponse = kFalse;
      }
    } finish{*this};

    bool timedOut = false;
    for (;;) {
      while (!failure_ && sent_ < pieces_ && sent_ - received_ < depth_) Request(sent_++);
      if (received_ == sent_) break;
      // Each next reply has the whole limit.
      const int64_t before = received_;
      s_.exchange.StartReplyLimit();
      timedOut = !s_.exchange.AwaitReply([&] { return received_ > before; });
      Report();
      if (timedOut) break;
    }
    Report();
    if (failure_) std::rethrow_exception(failure_);
    if (timedOut) throw CodedError(ReturnCode::NoResponse, mSENDACQUIREDDATA);
  }

 private:
  int64_t First(int64_t piece) const { return piece * kMaxPieceValues + 1; }

  void Request(int64_t piece) {
    const int64_t first = First(piece);
    const int32_t n = PieceValues(size_, first);
    uint8_t fields[kPieceHead];
    PutLong(fields, static_cast<int32_t>(first));
    PutLong(fields + 4, n);
    s_.exchange.SendAhead(mSENDACQUIREDDATA, fields, kPieceHead + 4 * n);
  }

  /// Progress of the pieces placed, in order, outside the receive notification.
  void Report() {
    for (; reported_ < placed_; ++reported_) {
      if (s_.progress) s_.progress(static_cast<int32_t>(std::min<int64_t>(First(reported_ + 1) - 1, size_)), size_);
    }
  }

  void TakeReply(const typBufferHead& head, std::span<const uint8_t> payload) override {
    const int64_t piece = received_++;
    if (failure_) return;
    const int64_t first = First(piece);
    const int32_t n = PieceValues(size_, first);
    const int32_t size = kPieceHead + 4 * n;
    // Checked as an exchange of its own is: data size and command, then the error return;
    // then placed where the caller's array is now.
    try {
      if (head.lngDataSize != size || head.intCommand != mSENDACQUIREDDATA ||
          payload.size() != static_cast<size_t>(size)) {
        throw CodedError(ReturnCode::BadResponse, mSENDACQUIREDDATA);
      }
      if (head.lngErrorReturn != ReturnCode::Success) throw CodedError(head.lngErrorReturn, mSENDACQUIREDDATA);
      if (!Place(bounds_(), first, n, payload.data() + kPieceHead)) throw LinkError::SubscriptOutOfRange();
      ++placed_;
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  CommandContext& s_;
  const int32_t size_;
  const std::function<PieceTarget()>& bounds_;
  const int64_t pieces_;
  const int64_t depth_;
  int64_t sent_ = 0;
  int64_t received_ = 0;
  int64_t placed_ = 0;
  int64_t reported_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

void ClientGetAcquiredData(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds) {
  s.mbytPayload.assign(4, 0);
  PutLong(s.mbytPayload.data(), lngSize);
  s.ClientExchange(mGETACQUIREDDATA, 4);
  // A single piece, or a size that makes none, has nothing to send ahead.
  if (s.pipelineDepth > 1 && lngSize > kMaxPieceValues) {
    Pipeline(s, lngSize, bounds).Run();
    return;
  }
  OneAfterAnother(s, lngSize, bounds);
}

}  // namespace ccdlink::commands
