// The INDI driver's parts that need no INDI: the local uploads, held to the folder the
// driver's user chose whatever a client names, and the camera worker, which owns the link on a
// thread of its own and hands everything back to the owner's thread.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "CameraWorker.h"
#include "LocalUploads.h"
#include "ccdlink/SimulatedCamera.h"
#include "support/FakeDriver.h"
#include "support/ServerRig.h"
#include "support/TempDir.h"

namespace ccdlink::indi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes are read as they stand. A file that cannot be opened gives an empty string, so a
// comparison with the expected content fails instead of throwing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back on the
// next line. The folder must exist already.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Each test gets a folder tree of its own: a root with one subfolder, a folder beside the root,
// and two links in the root, one leading out of it and one staying within.
class LocalUploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected paths are compared as text with resolved ones, so the base must hold no link
    // itself, as a system's temporary folder may.
    base = fs::canonical(dir.path).string();
    root = base + "/root";
    fs::create_directories(root + "/sub");
    fs::create_directories(base + "/outside");
    // By its text this path lies within the root. Only resolving the link shows that it does not.
    fs::create_directory_symlink(base + "/outside", root + "/escape");
    fs::create_directory_symlink(root + "/sub", root + "/inside");
  }
  test::TempDir dir{"ccdlink-uploads"};
  std::string base, root;
};

