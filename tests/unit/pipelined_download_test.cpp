// GetAcquiredData with piece requests sent ahead of their replies, against a scripted server
// that answers every request in order: the same outcome as one piece after the other, value for
// value, also when a piece fails or the server stops answering, and no reply left over for the
// next call.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "commands/ServerAbilities.h"
#include "support/LinkRig.h"

namespace ccdlink::test {
namespace {

using commands::ServerAbilities;

int32_t PixelAt(int32_t index) { return index * 5 - 70000; }
constexpr int32_t kStatus = 4242;
constexpr int32_t kSentinel = -1;

/// A server that stores `stored` values and answers each request in order, on the next pass,
/// as bytes cut into notifications of `chunk` bytes (one may end inside a frame or hold
/// several). Replies to requests after the first `prompt` are held back until Release.
struct Pipelined : ::testing::Test, LinkRig {
  int32_t stored = 0;
  int32_t failAt = 0;  ///< first index of a piece that fails whatever is stored
  size_t chunk = 1000;
  size_t prompt = SIZE_MAX;
  std::vector<std::pair<int16_t, Bytes>> requests;
  Bytes pending;
  Bytes held;
  size_t answered = 0;  ///< replies handed to the client
  size_t mostInFlight = 0;
  /// The reply to the piece with this first index is sent once more, `lag` passes after it.
  int32_t sentTwice = 0;
  int lag = 1;

  Pipelined() {
    // One hand-over may bring several requests.
    parts.data->onSend = [this](const Bytes& frames) {
      for (size_t at = 0; at + 26 <= frames.size(); at += static_cast<size_t>(GetLong(frames.data() + at + 4))) {
        const uint8_t* frame = frames.data() + at;
        const auto code = static_cast<int16_t>(frame[10] | frame[11] << 8);
        const Bytes payload(frame + 24, frame + GetLong(frame + 4) - 2);
        requests.emplace_back(code, payload);
        const Bytes reply = Reply(code, payload);
        Bytes& to = requests.size() <= prompt ? pending : held;
        to.insert(to.end(), reply.begin(), reply.end());
        mostInFlight = std::max(mostInFlight, requests.size() - answered);
        if (code == mSENDACQUIREDDATA && GetLong(payload.data()) == sentTwice) Again(reply, lag);
      }
      parts.pump->Post([this] { Flush(); });
    };
  }

  Bytes Reply(int16_t code, const Bytes& p) const {
    if (code == mGETSTATUS) return MakeFrame(code, 20002, LE(kStatus));
    if (code == mGETACQUIREDDATA) return MakeFrame(code, 20002, Bytes(4, 0));
    const int32_t first = GetLong(p.data()), n = GetLong(p.data() + 4);
    Bytes reply(p.size(), 0);
    if (first + n - 1 > stored || first == failAt) return MakeFrame(code, ReturnCode::DataAccessError, reply);
    for (int32_t i = 0; i < n; ++i) PutLong(reply.data() + 8 + 4 * i, PixelAt(first + i));
    return MakeFrame(code, 20002, reply);
  }

  void Again(const Bytes& reply, int passes) {
    parts.pump->Post([this, reply, passes] {
      if (passes > 0) {
        Again(reply, passes - 1);
      } else {
        parts.data->DeliverReceive(reply);
      }
    });
  }

  void Flush() {
    for (size_t at = 0; at < pending.size(); at += chunk) {
      parts.data->DeliverReceive(std::span<const uint8_t>(pending.data() + at, std::min(chunk, pending.size() - at)));
    }
    answered += Frames(pending);
    pending.clear();
  }
  static size_t Frames(const Bytes& bytes) {
    size_t n = 0;
    for (size_t at = 0; at + 8 <= bytes.size(); at += static_cast<size_t>(GetLong(bytes.data() + at + 4))) ++n;
    return n;
  }
  void Release() {
    pending.insert(pending.end(), held.begin(), held.end());
    held.clear();
    prompt = SIZE_MAX;
  }

