// The client program "ccdlink" run as a process against a serving link on a thread of the
// test, over loopback: valid FITS files in every read mode, outputs refused before the camera
// exposes, Ctrl-C during the download leaving all files or none, a server that lies about
// its detector and exposure, a turned-away client, and the small rules of its command line.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "ccdlink/CcdLink.h"
#include "ccdlink/Platform.h"
#include "ccdlink/SimulatedCamera.h"
#include "support/ChildProcess.h"
#include "support/FakeDriver.h"
#include "support/FitsContent.h"
#include "support/TempDir.h"

namespace ccdlink {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

const std::string kClient = CCDLINK_CLIENT_EXE;

// The default pump, which the test can stop for a while after a number of passes, so that
// the server stands still in the middle of a download.
class HoldablePump final : public EventPump {
 public:
  explicit HoldablePump(std::shared_ptr<EventPump> inner) : inner_(std::move(inner)) {}
  void DoEvents() override {
    // HoldAfter(2) lets the first pass through and stops at the start of the second, before the
    // inner pump runs. At 0 nothing is armed and every pass goes straight on.
    if (passesUntilHold_ > 0 && --passesUntilHold_ == 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, so WaitUntilHeld and Release can take it meanwhile. The limit
      // of 10 s keeps the serving thread from hanging when a test fails before it calls Release.
      changed_.wait_for(lock, 10s, [&] { return !held_; });
      // Needed after a timeout, when nobody has cleared the flag; otherwise a later WaitUntilHeld
      // would see a hold that is over.
      held_ = false;
    }
    inner_->DoEvents();
  }
  void Post(std::function<void()> work) override { inner_->Post(std::move(work)); }
  void HoldAfter(int passes) { passesUntilHold_ = passes; }
  // The predicate is tested before waiting, so a hold that began before this call counts too.
  // False means that none was seen within 10 s.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return held_; });
  }
  // Ends a hold under way. A countdown that has not yet run out stays armed.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<EventPump> inner_;
  std::atomic<int> passesUntilHold_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
};

