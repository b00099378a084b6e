// The bulk download against a scripted server: what goes on the wire, and every way a bulk reply
// can be wrong (a frame out of order, short, of another kind, one too many, a bad trailer, an
// error return, a reply that stops) fails the download with its own error and leaves the link
// usable; the server's side answers marked requests, and only those, with bulk.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "commands/ServerAbilities.h"
#include "support/LinkRig.h"

namespace ccdlink::test {
namespace {

using commands::ServerAbilities;

int32_t PixelAt(int32_t index) { return index * 3 - 5000; }
constexpr int32_t kStatus = 4242;
constexpr int32_t kSentinel = -1;

Bytes Marked(Bytes frame, uint8_t mark) {
  frame[1] = mark;
  return frame;
}

/// A bulk frame of the values first to first + n - 1.
Bytes BulkFrame(int32_t first, int32_t n) {
  Bytes payload = Concat({LE(first), LE(n)});
  for (int32_t i = 0; i < n; ++i) {
    const Bytes v = LE(PixelAt(first + i));
    payload.insert(payload.end(), v.begin(), v.end());
  }
  return Marked(MakeFrame(mSENDACQUIREDDATA, 20002, payload), 0x04);
}

/// A server of this version, scripted: it answers command 4 (marked when asked, if it sends
/// bulk), a bulk request with frames of `frameValues` (as `change` makes them), a piece, and
/// GetStatus; on the next pass, in notifications of `chunk` bytes. Frames of a reply after its
/// first `prompt` are held back until Release.
struct BulkScript : ::testing::Test, LinkRig {
  bool sendsBulk = true;
  int32_t fourCode = 20002;  ///< the camera's answer to command 4
  int32_t frameValues = 1000;
  size_t chunk = 700;
  size_t prompt = SIZE_MAX;
  /// Makes the reply's frames from the good ones (the test changes them).
  std::function<void(std::vector<Bytes>&)> change;
  std::vector<Bytes> sentFrames;
  Bytes pending;
  std::vector<Bytes> held;

  BulkScript() {
    parts.data->onSend = [this](const Bytes& frame) {
      sentFrames.push_back(frame);
      const auto code = static_cast<int16_t>(frame[10] | frame[11] << 8);
      const Bytes payload(frame.begin() + 24, frame.end() - 2);
      std::vector<Bytes> reply;
      if (code == mGETSTATUS) reply.push_back(MakeFrame(code, 20002, LE(kStatus)));
      if (code == mGETACQUIREDDATA) {
        reply.push_back(Marked(MakeFrame(code, fourCode, Bytes(4, 0)), sendsBulk && frame[1] == 0x01 ? 0x02 : 0));
      }
      if (code == mSENDACQUIREDDATA && frame[1] == 0) {
        const int32_t first = GetLong(payload.data()), n = GetLong(payload.data() + 4);
        Bytes piece = payload;
        for (int32_t i = 0; i < n; ++i) PutLong(piece.data() + 8 + 4 * i, PixelAt(first + i));
        reply.push_back(MakeFrame(code, 20002, piece));
      }
      if (code == mSENDACQUIREDDATA && frame[1] == 0x03) {
        const int32_t first = GetLong(payload.data()), count = GetLong(payload.data() + 4);
        for (int32_t at = first; at < first + count; at += frameValues) {
          reply.push_back(BulkFrame(at, std::min(frameValues, first + count - at)));
        }
        if (change) change(reply);
      }
      for (size_t i = 0; i < reply.size(); ++i) {
        if (i < prompt) {
          pending.insert(pending.end(), reply[i].begin(), reply[i].end());
        } else {
          held.push_back(reply[i]);
        }
      }
      parts.pump->Post([this] { Flush(); });
    };
  }
  void Flush() {
    const Bytes now = std::move(pending);
    pending.clear();
    for (size_t at = 0; at < now.size(); at += chunk) {
      parts.data->DeliverReceive(std::span<const uint8_t>(now.data() + at, std::min(chunk, now.size() - at)));
    }
  }
  void Release() {
    for (const Bytes& f : held) pending.insert(pending.end(), f.begin(), f.end());
    held.clear();
    Flush();
  }