TEST_F(LocalUploadsTest, AFolderIsTakenOnlyWithinTheRoot) {
  struct Case {
    std::string requested;
    std::string taken;  ///< empty: refused
  };
  // Most of the folders taken do not exist yet, such as night1/run 2, so the check has to work
  // without them. a/../b would end up within the root and is refused all the same, for its "..".
  const std::vector<Case> cases = {
      {"", root},
      {"night1", root + "/night1"},
      {"night1/run 2/", root + "/night1/run 2"},
      {root + "/a/b", root + "/a/b"},
      {root, root},
      {"./sub", root + "/sub"},
      {"inside/x", root + "/sub/x"},  // a link that stays within
      {"/etc", ""},
      {"/", ""},
      {"..", ""},
      {"../outside", ""},
      {"a/../b", ""},
      {root + "/../outside", ""},
      {root + "x", ""},  // a folder beside the root whose name begins as its name
      {"escape", ""},    // a link that leads out
      {"escape/deeper", ""},
      {"a\nb", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    if (c.taken.empty()) {
      EXPECT_THROW(CheckedUploadFolder(c.requested, root), UploadRefused);
    } else {
      EXPECT_EQ(CheckedUploadFolder(c.requested, root), c.taken);
    }
  }
  // The table above already asserts that /etc is refused. This block looks at the message, which
  // has to name the folder asked for, the root, and the variable that sets the root.
  try {
    CheckedUploadFolder("/etc", root);
  } catch (const UploadRefused& e) {
    EXPECT_NE(std::string(e.what()).find(std::string("/etc is not within ") + root), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(kUploadRootVariable), std::string::npos) << e.what();
  }
}

TEST_F(LocalUploadsTest, APrefixNamesFilesInTheFolderOnly) {
  // A leading dot is allowed, as in .hidden_XXX, while "." and ".." alone are refused because they
  // name folders.
  for (const char* good : {"IMAGE_XXX", "spectrum", ".hidden_XXX", "run 1_XXX"}) {
    EXPECT_NO_THROW(CheckUploadPrefix(good)) << good;
  }
  for (const char* bad : {"", "a/b", "/etc/passwd", "..", ".", "x\ty"}) {
    EXPECT_THROW(CheckUploadPrefix(bad), UploadRefused) << bad;
  }
  EXPECT_THROW(CheckUploadPrefix(std::string(201, 'a')), UploadRefused);
}

// The environment belongs to the whole process, so the value found is put back at the end. It is
// copied first, since the pointer from getenv may not survive setenv or unsetenv.
TEST_F(LocalUploadsTest, TheRootIsTheVariablesElseTheHomeFolder) {
  const char* before = std::getenv(kUploadRootVariable);
  const std::string saved = before ? before : "";
  // The detour through ".." shows that the root comes back normalized: root/sub/../sub is given as
  // root/sub.
  setenv(kUploadRootVariable, (root + "/sub/../sub").c_str(), 1);
  EXPECT_EQ(UploadRoot(), root + "/sub");
  unsetenv(kUploadRootVariable);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(UploadRoot(), fs::weakly_canonical(home).string());
  if (before) setenv(kUploadRootVariable, saved.c_str(), 1);
}

// XXX stands for the number, which is one more than the highest in use, not the first gap: with
// 001 and 007 present the next is 008. IMAGE_abc has no number, IMAGE_999.png has another
// extension and OTHER_009 another prefix, so none of them counts. A prefix without XXX is used as
// it is.
TEST_F(LocalUploadsTest, NamesTakeTheNumberAfterTheHighest) {
  const std::string folder = root + "/sub";
  EXPECT_EQ(NextUploadName(folder, "IMAGE_XXX", ".fits"), "IMAGE_001.fits");
  // A folder that does not exist counts as an empty one, so naming can come before the folder is
  // made.
  EXPECT_EQ(NextUploadName(root + "/missing", "IMAGE_XXX", ".fits"), "IMAGE_001.fits");
  for (const char* name : {"IMAGE_001.fits", "IMAGE_007.fits", "IMAGE_abc.fits", "IMAGE_999.png", "OTHER_009.fits"}) {
    WriteFile(folder + "/" + name, "x");
  }
  EXPECT_EQ(NextUploadName(folder, "IMAGE_XXX", ".fits"), "IMAGE_008.fits");
  EXPECT_EQ(NextUploadName(folder, "run_XXX_b", ".fits"), "run_001_b.fits");
  EXPECT_EQ(NextUploadName(folder, "spectrum", ".fits"), "spectrum.fits");
}

// night/one does not exist beforehand, so the first save has to make both folders. The second save
// finds 001 taken and goes on to 002.
TEST_F(LocalUploadsTest, SavedWholeUnderANewNameAndNothingReplaced) {
  const std::string folder = root + "/night/one";
  const std::string a = SaveUpload(folder, "IMAGE_XXX", ".fits", std::string("first"));
  const std::string b = SaveUpload(folder, "IMAGE_XXX", ".fits", std::string("second"));
  EXPECT_EQ(a, folder + "/IMAGE_001.fits");
  EXPECT_EQ(b, folder + "/IMAGE_002.fits");
  EXPECT_EQ(ReadFile(a), "first");
  EXPECT_EQ(ReadFile(b), "second");
  // A name without a number is not taken twice.
  WriteFile(folder + "/fixed.fits", "kept");
  const std::string c = SaveUpload(folder, "fixed", ".fits", std::string("new"));
  EXPECT_EQ(c, folder + "/fixed-1.fits");
  EXPECT_EQ(ReadFile(folder + "/fixed.fits"), "kept");
  EXPECT_EQ(ReadFile(c), "new");
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"IMAGE_001.fits", "IMAGE_002.fits", "fixed-1.fits", "fixed.fits"}));
}

TEST_F(LocalUploadsTest, AFolderThatCannotBeMadeIsTold) {
  // A plain file stands where a folder is needed. This fails for every user, whereas missing
  // permissions would not stop root.
  WriteFile(root + "/file", "x");
  EXPECT_THROW(SaveUpload(root + "/file/below", "IMAGE_XXX", ".fits", std::string("x")), std::runtime_error);
}

// ---- The camera worker ----