  /// What a download leaves: the array, the progress calls, the error raised (0: none).
  struct Outcome {
    std::vector<int32_t> values;
    std::vector<std::pair<int32_t, int32_t>> progress;
    int32_t error = 0;
    std::string description;
    bool operator==(const Outcome&) const = default;
  };
  Outcome Download(int32_t depth, int32_t size) {
    link->PipelineDepth(depth);
    Outcome out;
    link->AcquiredDataProgress([&](int32_t done, int32_t total) { out.progress.emplace_back(done, total); });
    BoundedArray<int32_t> image(1, size);
    for (int32_t i = 1; i <= size; ++i) image[i] = kSentinel;
    try {
      link->GetAcquiredData(image, size);
    } catch (const LinkError& e) {
      out.error = e.Number();
      out.description = e.Description();
    }
    out.values = image.Values();
    return out;
  }
  /// The connection's server has been seen to answer every request: downloads send requests
  /// ahead from their first piece on.
  void KnownToAnswerEveryRequest() { d->commands.abilities.answersEveryRequest = ServerAbilities::Seen::Yes; }
  /// The next call gets its own reply, not one left over from the download.
  int32_t Status() {
    int32_t status = 0;
    link->GetStatus(status);
    return status;
  }
};

TEST_F(Pipelined, EqualsOneAfterAnotherValueForValueAlsoWhenAPieceFails) {
  constexpr int32_t kSize = 5000;  // four pieces of 1024 and one of 904
  struct Case {
    int32_t stored;
    int32_t failAt;
    int32_t error;
    int32_t placed;  // values placed before the first failing piece
  };
  const Case cases[] = {
      {kSize, 0, 0, kSize},                            // every piece comes
      {kSize, 2049, kCodedErrorBase + 20205, 2048},    // the third fails, the later ones would not
      {2048 + 100, 0, kCodedErrorBase + 20205, 2048},  // the third and all later ones fail
      {kSize - 1, 0, kCodedErrorBase + 20205, 4096},   // only the last fails
  };
  for (const Case& c : cases) {
    stored = c.stored;
    failAt = c.failAt;
    requests.clear();
    const Outcome one = Download(1, kSize);
    const auto oneRequests = requests;
    ASSERT_EQ(one.error, c.error) << c.stored;
    EXPECT_EQ(std::count(one.values.begin(), one.values.end(), kSentinel), kSize - c.placed);
    for (int32_t i = 0; i < c.placed; ++i) ASSERT_EQ(one.values[static_cast<size_t>(i)], PixelAt(i + 1)) << i;
    EXPECT_EQ(Status(), kStatus);

    for (const int32_t depth : {2, 8, 32}) {
      for (const size_t cut : {size_t{1000}, size_t{4130}, size_t{100000}}) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << ", failing " << c.failAt << ", depth " << depth
                                        << ", notifications of " << cut);
        chunk = cut;
        requests.clear();
        answered = 0;
        mostInFlight = 0;
        EXPECT_EQ(Download(depth, kSize), one);
        // The same requests, those sent ahead after the failing piece aside, and the check
        // piece of the connection's first download with requests ahead (values 1 to 1023); as
        // many in flight as the depth allows (the server answers on the next pass; command 4
        // goes alone).
        const std::pair<int16_t, Bytes> check{mSENDACQUIREDDATA, Concat({LE(1), LE(1023), Bytes(4 * 1023, 0)})};
        std::erase(requests, check);
        ASSERT_GE(requests.size(), oneRequests.size());
        EXPECT_TRUE(std::equal(oneRequests.begin(), oneRequests.end(), requests.begin()));
        EXPECT_EQ(mostInFlight, static_cast<size_t>(std::min(depth, 5)));
        EXPECT_EQ(Status(), kStatus);
      }
    }
  }
}

TEST_F(Pipelined, ServerThatStopsAnsweringEndsIn20202AndItsLateRepliesAreNotTakenByTheNextCall) {
  stored = 5000;
  link->ResponseTimeout(3);
  parts.pump->onPass = [this] { parts.clock->Advance(1); };
  prompt = 3;  // command 4 and two pieces are answered at once, the rest only later
  const Outcome out = Download(8, 5000);
  EXPECT_EQ(out.error, kCodedErrorBase + 20202);
  EXPECT_EQ(std::count(out.values.begin(), out.values.end(), kSentinel), 5000 - 2048);
  EXPECT_EQ(out.progress, (std::vector<std::pair<int32_t, int32_t>>{{1024, 5000}, {2048, 5000}}));
  // The three late replies come before the status.
  Release();
  EXPECT_EQ(Status(), kStatus);
  EXPECT_EQ(Status(), kStatus);
}

