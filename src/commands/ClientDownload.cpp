// The client's download of an acquired image: command 4, then the pieces, one after the other
// or with requests sent ahead of their replies.

#include "commands/ClientDownload.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <thread>
#include <vector>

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

/// Data size of the request, and of the reply, of a piece of n values.
constexpr int32_t PieceSize(int32_t n) { return kPieceHead + 4 * n; }

/// Longest the end of a download looks out for a reply too many, in microseconds, and in passes
/// (far more than a pass that finds nothing to run takes in that time).
constexpr int64_t kMostEndWatch = 10'000;
constexpr int kMostEndWatchPasses = 100'000;

/// When the pieces were asked for and how long their replies took, on the link's clock.
struct Timing {
  int64_t lastSentAt = 0;  ///< the last piece request went out
  int64_t longest = 0;     ///< the longest a piece's reply took to come
  void Took(int64_t sentAt, int64_t now) { longest = std::max(longest, now - sentAt); }
};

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

/// One exchange per piece from `first` on, each once the one before has been answered.
void OneAfterAnother(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds, int64_t first,
                     Timing& timing) {
  Clock& clock = *s.link.clock;
  do {
    const int32_t n = PieceValues(lngSize, first);
    if (n < 0) throw LinkError::SubscriptOutOfRange();
    // The request is built, and the reply placed, where each lies: no payload in between.
    uint8_t fields[kPieceHead];
    PutLong(fields, static_cast<int32_t>(first));
    PutLong(fields + 4, n);
    std::span<const uint8_t> reply;
    timing.lastSentAt = clock.Microseconds();
    s.exchange.Transact(mSENDACQUIREDDATA, fields, PieceSize(n), s.mlngErrorReturn, reply);
    timing.Took(timing.lastSentAt, clock.Microseconds());
    if (s.mlngErrorReturn != ReturnCode::Success) s.RaiseCode(s.mlngErrorReturn);
    if (!Place(bounds(), first, n, reply.data() + kPieceHead)) throw LinkError::SubscriptOutOfRange();
    if (s.progress) s.progress(static_cast<int32_t>(first - 1 + n), lngSize);
    first += kMaxPieceValues;
  } while (first <= lngSize);
}

/// Up to pipelineDepth piece requests in flight. Each reply is checked and placed as the
/// receiver completes it, straight from the bytes that brought it; the first that fails is kept
/// and raised once the replies in flight have come, and nothing is placed after it.
///
/// While the connection's server is not yet known to answer every request of one read, the
/// download begins by finding out (see ServerAbilities): the first two pieces go in one
/// hand-over, the first reply is held, and a check piece (values 1 to 1022 or 1023, whichever
/// size differs from the second piece's) is asked for. The next reply tells: the second piece's
/// size, from a server that answers every request (then the held reply is the first piece, and
/// the check piece's values must equal it); the check piece's size, from one that keeps a single
/// request and has lost one of the first two, whose replies cannot be told apart, so everything
/// is asked for again one piece after the other.
class Pipeline final : public FrameReceiver::ReplyTaker {
 public:
  Pipeline(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds, Timing& timing)
      : s_(s), size_(lngSize), bounds_(bounds), depth_(s.pipelineDepth), timing_(timing) {}