// The owner's thread: the test's, which runs what the worker posts when it asks.
class Owner {
 public:
  // The function returned keeps a pointer to this Owner and is called from the worker's thread.
  // The Owner must therefore outlive the worker, which the tests ensure by declaring it first.
  CameraWorker::Post Post() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
      changed_.notify_all();
    };
  }
  /// Runs what is posted until done() holds, for up to 20 s; false if it never did.
  bool RunUntil(const std::function<bool()>& done) {
    // One limit covers the whole run, however many functions are run before done() holds.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // done() is called without the lock. The flags that it reads are set by functions run below on
    // this same thread.
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, limit, [this] { return !queue_.empty(); })) return done();
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released before the function runs, so that the function may post again and the
      // worker is not held up. Functions run one at a time and done() is asked after each; what is
      // left stays queued for the next call.
      lock.unlock();
      fn();
    }
    return true;
  }
  /// Runs what has been posted so far.
  void RunPosted() {
    std::deque<std::function<void()>> work;
    {
      // The queue is swapped out in one step, so anything that these functions post waits for a
      // later call. Nothing is waited for here, and an empty queue is fine.
      std::lock_guard lock(mutex_);
      work.swap(queue_);
    }
    for (auto& fn : work) fn();
  }

 private:
  // Guards queue_, which the worker's thread fills and the test's thread empties.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

// The port comes as a signed 16-bit number, and the cast restores those above 32767: -15536
// becomes 50000.
tools::Endpoint At(int16_t port) {
  tools::Endpoint e;
  e.port = static_cast<uint16_t>(port);
  e.responseTimeout = 2;
  return e;
}

// The small sensor keeps frames short, 256 x 64 = 16384 values. The tests below rely on these
// sizes.
std::shared_ptr<sim::SimulatedCamera> SmallCamera() {
  sim::SimulatedCamera::Options options;
  options.width = 256;
  options.height = 64;
  return std::make_shared<sim::SimulatedCamera>(options);
}

// Each loss is kept as its text and attempt number: 0 when the loss is found, 1 for the first
// attempt to connect again.
struct Seen {
  std::vector<std::pair<std::string, int>> lost;
  int recovered = 0;
};

// The events refer to the caller's Seen, which must outlive the worker that holds them.
CameraWorker::Events Told(Seen& seen) {
  CameraWorker::Events events;
  events.lost = [&seen](const std::string& text, int attempt) { seen.lost.emplace_back(text, attempt); };
  events.recovered = [&seen](const CameraFacts&) { ++seen.recovered; };
  return events;
}

TEST(IndiCameraWorker, ConnectsAndReadsWhatTheDriverShows) {
  test::ServerRig rig(SmallCamera());
  ASSERT_NE(rig.Port(), 0) << rig.error;
  Owner owner;
  Seen seen;
  CameraWorker worker(owner.Post(), Told(seen));
  // Connect gives its result directly, without the owner's queue being run. Poll below answers
  // through the queue, so its callback needs RunUntil.
  const CameraFacts f = worker.Connect(At(rig.Port()));
  EXPECT_EQ(f.width, 256);
  EXPECT_EQ(f.height, 64);
  EXPECT_EQ(f.lowest, sim::SimulatedCamera::kMinTemperature);
  EXPECT_EQ(f.highest, sim::SimulatedCamera::kMaxTemperature);
  EXPECT_EQ(f.hspeeds, std::vector<int32_t>(sim::SimulatedCamera::kHorizontalSpeeds.begin(),
                                            sim::SimulatedCamera::kHorizontalSpeeds.end()));
  EXPECT_EQ(f.vspeeds, std::vector<int32_t>(sim::SimulatedCamera::kVerticalSpeeds.begin(),
                                            sim::SimulatedCamera::kVerticalSpeeds.end()));
  bool polled = false;
  worker.Poll([&](const CameraReading& r) {
    EXPECT_EQ(r.status, ReturnCode::Idle);
    polled = true;
  });
  ASSERT_TRUE(owner.RunUntil([&] { return polled; }));
  EXPECT_TRUE(seen.lost.empty());
}