// A download that the host ends early (here its progress callback raises once two pieces are
// placed) leaves the replies to the pieces asked for ahead owed: AwaitRepliesOwed waits for
// all of them, within the download's limit, and the next call gets its own reply.
TEST_F(Pipelined, ADownloadEndedEarlyLeavesItsRepliesOwedUntilTheyHaveCome) {
  struct Enough {};
  stored = 5000;
  link->ResponseTimeout(3);
  parts.pump->onPass = [this] {
    ASSERT_LE(parts.pump->passes, 100) << "still waiting";
    parts.clock->Advance(1);
  };
  prompt = 3;  // command 4 and two pieces are answered at once, the other three only later
  KnownToAnswerEveryRequest();
  link->PipelineDepth(8);
  link->AcquiredDataProgress([](int32_t done, int32_t) {
    if (done >= 2048) throw Enough{};
  });
  BoundedArray<int32_t> image(1, 5000);
  EXPECT_THROW(link->GetAcquiredData(image, 5000), Enough);
  link->AcquiredDataProgress(nullptr);
  ASSERT_EQ(requests.size(), 6u);

  // One of the three comes within the limit, the others are still on their way.
  Bytes late = std::exchange(held, {});
  pending.assign(late.begin(), late.begin() + GetLong(late.data() + 4));
  held.assign(late.begin() + GetLong(late.data() + 4), late.end());
  parts.pump->Post([this] { Flush(); });
  const int passes = parts.pump->passes;
  EXPECT_FALSE(link->AwaitRepliesOwed());
  EXPECT_LE(parts.pump->passes - passes, 3);
  EXPECT_EQ(answered, 4u);

  // The other two come in the next pass: past the limit, but owed no more.
  Release();
  parts.pump->Post([this] { Flush(); });
  EXPECT_TRUE(link->AwaitRepliesOwed());
  EXPECT_EQ(answered, 6u);
  EXPECT_EQ(Status(), kStatus);
}

// After a download that failed with pieces in flight whose replies never come, the next calls
// get their own replies at once: nothing owed outlives one ResponseTimeout, and nothing owed
// swallows a reply of another command.
TEST_F(Pipelined, RepliesOwedThatNeverComeCostTheNextCallsNothing) {
  stored = 5000;
  link->ResponseTimeout(3);
  parts.pump->onPass = [this] {
    ASSERT_LE(parts.pump->passes, 200) << "still waiting";
    parts.clock->Advance(1);
  };
  KnownToAnswerEveryRequest();
  prompt = 3;  // command 4 and two pieces are answered; the other three never are
  EXPECT_EQ(Download(8, 5000).error, kCodedErrorBase + 20202);
  held.clear();
  prompt = SIZE_MAX;
  for (int i = 0; i < 6; ++i) {
    const int before = parts.pump->passes;
    EXPECT_EQ(Status(), kStatus);
    EXPECT_EQ(parts.pump->passes - before, 1);
  }
  // A download after it asks for pieces again at once, one after the other (the server did not
  // answer what was sent ahead), and gets them whole.
  const Outcome again = Download(8, 5000);
  EXPECT_EQ(again.error, 0) << again.description;
  for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(again.values[static_cast<size_t>(i)], PixelAt(i + 1)) << i;
}

// A reply too many (a server that sends one piece's reply twice shifts every later reply by one)
// fails the download: it cannot be told which reply answered which piece. It is seen when it
// comes while the download goes on, and when it comes within twice the longest time a reply
// took after the last request.
TEST_F(Pipelined, AReplyTooManyFailsTheDownload) {
  stored = 16 * 1024;
  constexpr int32_t kLast = 15 * 1024 + 1;
  parts.pump->onPass = [this] { parts.clock->AdvanceMicroseconds(100); };  // each reply takes a pass
  const struct {
    int32_t depth;
    int32_t twice;  ///< first index of the piece whose reply is sent twice
    int lag;        ///< passes after the first
  } cases[] = {
      {1, 2049, 0}, {1, 2049, 1}, {1, 2049, 3},  {1, kLast, 0}, {1, kLast, 1},
      {8, 2049, 0}, {8, 2049, 1}, {8, kLast, 0}, {8, kLast, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", piece " << c.twice << " again " << c.lag
                                    << " passes later");
    KnownToAnswerEveryRequest();
    sentTwice = c.twice;
    lag = c.lag;
    const Outcome out = Download(c.depth, stored);
    EXPECT_EQ(out.error, kCodedErrorBase + 20203) << out.description;
    sentTwice = 0;
    // The link is usable after it: nothing is left to be taken for the next call's reply.
    for (int i = 0; i < 5; ++i) parts.pump->DoEvents();
    EXPECT_EQ(Status(), kStatus);
  }
  // A reply that comes later than that is not seen by the download.
  sentTwice = kLast;
  lag = 5;
  EXPECT_EQ(Download(1, stored).error, 0);
}

TEST_F(Pipelined, AReplyTooManyThatThePeerHoldsBackUntilAcknowledgedIsSeen) {
  // A server whose TCP holds back a small frame until the last one it sent is acknowledged sends
  // a reply too many at the end of a download only once this end acknowledges what it has.
  stored = 4 * 1024;
  constexpr int32_t kLast = 3 * 1024 + 1;
  Bytes last(8 + 4 * 1024, 0);
  PutLong(last.data(), kLast);
  PutLong(last.data() + 4, 1024);
  const Bytes again = Reply(mSENDACQUIREDDATA, last);
  parts.data->onAcknowledgeNow = [this, again] { parts.pump->Post([this, again] { parts.data->DeliverReceive(again); }); };
  for (const int32_t depth : {1, 8}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    KnownToAnswerEveryRequest();
    const int before = parts.data->acknowledgements;
    EXPECT_EQ(Download(depth, stored).error, kCodedErrorBase + 20203);
    EXPECT_EQ(parts.data->acknowledgements, before + 1);
    for (int i = 0; i < 5; ++i) parts.pump->DoEvents();
    EXPECT_EQ(Status(), kStatus);
  }
}