// A serving link on its own thread, on 127.0.0.1 and a port of the system's choice.
class Server final : public CcdLinkEvents {
 public:
  explicit Server(std::shared_ptr<CameraDriver> driver) {
    // The sockets work on the inner pump and the link on the wrapper around that same pump, so
    // holding the wrapper stops the link's passes while the sockets' pump stays the one they were
    // made with.
    auto sockets = CreateDefaultEventPump();
    pump = std::make_shared<HoldablePump>(sockets);
    CcdLinkParts parts;
    parts.pump = pump;
    parts.answer = CreateTcpSocket(sockets);
    parts.data = CreateTcpSocket(sockets);
    parts.driver = std::move(driver);
    link_ = std::make_unique<CcdLink>(std::move(parts));
    link_->Client(false);
    // The command-line server's limit (1024 MiB of values); the object itself has none.
    link_->MaxImageValues(256 * 1024 * 1024);
    link_->mdssAnswer()->LocalAddress("127.0.0.1");
    // Set before the thread starts, so that the first Disconnected, which brings the port, cannot
    // be missed.
    link_->Events(this);
    // Started in the constructor's body, when the mutex and the condition variable, declared after
    // thread_, already exist.
    thread_ = std::thread([this] {
      try {
        // Port 0 lets the system choose, so tests running side by side do not collide. An
        // exception leaving a thread's function would end the whole test process; here it ends as
        // done_ with port still 0.
        link_->Serve(int16_t{0});
      } catch (const std::exception&) {
      }
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns as soon as the port is known or serving has ended, and after 10 s in any case. A
    // port of 0 afterwards means that the server did not come up, which most tests assert first.
    changed_.wait_for(lock, 10s, [&] { return port != 0 || done_; });
  }
  // The order matters: a held pump is let go first, or the join would wait for the hold to time
  // out. The link drops its pointer to this object only after the join, since the serving thread
  // may call back until then.
  ~Server() override {
    pump->Release();
    link_->StopServing();
    thread_.join();
    link_->Events(nullptr);
  }
  void Disconnected() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first call comes once the link listens and can name its port. Later calls, as clients
    // leave, must not change it.
    if (port == 0) port = link_->mdssAnswer()->ListeningPort();
    changed_.notify_all();
  }

  /// ccdlink with the arguments, against this server.
  ChildProcess& Start(const std::vector<std::string>& args) {
    // The port is a global option and has to stand before the command that args begins with.
    std::vector<std::string> all = {kClient, "--port", std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    // Held by pointer, so the returned reference stays valid when a later Start makes the vector
    // grow.
    children_.push_back(std::make_unique<ChildProcess>(all));
    return *children_.back();
  }
  struct Result {
    int status;
    std::string out, err;
    long maxRssKiB;
  };
  Result Run(const std::vector<std::string>& args) {
    ChildProcess& c = Start(args);
    const int status = c.Wait(30s);
    return {status, c.Out(), c.Err(), c.MaxResidentKiB()};
  }

  std::shared_ptr<HoldablePump> pump;
  int port = 0;

 private:
  std::unique_ptr<CcdLink> link_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

// Counts line ends, so a last line without one is not counted.
int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The header of a FITS file as keyword and value text (strings without their quotes).
std::map<std::string, std::string> Keywords(const std::string& path) { return test::ReadFits(path).keys; }

std::shared_ptr<sim::SimulatedCamera> Camera() {
  sim::SimulatedCamera::Options options;
  options.coolingRate = 1000;  // at its set point at once
  options.stabilisationTime = 0;
  return std::make_shared<sim::SimulatedCamera>(options);
}

TEST(ClientTool, EveryReadModeWritesAFileThatFitsverifyPasses) {
  auto camera = Camera();
  Server server(camera);
  ASSERT_NE(server.port, 0);
  test::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::map<std::string, std::string> keys;  ///< some of the keywords it must carry
  };
  // The binned case shows the rounding: 1024 / 3 gives 341 columns and 256 / 3 gives 85 rows,
  // which cover 1023 x 255 pixels, and DETSEC names just those. Its "Image" with a capital also
  // shows that mode names are taken in either case.
  const std::vector<Case> cases = {
      {"fvb", {"--read-mode", "fvb"}, {{"NAXIS", "1"}, {"VBIN", "256"}, {"DETSEC", "[1:1024,1:256]"}}},
      {"single",
       {"--read-mode", "single-track", "--track-height", "10", "--track-center", "100"},
       {{"NAXIS", "1"}, {"VBIN", "10"}, {"TRKCENT", "100"}, {"TRKHEIGH", "10"}}},
      {"multi",
       {"--read-mode", "multi-track", "--tracks", "3", "--track-height", "20"},
       {{"NAXIS2", "3"}, {"VBIN", "20"}, {"NTRACKS", "3"}, {"TRKHEIGH", "20"}}},
      {"random",
       {"--read-mode", "random-track", "--track-rows", "10-19,100-129"},
       {{"NAXIS2", "2"}, {"TRACK1", "[1:1024,10:19]"}, {"TRACK2", "[1:1024,100:129]"}}},
      {"image", {"--read-mode", "image"}, {{"NAXIS1", "1024"}, {"NAXIS2", "256"}, {"CCDSUM", "1 1"}}},
      {"binned",
       {"--read-mode", "Image", "--bin", "3x3", "--accumulations", "2"},
       {{"NAXIS1", "341"}, {"NAXIS2", "85"}, {"CCDSUM", "3 3"}, {"DETSEC", "[1:1023,1:255]"}, {"ACCUMUL", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path + "/" + c.name + ".fits";
    std::vector<std::string> args = {"acquire", "--exposure", "0.01", "--set-point", "-30", "--out", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = server.Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ChildProcess verify({FITSVERIFY_EXE, "-q", path});
    EXPECT_EQ(verify.Wait(30s), 0) << verify.Out() << verify.Err();
    EXPECT_NE(verify.Out().find("verification OK"), std::string::npos) << verify.Out();
    // A copy that is not const, because operator[] adds an empty value for a missing keyword: the
    // check then fails with that keyword's name instead of throwing.
    auto keys = Keywords(path);
    for (const auto& [key, value] : c.keys) EXPECT_EQ(keys[key], value) << key;
    EXPECT_EQ(keys["EXPTIME"], "0.01");
    EXPECT_EQ(keys["SET-TEMP"], "-30");
    EXPECT_FALSE(keys["CCD-TEMP"].empty());
    EXPECT_NE(keys["TEMPSTAT"].find("Temperature"), std::string::npos) << keys["TEMPSTAT"];
    EXPECT_EQ(keys["DETSIZE"], "[1:1024,1:256]");
    EXPECT_EQ(keys["HSPEED"], "1");
    EXPECT_EQ(keys["SWVERS"], "EPROM 2, COF 5, VxD 4.1, DLL 6.2");
    EXPECT_FALSE(keys["DATE-END"].empty());
    // rfind from position 0 can match only at the start, so this tests for a prefix and leaves the
    // version open.
    EXPECT_EQ(keys["CREATOR"].rfind("ccdlink ", 0), 0u);
  }
}

// Asks for both the exit status and the text, so neither a silent run nor a failed one passes.
bool Verified(const std::string& path) {
  ChildProcess verify({FITSVERIFY_EXE, "-q", path});
  return verify.Wait(30s) == 0 && verify.Out().find("verification OK") != std::string::npos;
}

// A kinetic series: one cube (images: NAXIS3 frames; spectra: NAXIS2) that fitsverify passes,
// with a table of the frames' starts, or a file per frame with {n}; spectra also as a
// waterfall picture and a column per frame.
TEST(ClientTool, AKineticSeriesIsOneCubeOrAFilePerFrame) {
  Server server(Camera());
  ASSERT_NE(server.port, 0);
  test::TempDir dir;
  const std::string d = dir.path + "/";
  // Both outputs come from one run and hence from the same acquisition, which is what lets the
  // single frames be compared with the cube value for value.
  auto r = server.Run({"acquire", "--kinetics", "20", "--bin", "4x4", "--exposure", "0.001", "--out", d + "cube.fits",
                       "--out", d + "frame-{n}.fits"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Verified(d + "cube.fits"));
  const auto cube = test::ReadFits(d + "cube.fits");
  // Binning 4 x 4 turns 1024 x 256 pixels into 256 x 64, with the 20 frames as the third axis.
  EXPECT_EQ(cube.axes, (std::vector<long>{256, 64, 20}));
  EXPECT_EQ(cube.keys.at("NFRAMES"), "20");
  EXPECT_EQ(cube.keys.at("ACQMODE"), "kinetics");
  for (int k : {1, 7, 20}) {
    const auto one = test::ReadFits(d + "frame-" + std::to_string(k) + ".fits");
    EXPECT_EQ(one.keys.at("FRAME"), std::to_string(k));
    ASSERT_EQ(one.values.size(), 256u * 64u);
    // Frame k, counted from 1, starts (k - 1) x 16384 values into the cube: frame 7 at 98304.
    EXPECT_TRUE(std::equal(one.values.begin(), one.values.end(), cube.values.begin() + (k - 1) * 256 * 64)) << k;
  }

  r = server.Run({"acquire", "--read-mode", "fvb", "--kinetics", "200", "--cycle", "0.01", "--exposure", "0.001",
                  "--out", d + "series.fits", "--out", d + "series.png", "--out", d + "series.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Verified(d + "series.fits"));
  const auto spectra = test::ReadFits(d + "series.fits");
  // A spectrum has one row, so the series needs only two axes: pixels and frames.
  EXPECT_EQ(spectra.axes, (std::vector<long>{1024, 200}));
  EXPECT_EQ(spectra.keys.at("KINCYCLE"), "0.01");
  png_image image{};
  // libpng's simplified interface requires the version to be set before the first call. Only the
  // header is read here, and png_image_free then releases what that call allocated.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (d + "series.png").c_str()));
  EXPECT_EQ(std::make_pair(image.width, image.height), std::make_pair(1024u, 200u)) << "a spectrum per row";
  png_image_free(&image);
  std::ifstream csv(d + "series.csv");
  std::string header, first;
  std::getline(csv, header);
  std::getline(csv, first);
  EXPECT_EQ(header.substr(0, 20), "pixel,frame1,frame2,");
  // One column for the pixel and 200 for the frames are parted by 200 commas.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 200);
  std::string pixel1 = "1";  // pixel 1 of every frame
  // The first value of each spectrum lies 1024 values after that of the one before it, so this
  // line cuts across all the frames.
  for (int k = 0; k < 200; ++k) pixel1 += "," + std::to_string(spectra.values[k * 1024]);
  EXPECT_EQ(first, pixel1);
}

// A disk that fills up loses only the file on it: the others are written, the failing one is
// named and the exit status says so. The limit on the size of a file stands for the full disk.
TEST(ClientTool, AnOutputThatCannotBeWrittenLosesOnlyItself) {
  const std::string prlimit = "/usr/bin/prlimit";
  if (::access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "no prlimit";
  Server server(Camera());
  ASSERT_NE(server.port, 0);
  test::TempDir dir;
  const std::string d = dir.path + "/";
  // A PNG of a 1024 x 256 image is at most 256 KiB and some; its FITS file 1 MiB.
  ChildProcess client({prlimit, "--fsize=600000", kClient, "--port", std::to_string(server.port), "acquire",
                       "--exposure", "0.01", "--out", d + "a.png", "--out", d + "big.fits", "--out", d + "b.png"});
  EXPECT_EQ(client.Wait(30s), 1) << client.Err();
  // The exact list shows that the failed file left neither a part of itself nor a temporary file,
  // and that b.png, named after it, was still written.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_NE(client.Err().find("ccdlink: cannot write " + d + "big.fits: "), std::string::npos) << client.Err();
  // The system's text for EFBIG. Writing past the limit also raises SIGXFSZ, which by default ends
  // a process, so this message shows that the client outlives the signal.
  EXPECT_NE(client.Err().find("File too large"), std::string::npos) << client.Err();
  EXPECT_NE(client.Out().find("wrote " + d + "a.png"), std::string::npos) << client.Out();
}

// A timed series writes numbered files; Ctrl-C stops it after the acquisition under way, every
// acquisition taken is written.
TEST(ClientTool, ATimedSeriesRunsUntilCtrlCAndKeepsEveryAcquisition) {
  Server server(Camera());
  ASSERT_NE(server.port, 0);
  test::TempDir dir;
  // A count of 0 sets no end to the series; only the signal below stops it.
  ChildProcess& client = server.Start({"acquire", "--read-mode", "fvb", "--exposure", "0.01", "--count", "0", "--every",
                                       "0.2", "--out", dir.path + "/s-{n}.fits"});
  ASSERT_TRUE(client.WaitForOut("acquisition 3: wrote", 30s)) << client.Err();
  client.Signal(SIGINT);
  // 128 + 2, the shell's convention for a program ended by SIGINT.
  EXPECT_EQ(client.Wait(30s), 130);
  // The client prints one line for each acquisition written, so the lines give the number that the
  // message and the folder must agree with.
  const int written = Lines(client.Out());
  // More than three are possible, since the series goes on between the third line and the arrival
  // of the signal.
  EXPECT_GE(written, 3);
  EXPECT_NE(client.Err().find("stopped after " + std::to_string(written) + " acquisitions"), std::string::npos)
      << client.Err();
  EXPECT_EQ(static_cast<int>(dir.Entries().size()), written);
  for (int n = 1; n <= written; ++n) {
    EXPECT_EQ(test::ReadFits(dir.path + "/s-" + std::to_string(n) + ".fits").status, 0) << n;
  }
}

TEST(ClientTool, OutputsAreRefusedBeforeTheCameraExposes) {
  auto camera = Camera();
  Server server(camera);
  test::TempDir dir;
  const std::string existing = dir.path + "/taken.fits";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the client looks at it.
  std::ofstream(existing) << "earlier work";
  const std::string locked = dir.path + "/locked.png";
  std::ofstream(locked) << "kept";
  ::chmod(locked.c_str(), 0444);
  ::mkdir((dir.path + "/folder.csv").c_str(), 0755);
  // 251 + 5 bytes is one more than the 255 that common file systems allow in a name.
  const std::string longName = std::string(251, 'n') + ".fits";  // 256 bytes
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--out", existing}, "taken.fits: the file exists (--overwrite replaces it"},
      {{"--out", dir.path + "/new.png", "--out", existing}, "the file exists"},
      {{"--out", locked, "--overwrite"}, "locked.png: the file is read-only"},
      {{"--out", dir.path + "/folder.csv"}, "a folder of that name is in the way"},
      {{"--out", dir.path + "/" + longName}, "256 bytes long"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"acquire", "--exposure", "0.01"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = server.Run(args);
    // Status 2 stands for a request refused beforehand, in contrast to the 1 of a failure under
    // way.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(camera->CurrentSettings().acquisitionsStarted, 0) << "no exposure was spent";
  // new.png from the second case is missing too: one refused output stops the others named with
  // it.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder.csv", "locked.png", "taken.fits"}));
  std::ifstream in(existing);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "earlier work");

  // The longest legal name, a series, and a file replaced on purpose.
  const std::string legal = dir.path + "/" + std::string(250, 'l') + ".fits";
  // 250 + 5 = 255 bytes, just within the limit. Any temporary name the client uses while writing
  // has to fit as well.
  EXPECT_EQ(server.Run({"acquire", "--exposure", "0.01", "--out", legal}).status, 0);
  // The second run finds run-1.csv and takes the next number instead of refusing. The folder
  // "night" does not exist before the first run, so the client has to make it.
  for (int i = 0; i < 2; ++i) {
    const auto r = server.Run({"acquire", "--exposure", "0.01", "--out", dir.path + "/night/run-{n}.csv"});
    EXPECT_EQ(r.out, "wrote " + dir.path + "/night/run-" + std::to_string(i + 1) + ".csv\n") << r.err;
  }
  EXPECT_EQ(server.Run({"acquire", "--exposure", "0.01", "--out", existing, "--overwrite"}).status, 0);
  EXPECT_EQ(Keywords(existing)["EXPTIME"], "0.01");
}

// A camera whose download takes many exchanges, and whose server the test can hold mid-way.
struct HeldDownload {
  HeldDownload() {
    driver->outLongsFor["GetDetector"] = {512, 512};
    driver->outLongsFor["GetStatus"] = {ReturnCode::Idle};
    // The hold is armed only when the client asks for the image, so connecting and setting up pass
    // freely. The lambda keeps `this`, so the object must stay where it was made.
    driver->onCall = [this](const std::string& name) {
      if (name == "GetAcquiredData") pump->HoldAfter(20);
    };
  }
  // The order of the three members counts: the server takes the driver, and pump is copied from
  // the finished server.
  std::shared_ptr<test::FakeDriver> driver = std::make_shared<test::FakeDriver>();
  Server server{driver};
  std::shared_ptr<HoldablePump> pump = server.pump;
};

TEST(ClientTool, CtrlCDuringTheDownloadFinishesItAndWritesEveryFile) {
  HeldDownload held;
  test::TempDir dir;
  ChildProcess& client = held.server.Start(
      {"acquire", "--out", dir.path + "/a.fits", "--out", dir.path + "/a.png", "--out", dir.path + "/a.csv"});
  // With the server standing still the download cannot end, so the signal is sure to arrive in the
  // middle of it.
  ASSERT_TRUE(held.pump->WaitUntilHeld());
  client.Signal(SIGINT);
  EXPECT_TRUE(client.WaitForErr("ccdlink: finishing the download; Ctrl-C again to abort\n", 5s)) << client.Err();
  held.pump->Release();
  // Although every file is written, the status still tells a calling script that the run was
  // interrupted.
  EXPECT_EQ(client.Wait(30s), 130) << client.Err();
  EXPECT_NE(client.Err().find("interrupted after the acquisition was written"), std::string::npos) << client.Err();
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.csv", "a.fits", "a.png"}));
  const auto keys = Keywords(dir.path + "/a.fits");
  EXPECT_EQ(keys.at("NAXIS2"), "512");
}

TEST(ClientTool, CtrlCTwiceDuringTheDownloadWritesNoFile) {
  HeldDownload held;
  test::TempDir dir;
  ChildProcess& client =
      held.server.Start({"acquire", "--out", dir.path + "/new/b.fits", "--out", dir.path + "/new/b.png"});
  ASSERT_TRUE(held.pump->WaitUntilHeld());
  client.Signal(SIGINT);
  // The second signal must wait for this answer: two SIGINTs sent at once may merge into one while
  // the first is pending.
  ASSERT_TRUE(client.WaitForErr("Ctrl-C again to abort", 5s)) << client.Err();
  client.Signal(SIGINT);
  // Released only after both signals, so the download cannot finish before the second one is sent.
  held.pump->Release();
  EXPECT_EQ(client.Wait(30s), 130) << client.Err();
  EXPECT_NE(client.Err().find("ccdlink: interrupted\n"), std::string::npos) << client.Err();
  EXPECT_TRUE(dir.Entries().empty()) << "no file, no temporary file, no folder made for them";
}

TEST(ClientTool, AServerThatLiesAboutItsDetectorCostsTheClientNoMemory) {
  // Sizes a server of ours refuses to store; the client must not commit them either.
  for (const int32_t side : {16385, 46340}) {  // 16385 x 16385 is just above the server's limit
    SCOPED_TRACE(side);
    auto driver = std::make_shared<test::FakeDriver>();
    driver->outLongsFor["GetDetector"] = {side, side};
    driver->outLongsFor["GetStatus"] = {ReturnCode::Idle};
    Server server(driver);
    test::TempDir dir;
    const auto r = server.Run({"acquire", "--out", dir.path + "/huge.fits"});
    // One line and status 1: the failure is reported as an ordinary error, not as a crash.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("Unable to allocate memory."), std::string::npos) << r.err;
    // A few MiB of program and buffers, not the gigabytes of the claimed image.
    EXPECT_LT(r.maxRssKiB, 100 * 1024) << "KiB resident";
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(ClientTool, AnExposureThatIsNotANumberIsLeftOutOfTheFileWithAWarning) {
  auto driver = std::make_shared<test::FakeDriver>();
  driver->outLongsFor["GetDetector"] = {64, 8};
  driver->outLongsFor["GetStatus"] = {ReturnCode::Idle};
  driver->outSingles = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 0};
  Server server(driver);
  test::TempDir dir;
  const std::string path = dir.path + "/nan.fits";
  const auto r = server.Run({"acquire", "--exposure", "0.01", "--out", path, "--out", dir.path + "/nan.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared whole, so the warning must come exactly once: for the FITS file, which has the
  // keywords, and not for the PNG named with it.
  EXPECT_EQ(r.err, "ccdlink: warning: " + path +
                       ": the camera reported an exposure time of nan, not a number of "
                       "seconds: EXPTIME and EXPOSURE are left out\n");
  const auto keys = Keywords(path);
  EXPECT_EQ(keys.count("EXPTIME"), 0u);
  EXPECT_EQ(keys.at("NAXIS1"), "64");
  ChildProcess verify({FITSVERIFY_EXE, "-q", path});
  EXPECT_EQ(verify.Wait(30s), 0) << verify.Out();
}

TEST(ClientTool, ATurnedAwayClientIsToldWhy) {
  auto camera = Camera();
  Server server(camera);
  // The one client the server serves.
  CcdLink first;
  first.Connect("127.0.0.1", static_cast<int16_t>(server.port), 2);
  int32_t status = 0;
  // A completed exchange proves that the server has taken this client on before the second one
  // tries.
  first.GetStatus(status);
  const auto r = server.Run({"--response-timeout", "1", "call", "GetStatus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "ccdlink: the server closed the connection: it is serving another client, or does not allow this address\n");
  first.Disconnect();
}

TEST(ClientTool, CommandLineRules) {
  auto camera = Camera();
  Server server(camera);
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  ///< in stdout for status 0, in stderr otherwise
  };
  // A status of 0 pairs with text on stdout, 2 with a message on stderr. The help cases show that
  // -h is accepted after other arguments and then wins: "--out x.fits -h" prints the usage. Names
  // of read modes and of functions are matched in either case, as FVB and gethorizontalspeed show.
  const std::vector<Case> cases = {
      {{"acquire", "--read-mode", "FVB", "--exposure", "0.01"}, 0, "1024 x 1 values from"},
      {{"acquire", "--read-mode", "single-track", "--track-center", "0"}, 2, "--track-center: 0 is out of range 1.."},
      {{"acquire", "--read-mode", "random-track"}, 2, "needs --track-rows"},
      {{"acquire", "--exposure", "-1"}, 2, "--exposure: -1 is out of range 0..1e+06"},
      {{"cool", "-40", "--timeout", "5"}, 2, "--timeout applies to --wait only"},
      {{"cool", "-150"}, 2, "TARGET: -150 is out of range -100..20"},
      {{"acquire", "--out", "x.fits", "-h"}, 0, "usage: ccdlink [GLOBAL OPTIONS] acquire"},
      {{"info", "--help"}, 0, "usage: ccdlink [GLOBAL OPTIONS] info"},
      {{"-h"}, 0, "usage: ccdlink [GLOBAL OPTIONS] COMMAND"},
      {{"call", "GetTemperature", "--help"}, 0, "lngTempStatus  (32-bit integer)"},
      {{"call", "gethorizontalspeed", "-h"}, 0, "usage: ccdlink [GLOBAL OPTIONS] call GetHorizontalSpeed lngIndex"},
  };
  for (const auto& c : cases) {
    // The case with "-h" alone has no second argument to show.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const auto r = server.Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
  // The target out of range was stopped in the client and never reached the camera.
  EXPECT_NE(camera->CurrentSettings().setTemperature, -150);
}

TEST(ClientTool, AnInterruptedDemoLeavesNoFolderBehind) {
  test::TempDir dir;
  const std::string folder = dir.path + "/demo/out";
  // The demo is given no port and needs no Server from this test. Neither "demo" nor "out" exists
  // beforehand.
  ChildProcess demo({kClient, "demo", "--dir", folder});
  // Waits for a step well into the demo, so the interrupt does not fall into its start-up.
  ASSERT_TRUE(demo.WaitForOut("3. cooling", 20s)) << demo.Out() << demo.Err();
  demo.Signal(SIGINT);
  EXPECT_EQ(demo.Wait(20s), 130) << demo.Err();
  // Empty means that the parent folder "demo" is gone as well, not just the innermost one.
  EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace ccdlink
