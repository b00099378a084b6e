// GetAcquiredData with piece requests sent ahead of their replies, against a scripted server
// that answers every request in order: the same outcome as one piece after the other, value for
// value, also when a piece fails or the server stops answering, and no reply left over for the
// next call.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "support/LinkRig.h"

namespace ccdlink::test {
namespace {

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

  Pipelined() {
    parts.data->onSend = [this](const Bytes& frame) {
      const auto code = static_cast<int16_t>(frame[10] | frame[11] << 8);
      const Bytes payload(frame.begin() + 24, frame.end() - 2);
      requests.emplace_back(code, payload);
      const Bytes reply = Reply(code, payload);
      Bytes& to = requests.size() <= prompt ? pending : held;
      to.insert(to.end(), reply.begin(), reply.end());
      mostInFlight = std::max(mostInFlight, requests.size() - answered);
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
        // The same requests, those sent ahead after the failing piece aside; as many in flight
        // as the depth allows (the server answers on the next pass; command 4 goes alone).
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
