// ccdlink-server run as a service runs it, as a process with the simulated camera on loopback
// TCP: its settings from a configuration file (and a bad one refused in one line), its log in
// a file that SIGHUP reopens after rotation, and what it tells a service manager through
// $NOTIFY_SOCKET: ready once it listens, the client it serves, the stop, and more time while a
// cold sensor warms up.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace ccdlink::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kServer = CCDLINK_SERVER_EXE;
const std::string kClient = CCDLINK_CLIENT_EXE;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Waits until the file's text matches; the first group of the match ("" when the limit passes).
std::string WaitForFile(const std::string& path, const std::regex& re, std::chrono::milliseconds limit = 20s) {
  const auto end = Clock::now() + limit;
  do {
    std::smatch m;
    const std::string text = ReadFile(path);
    if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    std::this_thread::sleep_for(10ms);
  } while (Clock::now() < end);
  return "";
}

struct Result {
  int status = -1;
  std::string out, err;
};

Result RunProgram(const std::vector<std::string>& args, std::chrono::milliseconds limit = 20s) {
  ChildProcess p(args);
  Result r;
  r.status = p.Wait(limit);
  r.out = p.Out();
  r.err = p.Err();
  return r;
}

Result Call(const std::string& port, const std::string& method) {
  return RunProgram({kClient, "--port", port, "call", method});
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(ServerService, AConfigurationFileServesAndTheCommandLineOverridesIt) {
  TempDir dir;
  const std::string config = dir.path + "/camera.conf";
  WriteFile(config,
            "# a camera of the test\n"
            "driver = sim\n"
            "bind = 127.0.0.1\n"
            "port = 0\n"
            "allow = 127.0.0.0/8\n"
            "detector = 64x32\n"
            "no-warmup = yes\n"
            "quiet = yes\n");
  ChildProcess server({kServer, "--config", config, "--detector", "48x16"});
  const std::string port = server.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"), 20s);
  ASSERT_NE(port, "") << server.Err();
  const Result info = RunProgram({kClient, "--port", port, "info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("48 x 16"), std::string::npos) << info.out;
  // quiet = yes: the client is logged, its commands are not.
  EXPECT_TRUE(server.WaitForOut("client 127.0.0.1 disconnected", 10s)) << server.Out();
  EXPECT_EQ(server.Out().find("GetDetector"), std::string::npos) << server.Out();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0) << server.Err();
}

TEST(ServerService, ABadConfigurationFileIsOneLineNamingFileAndLineBeforeTheCameraIsTouched) {
  TempDir dir;
  const std::string config = dir.path + "/server.conf";
  WriteFile(config, "driver = sim\nport = 0\ncool = -300\n");
  const Result r = RunProgram({kServer, "--config", config});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ccdlink-server: " + config + ":3: cool: -300 is out of range -273..100\n");
  EXPECT_EQ(r.out, "");
  // --print-config shows what is in force and serves nothing.
  WriteFile(config, "driver = sim\nport = 4242\n");
  const Result p = RunProgram({kServer, "--config", config, "--print-config", "--cool", "off"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out.find("port = 4242\n"), 0u) << p.out;
  EXPECT_NE(p.out.find("\ncool = off\n"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("listening"), std::string::npos) << p.out;
}

// The package's file names the camera maker's driver: on a computer without it, the service's
// one line names the file's line to change, in the file's words.
TEST(ServerService, ADriverOfTheFileThatIsMissingIsToldAtItsLine) {
  TempDir dir;
  const std::string config = dir.path + "/server.conf";
  for (const std::string& driver : {std::string("atmcd32d.dll"), dir.path + "/nonexistent/libcamera.so"}) {
    WriteFile(config, "port = 0\nbind = 127.0.0.1\ndriver = " + driver + "\nno-warmup = yes\n");
    const Result r = RunProgram({kServer, "--config", config});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ccdlink-server: " + config + ":3: no camera driver " + driver +
                         " found: give the driver library's path (driver = PATH), or driver = sim for a simulated camera\n");
    EXPECT_EQ(r.out, "");
  }
  // Given on the command line over the file's, the path is the command line's, told as such.
  const Result r = RunProgram({kServer, "--config", config, "--driver", "/nonexistent/libcamera.so"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ccdlink-server: cannot load the driver library /nonexistent/libcamera.so: error 48", 0), 0u)
      << r.err;
}

TEST(ServerService, TheLogFileTakesTheLinesAndIsReopenedOnHangup) {
  TempDir dir;
  const std::string log = dir.path + "/server.log";
  ChildProcess server({kServer, "--driver", "sim", "--bind", "127.0.0.1", "--port", "0", "--no-warmup",
                       "--log-file", log});
  const std::string port = WaitForFile(log, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"));
  ASSERT_NE(port, "") << server.Err();
  ASSERT_EQ(Call(port, "GetStatus").status, 0);
  ASSERT_NE(WaitForFile(log, std::regex("client 127\\.0\\.0\\.1 disconnected")), "");

  // Rotation moves the file away: the server writes on into it until SIGHUP, then into a new
  // file of the name.
  const std::string rotated = log + ".1";
  ASSERT_EQ(std::rename(log.c_str(), rotated.c_str()), 0);
  ASSERT_EQ(Call(port, "GetTemperature").status, 0);
  EXPECT_NE(WaitForFile(rotated, std::regex("GetTemperature -> ")), "");
  server.Signal(SIGHUP);
  // The new file is made by the reopening itself; a request after it is in it alone.
  struct stat st {};
  for (const auto end = Clock::now() + 20s; ::stat(log.c_str(), &st) != 0 && Clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(::stat(log.c_str(), &st), 0) << "no new log file after SIGHUP";
  ASSERT_EQ(Call(port, "GetAcquisitionTimings").status, 0);
  EXPECT_NE(WaitForFile(log, std::regex("GetAcquisitionTimings -> ")), "");
  EXPECT_EQ(ReadFile(rotated).find("GetAcquisitionTimings"), std::string::npos);

  // A file that cannot be opened again is told on the standard error and in the file in use.
  ASSERT_EQ(std::rename(log.c_str(), (log + ".2").c_str()), 0);
  ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
  server.Signal(SIGHUP);
  EXPECT_TRUE(server.WaitForErr("cannot reopen the log file " + log, 20s)) << server.Err();
  EXPECT_NE(WaitForFile(log + ".2", std::regex("ccdlink-server: cannot reopen the log file")), "");
  ASSERT_EQ(Call(port, "GetStatus").status, 0);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0) << server.Err();
  EXPECT_NE(ReadFile(log + ".2").find("camera shut down"), std::string::npos);
  // Nothing but errors went to the terminal's streams.
  EXPECT_EQ(server.Out(), "");
}

TEST(ServerService, WithoutALogFileAHangupLeavesTheServerServing) {
  ChildProcess server({kServer, "--driver", "sim", "--bind", "127.0.0.1", "--port", "0", "--no-warmup"});
  const std::string port = server.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"), 20s);
  ASSERT_NE(port, "") << server.Err();
  server.Signal(SIGHUP);
  server.Signal(SIGHUP);
  EXPECT_EQ(Call(port, "GetStatus").status, 0);
  EXPECT_EQ(server.Out().find("stopping"), std::string::npos) << server.Out();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0) << server.Err();
}

/// The socket of a service manager: the datagrams that the server sends to $NOTIFY_SOCKET, read
/// as they come by a thread of its own.
class NotifySocket {
 public:
  /// reading false: a manager that never reads, whose socket's queue fills up.
  explicit NotifySocket(const std::string& path, bool reading = true) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    reader_ = std::thread([this, reading] {
      while (!done_ && reading) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        if (n > 0) all_.emplace_back(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~NotifySocket() {
    done_ = true;
    reader_.join();
    ::close(fd_);
  }
  /// Waits for a message that holds the text.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 20s) {
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& m : all_) {
        if (m.find(text) != std::string::npos) return true;
      }
    }
    return false;
  }
  /// Every message so far, for a failure's report.
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    for (const auto& m : all_) s += "[" + m + "]\n";
    return s;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<std::string> all_;
  std::thread reader_;
};

TEST(ServerService, TheServiceManagerIsToldOfTheStartTheClientTheStopAndTheWarmUp) {
  TempDir dir;
  NotifySocket manager(dir.path + "/notify");
  ::setenv("NOTIFY_SOCKET", (dir.path + "/notify").c_str(), 1);
  ChildProcess server({kServer, "--driver", "sim", "--bind", "127.0.0.1", "--port", "0", "--fast-cooling",
                       "--warmup-timeout", "60"});
  ::unsetenv("NOTIFY_SOCKET");
  const std::string port = server.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"), 20s);
  ASSERT_NE(port, "") << server.Err();
  EXPECT_TRUE(manager.WaitFor("READY=1\nSTATUS=listening on 127.0.0.1:" + port)) << manager.All();

  // Serving cools the sensor to -40 C: wait until it is below -20 C, so that stopping warms it.
  bool cold = false;
  for (const auto end = Clock::now() + 30s; !cold && Clock::now() < end;) {
    const Result r = Call(port, "GetTemperature");
    std::smatch m;
    cold = std::regex_search(r.out, m, std::regex("lngTemperature=(-?[0-9]+)")) && std::stoi(m[1]) < -25;
    if (!cold) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(cold);
  EXPECT_TRUE(manager.WaitFor("STATUS=serving 127.0.0.1 since ")) << manager.All();
  EXPECT_TRUE(manager.WaitFor("STATUS=no client since ")) << manager.All();

  server.Signal(SIGTERM);
  EXPECT_TRUE(manager.WaitFor("STOPPING=1")) << manager.All();
  EXPECT_TRUE(manager.WaitFor("EXTEND_TIMEOUT_USEC=30000000\nSTATUS=warming up: sensor at -")) << manager.All();
  EXPECT_EQ(server.Wait(60s), 0) << server.Err();
  const std::string out = server.Out();
  EXPECT_LT(out.find("stopping (terminate)"), out.find("warming up: sensor at -")) << out;
  EXPECT_NE(out.find("camera shut down"), std::string::npos) << out;
}

/// "DEVICE:INODE" of a file, as $JOURNAL_STREAM names the journal's stream.
std::string StreamName(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(ServerService, IntoTheJournalLinesHaveNoTimeOfTheirOwnAndErrorsAndWarningsTheirPriority) {
  TempDir dir;
  const std::string out = dir.path + "/out", err = dir.path + "/err";
  WriteFile(out, "");
  WriteFile(err, "");
  // The standard output is the journal: every line as it is, a warning with priority 4.
  ChildProcess server({"/bin/sh", "-c",
                       "JOURNAL_STREAM=" + StreamName(out) + " exec " + kServer +
                           " --driver sim --port 0 --no-warmup >>" + out + " 2>>" + err});
  const std::string port = WaitForFile(out, std::regex("\nlistening on \\*:([0-9]+)\n"));
  ASSERT_NE(port, "") << ReadFile(out) << ReadFile(err);
  EXPECT_NE(WaitForFile(out, std::regex("\n<4>warning: listening on all interfaces without --allow")), "")
      << ReadFile(out);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0);
  const std::string lines = ReadFile(out);
  EXPECT_EQ(lines.rfind("Initialize ", 0), 0u) << lines;
  EXPECT_FALSE(std::regex_search(lines, std::regex("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} "))) << lines;
  EXPECT_NE(lines.find("\ncamera shut down\n"), std::string::npos) << lines;
  // The standard error is the journal: an error with priority 3.
  const Result failed = RunProgram({"/bin/sh", "-c",
                                    "JOURNAL_STREAM=" + StreamName(err) + " exec " + kServer +
                                        " --bind 127.0.0.1 --port 0 --driver /nonexistent/libcamera.so 2>>" + err});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(ReadFile(err).rfind("<3>ccdlink-server: cannot load the driver library /nonexistent/libcamera.so: ", 0), 0u)
      << ReadFile(err);
}

TEST(ServerService, AServiceManagerThatDoesNotReadHoldsNothingUp) {
  TempDir dir;
  NotifySocket manager(dir.path + "/notify", false);
  ::setenv("NOTIFY_SOCKET", (dir.path + "/notify").c_str(), 1);
  ChildProcess server({kServer, "--driver", "sim", "--bind", "127.0.0.1", "--port", "0", "--no-warmup"});
  ::unsetenv("NOTIFY_SOCKET");
  const std::string port = server.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"), 20s);
  ASSERT_NE(port, "") << server.Err();
  // Each client is two messages, far more than the socket's queue holds.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Call(port, "GetStatus").status, 0) << i;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0) << server.Err();
}

}  // namespace
}  // namespace ccdlink::test
