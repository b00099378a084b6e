// ccdlink-server run as a process under a client object in this one: killed with SIGKILL in the
// middle of a long image download and started again, and started with more than 1,024
// descriptors already open in it.

#include <gtest/gtest.h>

// Needs the server program and the simulated camera, which tells what the server's camera takes.
#if __has_include("ccdlink/SimulatedCamera.h") && defined(CCDLINK_SERVER_EXE)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ccdlink/CcdLink.h"
#include "ccdlink/SimulatedCamera.h"

extern char** environ;

namespace ccdlink::test {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int32_t kIdle = 20073;
constexpr int32_t kNoResponse = static_cast<int32_t>(0x80044EEA);  // coded error 20202

/// ccdlink-server with the simulated camera on a loopback port of the system's choosing, its
/// output in a file; killed with SIGKILL at the end if still running.
class ServerProcess {
 public:
  /// `detector` is WIDTHxHEIGHT; `extraDescriptors` descriptors on /dev/null are opened in the
  /// process before the program starts, from descriptor 3 on.
  explicit ServerProcess(const std::string& detector, int extraDescriptors = 0) {
    std::string path = ::testing::TempDir() + "ccdlink-server-XXXXXX";
    const int out = mkostemp(path.data(), O_CLOEXEC);
    if (out < 0) throw std::runtime_error("mkostemp");
    output_ = path;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    for (int fd = 3; fd < 3 + extraDescriptors; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = {CCDLINK_SERVER_EXE, "--driver", "sim",         "--bind",     "127.0.0.1",
                                     "--port",           "0",        "--no-warmup", "--detector", detector};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    // The program tells its port once it listens.
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    const auto end = SteadyClock::now() + 10s;
    while (port_ == 0 && SteadyClock::now() < end && Running()) {
      std::smatch m;
      const std::string text = Output();
      if (std::regex_search(text, m, listening))
        port_ = std::stoi(m[1].str());
      else
        std::this_thread::sleep_for(5ms);
    }
  }
  ~ServerProcess() {
    Kill();
    std::error_code ignored;
    std::filesystem::remove(output_, ignored);
  }

  int Port() const { return port_; }
  std::string Output() const {
    std::ifstream f(output_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  /// Descriptors open in the process.
  int Descriptors() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd"))
      ++n;
    return n;
  }
  /// The descriptor numbers of the sockets open in the process.
  std::vector<int> Sockets() const {
    std::vector<int> sockets;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      std::error_code gone;
      const auto target = std::filesystem::read_symlink(e.path(), gone).string();
      if (target.rfind("socket:", 0) == 0) sockets.push_back(std::stoi(e.path().filename().string()));
    }
    return sockets;
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }
  /// SIGKILL, then reaps the process.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string output_;
};

/// Starts an acquisition and waits, bounded, until the camera is idle again.
void Acquire(CcdLink& client) {
  client.StartAcquisition();
  int32_t status = 0;
  const auto end = SteadyClock::now() + 20s;
  do {
    client.GetStatus(status);
  } while (status != kIdle && SteadyClock::now() < end);
  ASSERT_EQ(status, kIdle);
}

/// The first acquisition of a freshly started simulated camera of that size: the camera's noise
/// follows its seed, so every server started alike produces the same first image.
std::vector<int32_t> FirstImage(int32_t width, int32_t height) {
  double seconds = 0;
  sim::SimulatedCamera::Options o;
  o.width = width;
  o.height = height;
  o.seconds = [&seconds] { return seconds; };
  sim::SimulatedCamera camera(o);
  std::vector<int32_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
  EXPECT_EQ(camera.Initialize(""), 20002);
  EXPECT_EQ(camera.StartAcquisition(), 20002);
  seconds += 1000;
  int32_t status = 0;
  EXPECT_EQ(camera.GetStatus(&status), 20002);
  EXPECT_EQ(status, kIdle);
  EXPECT_EQ(camera.GetAcquiredData(image.data(), static_cast<int32_t>(image.size())), 20002);
  return image;
}

TEST(ServerProcess, KilledDuringALongDownloadTheClientRaises20202AndTheServerStartedAgainGivesAWholeImage) {
  // 1024 x 1024: 1,024 pieces. A larger detector would only lengthen the simulated readout,
  // which runs in real time.
  constexpr int32_t kWidth = 1024, kHeight = 1024, kSize = kWidth * kHeight;
  constexpr int32_t kLimit = 2;
  constexpr int kPiecesBeforeKill = 8;
  const std::string detector = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::vector<int32_t> expected = FirstImage(kWidth, kHeight);

  CcdLink client;
  client.ResponseTimeout(kLimit);
  {
    ServerProcess server(detector);
    ASSERT_NE(server.Port(), 0) << server.Output();
    client.Connect("127.0.0.1", static_cast<int16_t>(server.Port()), 2);
    ASSERT_TRUE(client.Connected());
    Acquire(client);

    BoundedArray<int32_t> image(1, kSize);
    int pieces = 0;
    int32_t lastDone = 0;
    bool reportedComplete = false;
    SteadyClock::time_point killed;
    client.AcquiredDataProgress([&](int32_t done, int32_t total) {
      ++pieces;
      lastDone = done;
      reportedComplete = reportedComplete || done == total;
      if (pieces == kPiecesBeforeKill) {
        server.Kill();
        killed = SteadyClock::now();
      }
    });
    int32_t number = 0;
    try {
      client.GetAcquiredData(image, kSize);
    } catch (const LinkError& e) {
      number = e.Number();
    }
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - killed).count();
    client.AcquiredDataProgress(nullptr);
    EXPECT_EQ(number, kNoResponse);
    EXPECT_EQ(pieces, kPiecesBeforeKill);
    EXPECT_EQ(lastDone, kPiecesBeforeKill * 1024);
    EXPECT_FALSE(reportedComplete);
    // A bound, not a speed figure: the limit plus one second, with room for a loaded machine.
    EXPECT_LE(elapsed, kLimit + 1.5);
    std::printf("[ figures  ] server killed after %d of %d pieces: error %d after %.3f s (response time limit %d s)\n",
                pieces, kSize / 1024, number == kNoResponse ? 20202 : number, elapsed, kLimit);
  }
  // The same client object, on a server started again.
  ServerProcess server(detector);
  ASSERT_NE(server.Port(), 0) << server.Output();
  if (client.Connected()) client.Disconnect();
  client.Connect("127.0.0.1", static_cast<int16_t>(server.Port()), 2);
  ASSERT_TRUE(client.Connected());
  Acquire(client);
  BoundedArray<int32_t> image(1, kSize);
  int32_t lastDone = 0;
  client.AcquiredDataProgress([&](int32_t done, int32_t) { lastDone = done; });
  client.GetAcquiredData(image, kSize);
  EXPECT_EQ(lastDone, kSize);
  EXPECT_TRUE(image.Values() == expected);
}

TEST(ServerProcess, WithMoreThan1024DescriptorsOpenServesNormally) {
  constexpr int kExtra = 1100;
  // The program inherits this process's limit on descriptors.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = kExtra + 100;
  if (limit.rlim_cur < wanted) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
      GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    limit.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  constexpr int32_t kWidth = 64, kHeight = 32;
  ServerProcess server(std::to_string(kWidth) + "x" + std::to_string(kHeight), kExtra);
  ASSERT_NE(server.Port(), 0) << server.Output();
  const int open = server.Descriptors();
  EXPECT_GT(open, kExtra);

  CcdLink client;
  client.ResponseTimeout(2);
  client.Connect("127.0.0.1", static_cast<int16_t>(server.Port()), 2);
  ASSERT_TRUE(client.Connected());
  int32_t x = 0, y = 0;
  client.GetDetector(x, y);
  EXPECT_EQ(x, kWidth);
  EXPECT_EQ(y, kHeight);
  // Answered, so the server has taken the connection: the listening socket and the connection
  // both have numbers above 1,024.
  const std::vector<int> sockets = server.Sockets();
  EXPECT_GE(sockets.size(), 2u);
  for (const int fd : sockets) EXPECT_GE(fd, 3 + kExtra);
  int32_t lowest = 0, hottest = 0;
  client.GetTemperatureRange(lowest, hottest);
  EXPECT_LT(lowest, hottest);
  int32_t status = 0;
  client.GetStatus(status);
  EXPECT_EQ(status, kIdle);
  Acquire(client);
  BoundedArray<int32_t> image(0, kWidth * kHeight - 1);
  client.GetAcquiredData(image, kWidth * kHeight);
  EXPECT_TRUE(image.Values() == FirstImage(kWidth, kHeight));
  client.Disconnect();
  std::printf(
      "[ figures  ] server with %d descriptors open, sockets from %d: served detector, status and a %dx%d image\n",
      open, sockets.empty() ? -1 : *std::min_element(sockets.begin(), sockets.end()), kWidth, kHeight);
}

}  // namespace
}  // namespace ccdlink::test

#endif  // __has_include("ccdlink/SimulatedCamera.h") && defined(CCDLINK_SERVER_EXE)