  /// False when the server turned out to keep one request at a time: nothing is placed then,
  /// and the download is to go one piece after the other.
  bool Run() {
    s_.receiver.replyTaker = this;
    s_.exchange.BeginRequestsAhead();
    // However the download ends, the receiver stops handing replies here; those still due
    // are owed, and no reply is awaited any more.
    struct Finish {
      Pipeline& p;
      ~Finish() {
        p.s_.receiver.replyTaker = nullptr;
        for (const Piece& piece : p.inFlight_) p.s_.exchange.Owe(mSENDACQUIREDDATA, PieceSize(piece.n));
        p.s_.link.mblnAwaitingResponse = kFalse;
      }
    } finish{*this};

    if (s_.abilities.answersEveryRequest == ServerAbilities::Seen::Unknown) {
      probing_ = true;
      const Piece a{1, PieceValues(size_, 1), Use::HoldFirst};
      const Piece b{1 + kMaxPieceValues, PieceValues(size_, 1 + kMaxPieceValues), Use::Classify};
      uint8_t fa[kPieceHead];
      uint8_t fb[kPieceHead];
      Fields(a, fa);
      Fields(b, fb);
      timing_.lastSentAt = s_.link.clock->Microseconds();
      inFlight_.push_back(a);
      inFlight_.push_back(b);
      inFlight_[0].sentAt = inFlight_[1].sentAt = timing_.lastSentAt;
      s_.exchange.SendAhead(mSENDACQUIREDDATA, fa, PieceSize(a.n), fb, PieceSize(b.n));
      next_ = b.first + b.n;
    }

    bool timedOut = false;
    for (;;) {
      if (checkDue_ && !failure_ && !fellBack_) {
        // Values of the first piece again, in a piece of another size than the second's.
        const int32_t n =
            PieceValues(size_, 1 + kMaxPieceValues) == kMaxPieceValues - 1 ? kMaxPieceValues - 2 : kMaxPieceValues - 1;
        Request({1, n, Use::Check});
        checkSent_ = true;
      }
      checkDue_ = false;
      while (!failure_ && !probing_ && !fellBack_ && next_ <= size_ &&
             static_cast<int64_t>(inFlight_.size()) < depth_) {
        Request({next_, PieceValues(size_, next_), Use::Place});
        next_ += kMaxPieceValues;
      }
      if (inFlight_.empty()) break;
      // Each next reply has the whole limit.
      const int64_t before = taken_;
      s_.exchange.StartReplyLimit();
      timedOut = !s_.exchange.AwaitReply([&] { return taken_ > before; });
      Report();
      if (timedOut) break;
    }
    Report();
    if (failure_) std::rethrow_exception(failure_);
    if (timedOut) {
      if (s_.abilities.answersEveryRequest == ServerAbilities::Seen::Yes) {
        // Requests sent ahead went unanswered: later downloads on this connection go one
        // piece after the other.
        s_.abilities.answersEveryRequest = ServerAbilities::Seen::No;
        Tolerate([this] {
          s_.link.RaiseNotice(
              "a download with requests sent ahead got no reply in time: later downloads on this "
              "connection go one piece after the other");
        });
      }
      throw CodedError(ReturnCode::NoResponse, mSENDACQUIREDDATA);
    }
    return !fellBack_;
  }

 private:
  /// What a reply is for.
  enum class Use : uint8_t {
    Place,      ///< placed as it comes
    HoldFirst,  ///< the first piece, held until the server is known
    Classify,   ///< the second piece, unless the server turns out to keep one request
    Check,      ///< the check piece: its values must equal those placed from the first piece
  };
  struct Piece {
    int64_t first;
    int32_t n;
    Use use;
    int64_t sentAt = 0;
  };

  static void Fields(const Piece& p, uint8_t* out) {
    PutLong(out, static_cast<int32_t>(p.first));
    PutLong(out + 4, p.n);
  }

  void Request(Piece p) {
    uint8_t fields[kPieceHead];
    Fields(p, fields);
    p.sentAt = timing_.lastSentAt = s_.link.clock->Microseconds();
    inFlight_.push_back(p);
    s_.exchange.SendAhead(mSENDACQUIREDDATA, fields, PieceSize(p.n));
  }

  /// Progress of the pieces placed, in order, outside the receive notification.
  void Report() {
    for (; reported_ < done_.size(); ++reported_) {
      if (s_.progress) s_.progress(done_[reported_], size_);
    }
  }

  /// A reply answers a piece as an exchange of its own would: data size and command, then the
  /// error return.
  static void Check(const Piece& p, const typBufferHead& head, std::span<const uint8_t> payload) {
    const int32_t size = PieceSize(p.n);
    if (head.lngDataSize != size || head.intCommand != mSENDACQUIREDDATA ||
        payload.size() != static_cast<size_t>(size)) {
      throw CodedError(ReturnCode::BadResponse, mSENDACQUIREDDATA);
    }
    if (head.lngErrorReturn != ReturnCode::Success) throw CodedError(head.lngErrorReturn, mSENDACQUIREDDATA);
  }

  /// Checks a piece's reply and places it where the caller's array is now.
  void PlacePiece(const Piece& p, const typBufferHead& head, std::span<const uint8_t> payload) {
    Check(p, head, payload);
    if (!Place(bounds_(), p.first, p.n, payload.data() + kPieceHead)) throw LinkError::SubscriptOutOfRange();
    done_.push_back(static_cast<int32_t>(p.first - 1 + p.n));
  }

  /// The check piece's values equal those placed from its first index.
  void Compare(const Piece& p, const typBufferHead& head, std::span<const uint8_t> payload) {
    Check(p, head, payload);
    const PieceTarget target = bounds_();
    const int32_t* placed = target.data + (p.first - 1);
    for (int32_t i = 0; i < p.n; ++i) {
      if (placed[i] != GetLong(payload.data() + kPieceHead + 4 * i)) {
        throw CodedError(ReturnCode::BadResponse, mSENDACQUIREDDATA);
      }
    }
  }