/// A server that keeps one request at a time, as a receiver with one frame buffer does: of what
/// one read brings (everything that arrived since it last read) it keeps the first whole
/// request and drops the rest, or the last (as when the requests came in reads of their own
/// before the first was dispatched), and answers it on the next pass.
struct OneAtATime : ::testing::Test, LinkRig {
  static constexpr int32_t kStored = 5000;
  bool keepLast = false;
  Bytes arrived;
  size_t reads = 0;
  size_t mostInARead = 0;  ///< whole requests that one read brought

  OneAtATime() {
    parts.data->onSend = [this](const Bytes& bytes) {
      arrived.insert(arrived.end(), bytes.begin(), bytes.end());
      parts.pump->Post([this] { Read(); });
    };
    link->ResponseTimeout(3);
    parts.pump->onPass = [this] {
      ASSERT_LE(parts.pump->passes, 1000) << "still waiting";
      parts.clock->Advance(1);
    };
  }

  void Read() {
    if (arrived.empty()) return;
    std::vector<std::pair<int16_t, Bytes>> whole;
    for (size_t at = 0; at + 26 <= arrived.size(); at += static_cast<size_t>(GetLong(arrived.data() + at + 4))) {
      const uint8_t* frame = arrived.data() + at;
      whole.emplace_back(static_cast<int16_t>(frame[10] | frame[11] << 8),
                         Bytes(frame + 24, frame + GetLong(frame + 4) - 2));
    }
    arrived.clear();
    ++reads;
    mostInARead = std::max(mostInARead, whole.size());
    const auto& [code, p] = keepLast ? whole.back() : whole.front();
    Bytes reply;
    if (code == mGETSTATUS) {
      reply = MakeFrame(code, 20002, LE(kStatus));
    } else if (code == mGETACQUIREDDATA) {
      reply = MakeFrame(code, 20002, Bytes(4, 0));
    } else {
      const int32_t first = GetLong(p.data()), n = GetLong(p.data() + 4);
      reply = MakeFrame(code, 20002, Bytes(p.size(), 0));
      for (int32_t i = 0; i < n; ++i) PutLong(reply.data() + 24 + 8 + 4 * i, PixelAt(first + i));
    }
    parts.pump->Post([this, reply] { parts.data->DeliverReceive(reply); });
  }
};

// Such a server is found out by the first download with requests sent ahead, which then goes
// one piece after the other and gets the image whole; the host is told once, the next call is
// answered at once, and later downloads on the connection send nothing ahead.
TEST_F(OneAtATime, IsFoundOutAndTheImageComesWhole) {
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "keeps the last request of a read" : "keeps the first request of a read");
    keepLast = last;
    parts.data->DeliverConnect();  // a connection of its own: nothing is known of its server
    events.Take();
    link->PipelineDepth(8);
    for (int download = 0; download < 2; ++download) {
      SCOPED_TRACE(download);
      BoundedArray<int32_t> image(1, kStored);
      mostInARead = 0;
      link->GetAcquiredData(image, kStored);
      for (int32_t i = 1; i <= kStored; ++i) ASSERT_EQ(image[i], PixelAt(i)) << i;
      EXPECT_EQ(mostInARead, download == 0 ? 2u : 1u);
      const int before = parts.pump->passes;
      int32_t status = 0;
      link->GetStatus(status);
      EXPECT_EQ(status, kStatus);
      EXPECT_EQ(parts.pump->passes - before, 2);
    }
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"Notice:the server answers one request at a time: PipelineDepth "
                                                       "8 is not used on this connection, and downloads go one piece "
                                                       "after the other"}));
  }
}

TEST_F(Pipelined, DepthIsOneToTheMost) {
  EXPECT_EQ(link->PipelineDepth(), 1);
  for (const int32_t bad : {0, -1, CcdLink::kMaxPipelineDepth + 1}) {
    try {
      link->PipelineDepth(bad);
      ADD_FAILURE() << bad;
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), kErrInvalidPropertyValue);
    }
  }
  link->PipelineDepth(CcdLink::kMaxPipelineDepth);
  EXPECT_EQ(link->PipelineDepth(), CcdLink::kMaxPipelineDepth);
}

}  // namespace
}  // namespace ccdlink::test
