// ccdlink-server run as a process with the simulated camera, over loopback TCP: what its log
// tells (clients, turned-away and refused connections, commands and downloads), what it checks
// before the camera is touched, the cooling it starts with, and --version. Also the parts of
// the program that decide alone: the --allow ranges, the flood counts and the download line.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "AddressFilter.h"
#include "FloodLog.h"
#include "Options.h"
#include "ServerLog.h"
#include "ccdlink/ReturnCodes.h"
#include "protocol/CommandCodes.h"
#include "support/ChildProcess.h"

namespace ccdlink::tools {
namespace {

using namespace std::chrono_literals;

struct AllowCase {
  std::string range;
  std::string peer;
  bool allowed;
};

// The interface of a link-local address: by name here, by number on Windows.
#ifdef _WIN32
const std::string kScoped = "fe80::1%1", kScoped2 = "fe80::2%1";
#else
const std::string kScoped = "fe80::1%lo", kScoped2 = "fe80::2%lo";
#endif

TEST(ServerToolAllow, ScopedIPv6PeersAndIPv4MappedNetworks) {
  const AllowCase cases[] = {
      // A link-local peer carries its interface; a range without one takes any interface.
      {"fe80::/10", kScoped, true},
      {"::/0", kScoped, true},
      {"fe80::1", kScoped, true},
      {kScoped, kScoped, true},
      {kScoped, "fe80::1", false},
      {"fe80::/10", "fd00::1", false},
      // IPv4 clients by their IPv4-mapped form.
      {"::ffff:0:0/96", "127.0.0.1", true},
      {"::ffff:0:0/96", "::1", false},
      {"::ffff:10.0.0.0/104", "10.9.8.7", true},
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.1.1.1", true},
      {"[::1]", "::1", true},
      {"[fe80::]/10", kScoped2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range + " " + c.peer);
    EXPECT_EQ(AddressAllowed({ParseAddressRange(c.range)}, c.peer), c.allowed);
  }
}

TEST(ServerToolAllow, PrefixesAreDecimalDigitsWithinTheFamily) {
  for (const char* text : {"10.0.0.0/+8", "10.0.0.0/0x8", "10.0.0.0/08", "10.0.0.0/-0", "10.0.0.0/ 8", "10.0.0.0/33",
                           "::1/129", "::/00", "10.0.0.0/9999999999", "fe80::/1a"}) {
    EXPECT_THROW(ParseAddressRange(text), UsageError) << text;
  }
  EXPECT_EQ(ParseAddressRange("10.0.0.0/0").prefix, 96);
  EXPECT_EQ(ParseAddressRange("::/0").prefix, 0);
}

TEST(ServerToolFloodLog, TheFirstAtOnceThenACountAtMostOnceAMinute) {
  const FloodLog::Clock::time_point t0{};
  FloodLog log(60s, 2);
  EXPECT_TRUE(log.Note("a", t0));
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(log.Note("a", t0 + i * 1s));
  EXPECT_TRUE(log.Due(t0 + 59s).empty());
  const auto due = log.Due(t0 + 60s);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].address, "a");
  EXPECT_EQ(due[0].events, 3u);
  EXPECT_DOUBLE_EQ(due[0].seconds, 60);
  EXPECT_TRUE(log.Due(t0 + 200s).empty()) << "nothing new to tell";
  // After a quiet minute an address is told at once again.
  EXPECT_TRUE(log.Note("a", t0 + 200s));

  // Beyond the addresses kept apart, the rest are counted together.
  EXPECT_TRUE(log.Note("b", t0 + 201s));
  EXPECT_TRUE(log.Note("c", t0 + 202s));
  EXPECT_FALSE(log.Note("d", t0 + 203s));
  const auto rest = log.Due(t0 + 204s, true);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].address, FloodLog::kOtherAddresses);
  EXPECT_EQ(rest[0].events, 1u);
}