  void TakeReply(const typBufferHead& head, std::span<const uint8_t> payload) override {
    ++taken_;
    try {
      if (inFlight_.empty()) {
        // A reply too many: the server answered something that was not asked, and a reply
        // taken before may have been another piece's.
        throw CodedError(ReturnCode::BadResponse, mSENDACQUIREDDATA);
      }
      const Piece p = inFlight_.front();
      inFlight_.pop_front();
      timing_.Took(p.sentAt, s_.link.clock->Microseconds());
      // After a failure, the replies of the requests sent ahead are dropped as they come.
      if (failure_) return;
      switch (p.use) {
        case Use::Place: PlacePiece(p, head, payload); break;
        case Use::HoldFirst: {
          // The first piece's, or (from a server that kept only the later request) the second's.
          const int32_t second = inFlight_.empty() ? PieceSize(p.n) : PieceSize(inFlight_.front().n);
          if (head.intCommand != mSENDACQUIREDDATA ||
              (head.lngDataSize != PieceSize(p.n) && head.lngDataSize != second)) {
            throw CodedError(ReturnCode::BadResponse, mSENDACQUIREDDATA);
          }
          heldHead_ = head;
          held_.assign(payload.begin(), payload.end());
          checkDue_ = true;
          break;
        }
        case Use::Classify: Classify(p, head, payload); break;
        case Use::Check: Compare(p, head, payload); break;
      }
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
    }
  }

  /// The reply that follows the held one: the second piece's from a server that answers every
  /// request, the check piece's from one that keeps one request at a time.
  void Classify(const Piece& second, const typBufferHead& head, std::span<const uint8_t> payload) {
    // A reply that came before the check piece was asked for is the second piece's.
    if (checkSent_ && head.intCommand == mSENDACQUIREDDATA && head.lngDataSize == PieceSize(inFlight_.front().n)) {
      // One of the first two was lost, and which one the held reply answers cannot be known.
      inFlight_.pop_front();
      probing_ = false;
      fellBack_ = true;
      s_.abilities.answersEveryRequest = ServerAbilities::Seen::No;
      Tolerate([this] {
        s_.link.RaiseNotice("the server answers one request at a time: PipelineDepth " + std::to_string(depth_) +
                            " is not used on this connection, and downloads go one piece after the other");
      });
      return;
    }
    s_.abilities.answersEveryRequest = ServerAbilities::Seen::Yes;
    probing_ = false;
    const Piece first{1, PieceValues(size_, 1), Use::Place};
    PlacePiece(first, heldHead_, held_);
    PlacePiece(second, head, payload);
  }

  CommandContext& s_;
  const int32_t size_;
  const std::function<PieceTarget()>& bounds_;
  const int64_t depth_;
  Timing& timing_;
  /// Finding out whether the server answers every request: until the second reply is in.
  bool probing_ = false;
  /// The held reply is in: the check piece is to be asked for; then it is in flight.
  bool checkDue_ = false;
  bool checkSent_ = false;
  /// The server keeps one request at a time: nothing more is asked for or placed.
  bool fellBack_ = false;
  int64_t next_ = 1;  ///< first index of the next piece to ask for
  std::deque<Piece> inFlight_;
  int64_t taken_ = 0;
  std::vector<int32_t> done_;  ///< values done after each piece placed, in order
  size_t reported_ = 0;
  typBufferHead heldHead_;
  ByteArray held_;
  std::exception_ptr failure_;
};

/// A reply too many means that a reply taken for a piece may have answered another (a server
/// that sent one twice shifts every later one by one, and the last is then still to come), so
/// it fails the download. Besides what came with the replies, the end of the download looks
/// out for it until twice the longest time a reply took has passed since the last request (at
/// most kMostEndWatch), in passes that only run what is ready: a pump that would wait in the
/// operating system meanwhile might wait longer.
void WatchForAReplyTooMany(CommandContext& s, const Timing& timing, uint64_t unaskedBefore) {
  Clock& clock = *s.link.clock;
  const Deadline until = Deadline::At(clock, timing.lastSentAt + std::min(2 * timing.longest, kMostEndWatch));
  const std::function<bool()> runReadyOnly = [] { return true; };
  // A server whose TCP holds back a small frame until the last one sent is acknowledged would
  // send the reply too many only once this end's delayed acknowledgement goes out (40 ms and
  // more, past the watch): it goes out now.
  if (s.link.mdssData) s.link.mdssData->AcknowledgeNow();
  // A clock that stands still (a host's own) ends the watch after a bounded number of passes.
  for (int pass = 0; pass < kMostEndWatchPasses; ++pass) {
    s.link.pump->DoEventsUntil(runReadyOnly);
    if (s.receiver.unaskedBytes != unaskedBefore) throw CodedError(ReturnCode::BadResponse, mSENDACQUIREDDATA);
    if (until.Passed()) return;
    std::this_thread::yield();
  }
}