  struct Outcome {
    std::vector<int32_t> values;
    std::vector<int32_t> progress;
    int32_t error = 0;
  };
  Outcome Download(int32_t size, int32_t arraySize = 0) {
    link->BulkDownload(true);
    Outcome out;
    link->AcquiredDataProgress([&](int32_t done, int32_t) { out.progress.push_back(done); });
    BoundedArray<int32_t> image(1, arraySize > 0 ? arraySize : size);
    for (int32_t i = image.LowerBound(); i <= image.UpperBound(); ++i) image[i] = kSentinel;
    try {
      link->GetAcquiredData(image, size);
    } catch (const LinkError& e) {
      out.error = e.Number();
    }
    out.values = image.Values();
    return out;
  }
  int32_t Status() {
    int32_t status = 0;
    link->GetStatus(status);
    return status;
  }
  /// The values placed from the first on, until the first that is not the camera's.
  static int32_t Placed(const std::vector<int32_t>& v) {
    int32_t i = 0;
    while (i < static_cast<int32_t>(v.size()) && v[static_cast<size_t>(i)] == PixelAt(i + 1)) ++i;
    return i;
  }
};

TEST_F(BulkScript, TwoRequestsOnTheWireAndTheImageValueForValue) {
  for (const size_t cut : {size_t{1}, size_t{700}, size_t{4034}, size_t{1 << 20}}) {
    SCOPED_TRACE(cut);
    chunk = cut;
    sentFrames.clear();
    const Outcome out = Download(3500);  // frames of 1000, 1000, 1000 and 500 values
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(Placed(out.values), 3500);
    EXPECT_EQ(out.progress, (std::vector<int32_t>{1000, 2000, 3000, 3500}));
    // Command 4 marked as taking bulk; then command 21 marked as the bulk request for 1 to 3500.
    ASSERT_EQ(sentFrames.size(), 2u);
    Bytes four = MakeFrame(mGETACQUIREDDATA, 0, LE(3500));
    four[1] = 0x01;
    EXPECT_EQ(sentFrames[0], four);
    Bytes request = MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(3500)}));
    request[1] = 0x03;
    EXPECT_EQ(sentFrames[1], request);
    EXPECT_EQ(Status(), kStatus);
  }
  EXPECT_EQ(d->commands.abilities.sendsBulk, ServerAbilities::Seen::Yes);
  EXPECT_TRUE(events.Take().empty());
}

TEST_F(BulkScript, AServerThatIgnoresTheMarkGetsPiecesAndTheHostIsToldOnce) {
  sendsBulk = false;
  for (int round = 0; round < 2; ++round) {
    sentFrames.clear();
    const Outcome out = Download(1500);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(Placed(out.values), 1500);
    EXPECT_EQ(out.progress, (std::vector<int32_t>{1024, 1500}));
    ASSERT_EQ(sentFrames.size(), 3u);
    EXPECT_EQ(sentFrames[0][1], round == 0 ? 0x01 : 0x00);  // asked once; known from then on
    EXPECT_EQ(sentFrames[1][1], 0x00);
    EXPECT_EQ(GetLong(sentFrames[1].data() + 16), 8 + 4 * 1024);  // a piece of 1024 values
    const std::vector<std::string> seen = events.Take();
    EXPECT_EQ(seen.size(), round == 0 ? 1u : 0u);
  }
  EXPECT_EQ(d->commands.abilities.sendsBulk, ServerAbilities::Seen::No);
}