TEST(ServerToolDownloadLog, ADownloadIsOneLineWholeOrAsFarAsItWent) {
  DownloadTally t;
  t.Stored("GetAcquiredData 2048 -> 20002 ok", 2048, DownloadTally::Clock::now());
  EXPECT_FALSE(t.Piece(ReturnCode::Success, 1024));
  EXPECT_FALSE(t.Piece(ReturnCode::NoResponse, 0));
  EXPECT_TRUE(t.Piece(ReturnCode::Success, 1024));
  const auto whole = t.End();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(std::regex_match(
      *whole, std::regex("GetAcquiredData 2048 -> 20002 ok, 8 KiB sent in \\d+\\.\\d\\d s( \\(\\d+\\.\\d MB/s\\))?, "
                         "1 pieces refused")))
      << *whole;
  EXPECT_FALSE(t.End());
  // The frames of a bulk reply.
  t.Stored("GetAcquiredData 2048 -> 20002 ok", 2048, DownloadTally::Clock::now());
  EXPECT_TRUE(t.Piece(ReturnCode::Success, 2048, true));
  const auto bulk = t.End();
  ASSERT_TRUE(bulk);
  EXPECT_TRUE(std::regex_match(*bulk, std::regex("GetAcquiredData 2048 -> 20002 ok, 8 KiB sent in bulk in \\d+\\.\\d\\d s"
                                                 "( \\(\\d+\\.\\d MB/s\\))?")))
      << *bulk;
  // Pieces of the image stored before, the client gone halfway.
  EXPECT_FALSE(t.Piece(ReturnCode::Success, 1024));
  const auto part = t.End();
  ASSERT_TRUE(part);
  EXPECT_TRUE(std::regex_match(*part, std::regex("SendAcquiredData \\(the stored image\\), 4 KiB of 8 KiB sent in "
                                                 "\\d+\\.\\d\\d s")))
      << *part;
}

}  // namespace
}  // namespace ccdlink::tools

// The rest runs the programs as processes.
#if defined(CCDLINK_SERVER_EXE) && defined(CCDLINK_CLIENT_EXE) && !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ccdlink::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kServer = CCDLINK_SERVER_EXE;
const std::string kClient = CCDLINK_CLIENT_EXE;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

/// A program with its output on pipes.
class Program : public test::ChildProcess {
 public:
  using test::ChildProcess::ChildProcess;
  using test::ChildProcess::WaitFor;
  std::string WaitFor(const std::regex& re) { return WaitFor(re, 10s); }
  /// Waits until the standard output holds `what` at least n times.
  bool WaitForCount(const std::string& what, int n, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    do {
      if (Count(Out(), what) >= n) return true;
      std::this_thread::sleep_for(5ms);
    } while (Clock::now() < end);
    return false;
  }
};

struct Result {
  int status = -1;
  std::string out, err;
};

Result RunProgram(const std::vector<std::string>& args, std::chrono::milliseconds limit = 20s) {
  Program p(args);
  Result r;
  r.status = p.Wait(limit);
  r.out = p.Out();
  r.err = p.Err();
  return r;
}

/// ccdlink-server with the simulated camera on a loopback port of the system's choosing.
class Server : public Program {
 public:
  explicit Server(std::vector<std::string> extra = {}, const std::string& bind = "127.0.0.1")
      : Program(Args(std::move(extra), bind)) {
    const std::string p = WaitFor(std::regex("listening on [0-9.]+:([0-9]+)"));
    port = p.empty() ? 0 : std::stoi(p);
  }
  /// SIGTERM, then the exit status.
  int Stop() {
    Signal(SIGTERM);
    return Wait(15s);
  }
  /// ccdlink with --port of this server.
  Result Client(std::vector<std::string> args) const {
    args.insert(args.begin(), {kClient, "--port", std::to_string(port)});
    return RunProgram(args);
  }
  int port = 0;