TEST(IndiCameraWorker, AServerThatIsNotThereFailsTheConnect) {
  int16_t port = 0;
  {
    // A server is started and stopped again merely to get a port on which nothing listens.
    test::ServerRig rig(SmallCamera());
    port = rig.Port();
  }
  Owner owner;
  Seen seen;
  CameraWorker worker(owner.Post(), Told(seen));
  EXPECT_THROW(worker.Connect(At(port)), tools::ConnectError);
  // Nothing to run a call on.
  std::string error;
  // The refusal also comes through the owner's queue and not from Call itself, hence the RunUntil.
  worker.Call([](CcdLink&) { FAIL() << "ran without a connection"; }, nullptr,
              [&](const std::string& e) { error = e; });
  ASSERT_TRUE(owner.RunUntil([&] { return !error.empty(); }));
  EXPECT_EQ(error, "the camera server is not connected");
}

TEST(IndiCameraWorker, ACameraThatSaysNoIsNotALostConnection) {
  auto driver = std::make_shared<test::FakeDriver>();
  driver->outLongs = {64, 8, 0, 0, 0, 0};
  // The refusal is the camera's answer over a working link. It must reach the call's error
  // callback and leave the lost event alone.
  driver->resultFor["SetSingleTrack"] = ReturnCode::Parameter2Invalid;
  test::ServerRig rig(driver);
  ASSERT_NE(rig.Port(), 0) << rig.error;
  Owner owner;
  Seen seen;
  CameraWorker worker(owner.Post(), Told(seen));
  worker.Connect(At(rig.Port()));
  std::string error;
  bool done = false;
  worker.Call([](CcdLink& link) { link.SetSingleTrack(300, 20); }, [&] { done = true; },
              [&](const std::string& e) { error = e; });
  // This call's success shows that the link still works after the refusal. Results come in the
  // order of the calls, so the first one's error is set by the time done is.
  worker.Call([](CcdLink& link) { link.SetReadMode(3); }, [&] { done = true; }, nullptr);
  ASSERT_TRUE(owner.RunUntil([&] { return done; }));
  // The two numbers agree: the low 16 bits of 0x80044E63 are 0x4E63, which is 20067.
  EXPECT_EQ(error, "error 20067 (0x80044E63): Invalid track height.");
  EXPECT_TRUE(seen.lost.empty());
}

TEST(IndiCameraWorker, ALostServerIsToldTriedAgainAndFoundBack) {
  auto rig = std::make_unique<test::ServerRig>(SmallCamera());
  const int16_t port = rig->Port();
  ASSERT_NE(port, 0) << rig->error;
  Owner owner;
  Seen seen;
  CameraWorker worker(owner.Post(), Told(seen), 50ms);
  worker.Connect(At(port));
  // The server goes away while the worker holds a connection to it; the call below then runs into
  // the loss.
  rig.reset();

  std::string error;
  worker.Call([](CcdLink& link) { link.SetReadMode(4); }, nullptr, [&](const std::string& e) { error = e; });
  ASSERT_TRUE(owner.RunUntil([&] { return seen.lost.size() >= 2; }));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(seen.lost[0].second, 0) << "found lost";
  EXPECT_EQ(seen.lost[1].second, 1) << "the first attempt again";
  EXPECT_NE(seen.lost[1].first.find("cannot connect to 127.0.0.1:"), std::string::npos) << seen.lost[1].first;
  // Calls meanwhile fail at once, saying why.
  std::string meanwhile;
  worker.Call([](CcdLink&) {}, nullptr, [&](const std::string& e) { meanwhile = e; });
  ASSERT_TRUE(owner.RunUntil([&] { return !meanwhile.empty(); }));
  // rfind from position 0 tests that the text begins this way. What follows the parenthesis is the
  // reason, which varies.
  EXPECT_EQ(meanwhile.rfind("the camera server is not connected (", 0), 0u) << meanwhile;

  // The new server must take the same port, because the worker goes on trying the endpoint given
  // to Connect.
  test::ServerRig again(SmallCamera(), {}, port);
  ASSERT_EQ(again.Port(), port) << again.error;
  ASSERT_TRUE(owner.RunUntil([&] { return seen.recovered == 1; }));
  bool done = false;
  worker.Call([](CcdLink& link) { link.SetReadMode(0); }, [&] { done = true; }, nullptr);
  ASSERT_TRUE(owner.RunUntil([&] { return done; }));
}