TEST_F(BulkScript, AWrongReplyFailsTheDownloadAndLeavesTheLinkUsable) {
  constexpr int32_t kSize = 3500;
  struct Case {
    const char* what;
    std::function<void(std::vector<Bytes>&)> change;
    int32_t error;
    int32_t placed;  // at least the values of the frames before the wrong one
  };
  const Case cases[] = {
      {"frames out of order", [](std::vector<Bytes>& f) { std::swap(f[1], f[2]); }, 20203, 1000},
      {"a frame repeated", [](std::vector<Bytes>& f) { f[2] = f[1]; }, 20203, 2000},
      {"a frame lost", [](std::vector<Bytes>& f) { f.erase(f.begin() + 1); }, 20203, 1000},
      {"a short frame: fewer values than its count",
       [](std::vector<Bytes>& f) {
         Bytes p(f[1].begin() + 24, f[1].end() - 6);
         f[1] = Marked(MakeFrame(mSENDACQUIREDDATA, 20002, p), 0x04);
       },
       20203, 1000},
      {"a piece reply among the frames",
       [](std::vector<Bytes>& f) { f[1][1] = 0; }, 20203, 1000},
      {"a frame of another command", [](std::vector<Bytes>& f) { f[1][10] = mSENDACQUIREDDATA - 1; }, 20203, 1000},
      {"a bad trailer", [](std::vector<Bytes>& f) { f[1].back() = 0; }, 20203, 1000},
      {"a frame more than the range",
       [](std::vector<Bytes>& f) { f.push_back(BulkFrame(3501, 10)); }, 20203, kSize},
      {"the server's error return",
       [](std::vector<Bytes>& f) {
         f.assign(1, Marked(MakeFrame(mSENDACQUIREDDATA, 20205, Bytes(8, 0)), 0x04));
       },
       20205, 0},
  };
  for (const Case& c : cases) {
    for (const size_t cut : {size_t{700}, size_t{1 << 20}}) {
      SCOPED_TRACE(testing::Message() << c.what << ", notifications of " << cut);
      chunk = cut;
      change = c.change;
      const Outcome out = Download(kSize);
      EXPECT_EQ(out.error, kCodedErrorBase + c.error);
      EXPECT_GE(Placed(out.values), c.placed);
      if (c.placed < kSize) {
        EXPECT_LT(Placed(out.values), kSize);
      }
      change = nullptr;
      EXPECT_EQ(Status(), kStatus);
      EXPECT_EQ(Placed(Download(kSize).values), kSize);
    }
  }
}

TEST_F(BulkScript, TheCamerasErrorToCommandFourIsRaisedAsItselfAndNothingIsAskedAfterIt) {
  fourCode = 20024;  // no new data
  const Outcome out = Download(3500);
  EXPECT_EQ(out.error, kCodedErrorBase + 20024);
  EXPECT_EQ(Placed(out.values), 0);
  EXPECT_EQ(sentFrames.size(), 1u);
  // The marked reply told all the same: the next download goes in bulk.
  EXPECT_EQ(d->commands.abilities.sendsBulk, ServerAbilities::Seen::Yes);
  fourCode = 20002;
  sentFrames.clear();
  EXPECT_EQ(Placed(Download(3500).values), 3500);
  EXPECT_EQ(sentFrames.size(), 2u);
}

TEST_F(BulkScript, AReplyThatStopsEndsIn20202PerWaitAndItsRestIsNotTakenByTheNextCall) {
  link->ResponseTimeout(3);
  parts.pump->onPass = [this] { parts.clock->Advance(1); };
  prompt = 1;  // the first frame now, the rest later
  const Outcome out = Download(3500);
  EXPECT_EQ(out.error, kCodedErrorBase + 20202);
  EXPECT_EQ(out.progress, std::vector<int32_t>{1000});
  Release();
  EXPECT_EQ(Status(), kStatus);
  prompt = SIZE_MAX;
  EXPECT_EQ(Placed(Download(3500).values), 3500);
}

// A download that the host ends early (its progress callback raises after the first frame)
// leaves the rest of the reply owed: AwaitRepliesOwed waits for it within the download's limit.
TEST_F(BulkScript, ADownloadEndedByTheHostLeavesTheRestOwedUntilItHasCome) {
  struct Enough {};
  link->ResponseTimeout(3);
  parts.pump->onPass = [this] { parts.clock->Advance(1); };
  prompt = 1;
  link->BulkDownload(true);
  link->AcquiredDataProgress([](int32_t, int32_t) { throw Enough{}; });
  BoundedArray<int32_t> image(1, 3500);
  EXPECT_THROW(link->GetAcquiredData(image, 3500), Enough);
  link->AcquiredDataProgress(nullptr);
  EXPECT_FALSE(link->AwaitRepliesOwed()) << "the rest has not come within the limit";
  Release();
  EXPECT_TRUE(link->AwaitRepliesOwed());
  EXPECT_EQ(Status(), kStatus);
}