 private:
  static std::vector<std::string> Args(std::vector<std::string> extra, const std::string& bind) {
    std::vector<std::string> args = {kServer,      "--driver",    "sim",        "--bind",   bind,
                                     "--port",     "0",           "--no-warmup", "--detector", "512x128"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

/// A request frame: header, payload, trailer.
std::vector<uint8_t> Frame(int16_t command, const std::vector<uint8_t>& payload) {
  const auto size = static_cast<int32_t>(payload.size());
  std::vector<uint8_t> f(24 + payload.size() + 2, 0);
  const auto put32 = [&f](std::size_t at, int32_t v) { std::memcpy(f.data() + at, &v, 4); };
  f[0] = 0xAA;
  put32(4, 24 + size + 2);
  f[8] = 0xAB;
  std::memcpy(f.data() + 10, &command, 2);
  put32(16, size);
  f[20] = 0xAC;
  f[21] = 0xAD;
  std::copy(payload.begin(), payload.end(), f.begin() + 24);
  f[f.size() - 2] = 0xAE;
  f[f.size() - 1] = 0xAF;
  return f;
}
const std::vector<uint8_t> kGetStatus = Frame(12, std::vector<uint8_t>(4));

/// A client of raw frames over loopback, little-endian like the wire (x86 and ARM both are).
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
  ~RawClient() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  /// The return code of the next reply; 0 when none came within the limit or the connection ended.
  int32_t Reply(std::chrono::milliseconds limit = 5s) {
    std::vector<uint8_t> head(24);
    if (!Read(head, limit)) return 0;
    int32_t code = 0, size = 0;
    std::memcpy(&code, head.data() + 12, 4);
    std::memcpy(&size, head.data() + 16, 4);
    std::vector<uint8_t> rest(static_cast<std::size_t>(size) + 2);
    return Read(rest, limit) ? code : 0;
  }
  /// True when the server closes the connection within the limit.
  bool ClosedByServer(std::chrono::milliseconds limit = 5s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    char c = 0;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  bool Read(std::vector<uint8_t>& buf, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::size_t got = 0;
    while (got < buf.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return false;
      const ssize_t n = ::recv(fd_, buf.data() + got, buf.size() - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  int fd_ = -1;
};

TEST(ServerTool, ASecondClientIsTurnedAwayAndTheLogSaysWhoHoldsTheSlotSinceWhen) {
  Server server;
  ASSERT_NE(server.port, 0) << server.Err();
  RawClient first(server.port);
  first.Send(kGetStatus);
  ASSERT_EQ(first.Reply(), 20002);
  RawClient second(server.port);
  EXPECT_TRUE(second.ClosedByServer());
  EXPECT_NE(
      server.WaitFor(std::regex("turned away 127\\.0\\.0\\.1: serving 127\\.0\\.0\\.1 since \\d\\d:\\d\\d:\\d\\d\n")),
      "")
      << server.Out();
  // The served client goes on undisturbed.
  first.Send(kGetStatus);
  EXPECT_EQ(first.Reply(), 20002);
}

TEST(ServerTool, EveryConnectionIsLoggedAlsoOneThatSendsAndClosesAtOnce) {
  Server server;
  ASSERT_NE(server.port, 0) << server.Err();
  constexpr int kClients = 3;
  for (int i = 1; i <= kClients; ++i) {
    RawClient c(server.port);
    c.Send(kGetStatus);
    c.Close();
    // One at a time, so that each finds the slot free.
    ASSERT_TRUE(server.WaitForCount("client 127.0.0.1 disconnected", i)) << server.Out();
  }
  EXPECT_EQ(Count(server.Out(), "client 127.0.0.1 connected"), kClients) << server.Out();
}

TEST(ServerTool, RefusedConnectionsAreToldOnceThenCounted) {
  Server server({"--allow", "192.0.2.1"});
  ASSERT_NE(server.port, 0) << server.Err();
  constexpr int kConnections = 200;
  for (int i = 0; i < kConnections; ++i) {
    RawClient c(server.port);
    ASSERT_TRUE(c.ClosedByServer()) << i;
  }
  ASSERT_EQ(server.Stop(), 0) << server.Err();
  const std::string log = server.Out();
  EXPECT_EQ(Count(log, "refused connection from 127.0.0.1 (not on the --allow list)"), 1) << log;
  EXPECT_EQ(Count(log, "refused " + std::to_string(kConnections - 1) + " more connections from 127.0.0.1 in "), 1)
      << log;
  EXPECT_EQ(Count(log, "refused"), 2) << log;
}

TEST(ServerTool, APortInUseIsFoundBeforeTheCameraIsTouched) {
  Server first;
  ASSERT_NE(first.port, 0) << first.Err();
  const std::string port = std::to_string(first.port);
  const Result second = RunProgram({kServer, "--driver", "sim", "--bind", "127.0.0.1", "--port", port, "--no-warmup", "--verbose"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err.rfind("ccdlink-server: cannot listen on 127.0.0.1 port " + port + ": error ", 0), 0u)
      << second.err;
  EXPECT_EQ(Count(second.err, "\n"), 1) << second.err;
  // No Initialize, no cooling, no shut-down: nothing at all was printed.
  EXPECT_EQ(second.out, "");
}

TEST(ServerTool, BindTakesAHostName) {
  Server server({}, "localhost");
  ASSERT_NE(server.port, 0) << server.Out() << server.Err();
  EXPECT_NE(server.Out().find("listening on 127.0.0.1:" + std::to_string(server.port)), std::string::npos);
  EXPECT_EQ(server.Client({"call", "GetStatus"}).status, 0);
}

TEST(ServerTool, TheCoolingAtStartIsChosenOrLeftOff) {
  EXPECT_NE(RunProgram({kServer, "--help"}).out.find("cools the sensor to -40 C"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    const char* startLine;
    bool coolerOn;
  };
  const Case cases[] = {
      {{}, "SetTemperature -40 -> 20002 ok", true},
      {{"--cool", "-55"}, "SetTemperature -55 -> 20002 ok", true},
      {{"--cool", "off"}, "cooler left off (--cool off)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startLine);
    Server server(c.args);
    ASSERT_NE(server.port, 0) << server.Err();
    EXPECT_NE(server.Out().find(c.startLine), std::string::npos) << server.Out();
    EXPECT_EQ(server.Out().find("CoolerOn -> 20002 ok") != std::string::npos, c.coolerOn) << server.Out();
    const Result t = server.Client({"call", "GetTemperature"});
    if (c.coolerOn) {
      EXPECT_EQ(t.status, 0) << t.err;
    } else {
      EXPECT_EQ(t.err, "ccdlink: error 20034 (0x80044E42): The cooler is turned off.\n");
    }
  }
}

TEST(ServerTool, ASetPointTheCameraRefusesEndsTheStartInOneLine) {
  const Result r = RunProgram({kServer, "--driver", "sim", "--port", "0", "--bind", "127.0.0.1", "--cool", "-150", "--fast-cooling"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ccdlink-server: --cool: -150 is out of range -100..20 (the camera's set points); nothing was served\n");
  // The camera is stopped as after any serving: cooler off, shut down.
  EXPECT_NE(r.out.find("camera shut down"), std::string::npos) << r.out;
}

TEST(ServerTool, CommandsAreLoggedAsCallWritesThemWithTheirReturnCodes) {
  Server server({"--verbose"});
  ASSERT_NE(server.port, 0) << server.Err();
  EXPECT_EQ(server.Client({"call", "SetExposureTime", "-1"}).status, 1);
  EXPECT_EQ(server.Client({"call", "SetExposureTime", "0.5"}).status, 0);
  EXPECT_EQ(server.Client({"call", "GetDetector"}).status, 0);
  const std::string before = server.Out();
  ASSERT_EQ(server.Client({"acquire", "--exposure", "0.01"}).status, 0);
  ASSERT_EQ(server.Client({"acquire", "--exposure", "0.01", "--bulk"}).status, 0);
  EXPECT_EQ(server.Client({"call", "CoolerOFF"}).status, 0);
  EXPECT_EQ(server.Client({"call", "ShutDown"}).status, 0);
  ASSERT_EQ(server.Stop(), 0) << server.Err();
  const std::string log = server.Out();
  for (const char* line :
       {" SetExposureTime -1 -> 20066 Invalid exposure time.\n", " SetExposureTime 0.5 -> 20002 ok\n",
        " GetDetector -> 20002 ok lngXPixels=512 lngYPixels=128\n", " CoolerOFF -> 20002 ok\n",
        " ShutDown -> 20002 ok\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  // The download is one line with its size and time, also in bulk; the acquisition's polling
  // is counted.
  EXPECT_EQ(Count(log, "GetAcquiredData"), 2) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(" GetAcquiredData 65536 -> 20002 ok, 256 KiB sent in \\d+\\.\\d\\d s")))
      << log;
  EXPECT_TRUE(
      std::regex_search(log, std::regex(" GetAcquiredData 65536 -> 20002 ok, 256 KiB sent in bulk in \\d+\\.\\d\\d s")))
      << log;
  const std::string acquisition =
      log.substr(before.size(), log.find("client 127.0.0.1 disconnected", before.size()) - before.size());
  EXPECT_LT(Count(acquisition, "\n"), 30) << acquisition;  // the polling collapsed, not hundreds
}

TEST(ServerTool, RequestsThatTheDriverNeverSeesAreLoggedToo) {
  Server server;
  ASSERT_NE(server.port, 0) << server.Err();
  RawClient c(server.port);
  // One area announced, one value of its six given: the link answers 20066 itself.
  std::vector<uint8_t> list(8, 0);
  list[0] = 1;
  c.Send(Frame(24, list));
  EXPECT_EQ(c.Reply(), 20066);
  // A command without a method: no reply; the request after it is answered.
  c.Send(Frame(kLastCommand + 1, std::vector<uint8_t>(4)));
  c.Send(kGetStatus);
  EXPECT_EQ(c.Reply(), 20002);
  EXPECT_NE(server.WaitFor(std::regex(" GetStatus -> 20002 ok\n")), "");
  const std::string log = server.Out();
  const auto refused = log.find(" SetComplexImage -> 20066 ");
  const auto unanswered = log.find(" request not answered (unknown command or incomplete request)\n");
  EXPECT_NE(refused, std::string::npos) << log;
  EXPECT_NE(log.find("(not passed to the driver)\n", refused), std::string::npos) << log;
  EXPECT_LT(unanswered, log.find(" GetStatus -> 20002 ok\n")) << log;
}

TEST(ServerTool, TimeLimitsAndTheImageLimitAreTheToolsOptions) {
  Server server({"--frame-timeout", "1", "--max-image-mib", "1"});
  ASSERT_NE(server.port, 0) << server.Err();
  // A client that begins a request and stalls is cut off, and the log says so.
  RawClient stalled(server.port);
  stalled.Send(std::vector<uint8_t>(kGetStatus.begin(), kGetStatus.begin() + 10));
  EXPECT_TRUE(stalled.ClosedByServer());
  EXPECT_NE(server.WaitFor(std::regex("client cut off: a frame begun 1 s ago is not complete \\(127\\.0\\.0\\.1\\)\n")),
            "")
      << server.Out();
  // An image over 1 MiB of values is refused at once.
  const Result r = server.Client({"call", "GetAcquiredData", "300000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x80044E2A"), std::string::npos) << r.err;
}

TEST(ServerTool, TimeLimitsAreCheckedOnTheCommandLine) {
  for (const char* bad : {"--frame-timeout=-1", "--idle-timeout=x", "--max-image-mib=0", "--max-image-mib=8192"}) {
    Program p({kServer, bad});
    EXPECT_EQ(p.Wait(5s), 2) << bad;
  }
}

TEST(ServerTool, ADriverLibraryThatCannotBeLoadedSaysWhy) {
  struct Case {
    std::string library;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"/nonexistent/libcamera.so", "(cannot open shared object file: No such file or directory)"},
  };
#ifdef CCDLINK_NEEDS_MISSING_LIBRARY
  cases.push_back({CCDLINK_NEEDS_MISSING_LIBRARY, "(libccdlink_test_missing.so: cannot open shared object file"});
#endif
  for (const auto& c : cases) {
    const Result r = RunProgram({kServer, "--bind", "127.0.0.1", "--port", "0", "--driver", c.library});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ccdlink-server: cannot load the driver library " + c.library +
                              ": error 48: Error in loading DLL " + c.reason,
                          0),
              0u)
        << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A forgotten --driver must not serve made-up images: the camera maker's driver by its name, or
// one line and nothing served.
TEST(ServerTool, WithoutADriverGivenTheCamerasDriverIsLoadedByNameOrNothingIsServed) {
  const Result r = RunProgram({kServer, "--bind", "127.0.0.1", "--port", "0", "--no-warmup"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ccdlink-server: no camera driver atmcd32d.dll found: give --driver PATH, or --driver sim for a "
            "simulated camera\n");
  EXPECT_EQ(r.out, "");
}

TEST(ServerTool, ASimulatedCameraSaysSoAtTheStart) {
  Server server;
  ASSERT_NE(server.port, 0) << server.Err();
  EXPECT_EQ(server.Stop(), 0);
  const std::string out = server.Out();
  const auto started = out.find("Server mode started");
  const auto said = out.find("camera: simulated: its images are made up, not measured\n");
  ASSERT_NE(said, std::string::npos) << out;
  EXPECT_LT(started, said) << out;
  EXPECT_LT(said, out.find("listening on")) << out;
}

TEST(ServerTool, VersionOfBothProgramsIsTheProjectsVersion) {
  for (const auto& [program, name] : {std::pair{kServer, "ccdlink-server"}, std::pair{kClient, "ccdlink"}}) {
    const Result r = RunProgram({program, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(name) + " " + CCDLINK_PROJECT_VERSION + "\n");
  }
}

}  // namespace
}  // namespace ccdlink::test
#endif