TEST(IndiCameraWorker, NothingComesBackOfWhatWasAskedBeforeADisconnect) {
  test::ServerRig rig(SmallCamera());
  ASSERT_NE(rig.Port(), 0) << rig.error;
  Owner owner;
  Seen seen;
  CameraWorker worker(owner.Post(), Told(seen));
  worker.Connect(At(rig.Port()));
  // The promise tells that the call ran on the worker without running the owner's queue, so any
  // result is still undelivered when Disconnect comes.
  std::promise<void> ran;
  bool told = false;
  worker.Call([&](CcdLink& link) {
    link.SetReadMode(0);
    ran.set_value();
  },
              [&] { told = true; }, [&](const std::string&) { told = true; });
  ASSERT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  worker.Disconnect();
  // Even a result posted before the disconnect must do nothing when it is run now.
  owner.RunPosted();
  EXPECT_FALSE(told);
  // Connected again, the worker answers again.
  worker.Connect(At(rig.Port()));
  worker.Call([](CcdLink& link) { link.SetReadMode(4); }, [&] { told = true; }, nullptr);
  ASSERT_TRUE(owner.RunUntil([&] { return told; }));
}

TEST(IndiCameraWorker, AnAcquisitionEndsOnTheOwnersThreadOrIsAborted) {
  test::ServerRig rig(SmallCamera());
  ASSERT_NE(rig.Port(), 0) << rig.error;
  Owner owner;
  Seen seen;
  CameraWorker worker(owner.Post(), Told(seen));
  worker.Connect(At(rig.Port()));
  const auto ownerThread = std::this_thread::get_id();

  tools::AcquireSettings s;
  s.exposure = 0.01;
  std::thread::id finishedOn;
  std::size_t values = 0;
  bool finished = false;
  CameraWorker::AcquisitionHooks hooks;
  hooks.failed = [](const std::string& e) { FAIL() << e; };
  // Finishing takes two steps: the first function gets the frame on the worker's thread, and the
  // function that it returns is run on the owner's. finishedOn and values are written on the
  // worker but read only after finished has come through the owner's queue, whose mutex orders the
  // two.
  worker.Acquire(
      s,
      [&](tools::Frame& frame) -> std::function<void()> {
        finishedOn = std::this_thread::get_id();
        values = frame.values.size();
        return [&] { finished = true; };
      },
      hooks, 100ms);
  ASSERT_TRUE(owner.RunUntil([&] { return finished; }));
  EXPECT_NE(finishedOn, ownerThread) << "the frame is made into a file on the worker";
  EXPECT_EQ(values, 256u * 64u);

  // A long exposure, told as it goes, and aborted.
  s.exposure = 600;
  bool aborted = false;
  double elapsed = -1;
  hooks.exposing = [&](double e) { elapsed = e; };
  hooks.aborted = [&] { aborted = true; };
  worker.Acquire(
      s, [](tools::Frame&) -> std::function<void()> { return [] { FAIL() << "finished"; }; }, hooks, 10ms);
  // The first elapsed time, which replaces the -1, shows that the exposure is under way before it
  // is aborted.
  ASSERT_TRUE(owner.RunUntil([&] { return elapsed >= 0; }));
  worker.Abort();
  ASSERT_TRUE(owner.RunUntil([&] { return aborted; }));
}

}  // namespace
}  // namespace ccdlink::indi