TEST_F(BulkScript, AnArrayThatEndsInsideAFrameGetsWhatFitsAndNothingBeyond) {
  const Outcome out = Download(3500, 2500);
  EXPECT_EQ(out.error, 9);  // subscript out of range
  EXPECT_EQ(Placed(out.values), 2500);
  EXPECT_EQ(out.values.size(), 2500u);
  EXPECT_EQ(Status(), kStatus);
}

/// The server's side: a request is marked (or not) and dispatched; the frames sent come back.
struct BulkServer : ::testing::Test, LinkRig {
  std::vector<Bytes> Serve(Bytes request) {
    link->Client(false);
    d->mblnConnected = kTrue;
    parts.data->sent.clear();
    parts.data->DeliverReceive(request);
    d->server.ServeRequests();
    return parts.data->sent;
  }
  /// The value the recording driver gives the element with this index (1-based) of the store.
  int32_t Stored(int32_t index) const { return FakeDriver::ImageValue(driver->imageSeed, index - 1); }
  void Store(int32_t size, uint8_t mark) {
    const std::vector<Bytes> reply = Serve(Marked(MakeFrame(mGETACQUIREDDATA, 0, LE(size)), mark));
    ASSERT_EQ(reply.size(), 1u);
    // Answered as always, marked only when asked.
    EXPECT_EQ(reply[0], Marked(MakeFrame(mGETACQUIREDDATA, 20002, Bytes(4, 0)), mark == 0x01 ? 0x02 : 0));
  }
};

TEST_F(BulkServer, AnswersAMarkedRequestInFramesFromTheStoreAndAnUnmarkedOneAsAPiece) {
  constexpr int32_t kSize = 2 * 1024 * 1024 + 5;  // two whole frames and five values
  Store(kSize, 0x01);
  const std::vector<Bytes> frames = Serve(Marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(kSize)})), 0x03));
  ASSERT_EQ(frames.size(), 3u);
  int32_t first = 1;
  for (const Bytes& f : frames) {
    const int32_t n = std::min(1024 * 1024, kSize - first + 1);
    ASSERT_EQ(f.size(), static_cast<size_t>(34 + 4 * n));
    EXPECT_EQ(f[1], 0x04);
    EXPECT_EQ(GetLong(f.data() + 12), 20002);
    EXPECT_EQ(GetLong(f.data() + 24), first);
    EXPECT_EQ(GetLong(f.data() + 28), n);
    for (const int32_t k : {0, n / 2, n - 1}) EXPECT_EQ(GetLong(f.data() + 32 + 4 * k), Stored(first + k)) << k;
    first += n;
  }
  // Beyond the store, or not 8 bytes: one frame in error.
  const Bytes error = Marked(MakeFrame(mSENDACQUIREDDATA, 20205, Bytes(8, 0)), 0x04);
  EXPECT_EQ(Serve(Marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(2), LE(kSize)})), 0x03)),
            std::vector<Bytes>{error});
  EXPECT_EQ(Serve(Marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(0)})), 0x03)), std::vector<Bytes>{error});
  EXPECT_EQ(Serve(Marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(2), LE(0)})), 0x03)),
            std::vector<Bytes>{error});
  // The same 8 bytes unmarked are a piece request that does not fit its reply: 20205, as ever.
  EXPECT_EQ(Serve(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(kSize)}))),
            std::vector<Bytes>{MakeFrame(mSENDACQUIREDDATA, 20205, Bytes(8, 0))});
}

TEST_F(BulkServer, WithBulkOffMarksAreIgnored) {
  d->commands.sendsBulk = false;
  EXPECT_EQ(Serve(Marked(MakeFrame(mGETACQUIREDDATA, 0, LE(10)), 0x01)),
            std::vector<Bytes>{MakeFrame(mGETACQUIREDDATA, 20002, Bytes(4, 0))});
  EXPECT_EQ(Serve(Marked(MakeFrame(mSENDACQUIREDDATA, 0, Concat({LE(1), LE(10)})), 0x03)),
            std::vector<Bytes>{MakeFrame(mSENDACQUIREDDATA, 20205, Bytes(8, 0))});
}

}  // namespace
}  // namespace ccdlink::test