/// The whole image in one bulk reply, once the server has marked its answer to command 4: one
/// request, then frames of up to kBulkFrameValues values, taken by the receiver's BulkStream as
/// they come, straight into the caller's array. The time limit starts anew with every
/// notification that brings bytes of the reply. However the download fails, the rest of the
/// reply is drained as it comes, so that no later call takes it for its own.
void InBulk(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds, Timing& timing) {
  BulkStream& stream = s.receiver.bulk;
  stream.Begin(lngSize, [&bounds] {
    const PieceTarget t = bounds();
    return BulkStream::Target{t.data, t.lower, t.upper};
  });
  struct Finish {
    CommandContext& s;
    ~Finish() { s.receiver.bulk.Drain(*s.link.clock, s.exchange.mlngResponseTimeout); }
  } finish{s};
  uint8_t fields[kPieceHead];
  PutLong(fields, 1);
  PutLong(fields + 4, lngSize);
  timing.lastSentAt = s.link.clock->Microseconds();
  {
    const CommandContext::Marked mark(s.exchange, kMarkBulkRequest);
    s.exchange.BeginRequestsAhead();
    s.exchange.SendAhead(mSENDACQUIREDDATA, fields, kPieceHead);
  }
  // The frames go to the stream; bytes after its end answer nothing.
  s.link.mblnAwaitingResponse = kFalse;
  size_t reported = 0;
  const auto report = [&] {
    for (; reported < stream.doneAfterFrame.size(); ++reported) {
      if (s.progress) s.progress(static_cast<int32_t>(stream.doneAfterFrame[reported]), lngSize);
    }
  };
  while (!stream.Ended()) {
    const uint64_t before = stream.bytesTaken;
    s.exchange.StartReplyLimit();
    const bool came = s.exchange.AwaitReply([&] { return stream.bytesTaken != before || stream.Ended(); });
    report();
    if (!came) throw CodedError(ReturnCode::NoResponse, mSENDACQUIREDDATA);
  }
  report();
  timing.Took(timing.lastSentAt, s.link.clock->Microseconds());
  switch (stream.failure) {
    case BulkStream::Failure::None: return;
    case BulkStream::Failure::WrongFrame: throw CodedError(ReturnCode::BadResponse, mSENDACQUIREDDATA);
    case BulkStream::Failure::ErrorReturn: throw CodedError(stream.errorReturn, mSENDACQUIREDDATA);
    case BulkStream::Failure::OutOfRange: throw LinkError::SubscriptOutOfRange();
  }
}

}  // namespace

void ClientGetAcquiredData(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds) {
  const uint64_t unasked = s.receiver.unaskedBytes;
  s.mbytPayload.assign(4, 0);
  PutLong(s.mbytPayload.data(), lngSize);
  // With BulkDownload on, command 4 asks whether the server sends bulk, unless it is known not
  // to; its answer tells, error returns included.
  const bool askBulk = s.bulkDownload && s.abilities.sendsBulk != ServerAbilities::Seen::No;
  {
    const CommandContext::Marked mark(s.exchange, askBulk ? kMarkTakesBulk : uint8_t{0});
    s.exchange.Transact(mGETACQUIREDDATA, s.mlngErrorReturn, s.mbytPayload, 4);
  }
  bool bulk = false;
  if (askBulk) {
    bulk = s.receiver.receivedMark == kMarkSendsBulk;
    if (bulk) {
      s.abilities.sendsBulk = ServerAbilities::Seen::Yes;
    } else if (s.abilities.sendsBulk == ServerAbilities::Seen::Unknown) {
      s.abilities.sendsBulk = ServerAbilities::Seen::No;
      Tolerate([&s] {
        s.link.RaiseNotice(
            "the server does not send images in bulk: BulkDownload is not used on this connection, and "
            "downloads go in pieces");
      });
    }
  }
  if (s.mlngErrorReturn != ReturnCode::Success) s.RaiseCode(s.mlngErrorReturn);
  Timing timing;
  if (bulk) {
    InBulk(s, lngSize, bounds, timing);
  } else {
    // A single piece, or a size that makes none, has nothing to send ahead; nor has a server
    // that keeps one request at a time.
    const bool ahead = s.pipelineDepth > 1 && lngSize > kMaxPieceValues &&
                       s.abilities.answersEveryRequest != ServerAbilities::Seen::No;
    if (!ahead || !Pipeline(s, lngSize, bounds, timing).Run()) OneAfterAnother(s, lngSize, bounds, 1, timing);
  }
  WatchForAReplyTooMany(s, timing, unasked);
}

}  // namespace ccdlink::commands
