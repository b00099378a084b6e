// ccdlink-server and ccdlink run as processes over loopback TCP with the simulated camera:
// start, commands, files, errors, refused clients, and the gentle stop.

#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FitsContent.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What one finished process left behind. The tests compare status with exact exit codes: 0 for
// success, 1 for a failure while running, 2 for a refused command line or value, 130 for an
// interrupted client.
struct Result {
  int status = -1;  ///< exit status, or -1 when killed for taking too long
  std::string out;
  std::string err;
  // Wall time from before the process starts until its output has been collected, taken from the
  // steady clock so that a change of the system time cannot distort it.
  double seconds = 0;
};

using Child = ccdlink::test::ChildProcess;

// Blocks until the program ends or the limit passes. Output is read only after Wait, since text
// taken earlier could be incomplete. A program that hangs shows up as status -1, which no test
// accepts as a result.
Result RunProgram(const std::vector<std::string>& args, std::chrono::milliseconds limit = 20s) {
  const auto start = Clock::now();
  Child child(args);
  Result r;
  r.status = child.Wait(limit);
  r.out = child.Out();
  r.err = child.Err();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

// A loopback port that nothing listens on: bound, read and closed again.
int UnusedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves sin_port at 0, which asks the kernel to pick a free port in bind;
  // getsockname then tells which one it picked.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname reads this as the size of the buffer and overwrites it with the size of the
  // address, so it must be set before the call.
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  // The port is stored in network byte order and needs converting before it is printed into a
  // command line. Nothing reserves it once the socket is closed.
  return ntohs(a.sin_port);
}

// Counts newline characters, so an unfinished last line does not count: "a\nb" gives 1. A result
// of 1 for an error text therefore means one line ended by a newline.
int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

const std::string kServer = CCDLINK_SERVER_EXE;
const std::string kClient = CCDLINK_CLIENT_EXE;

// A server on a free loopback port, stopped with SIGTERM at the end.
class ServerProcess {
 public:
  // Starts the server with port 0, so that parallel runs cannot collide, and learns the real port
  // from the "listening on" line of its log. Extra arguments follow the defaults. Several tests
  // rely on the 512x128 detector for the sizes they expect.
  explicit ServerProcess(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {kServer, "--driver",    "sim",        "--bind",   "127.0.0.1", "--port",
                                     "0",     "--no-warmup", "--detector", "512x128"};
    args.insert(args.end(), extra.begin(), extra.end());
    child = std::make_unique<Child>(args);
    const std::string p = child->WaitFor(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"), 10s);
    // Port 0 marks a server that did not report listening within 10 s. A constructor cannot use
    // the fatal ASSERT macros, so whoever creates the object has to check the port.
    port = p.empty() ? 0 : std::stoi(p);
  }
  ~ServerProcess() { Stop(); }
  // Asks for the gentle stop and returns the exit status. A repeated call returns the stored
  // status without signalling again, which lets a test stop the server itself and still leave the
  // destructor to run.
  int Stop() {
    if (stopped) return status;
    stopped = true;
    child->Signal(SIGTERM);
    status = child->Wait(15s);
    return status;
  }
  /// ccdlink with --port of this server.
  Result Client(std::vector<std::string> args, std::chrono::milliseconds limit = 20s) {
    // --port goes before the caller's arguments because it is an option of the program and not of
    // a command. Callers may put further such options, like --connect-timeout, ahead of the
    // command name.
    std::vector<std::string> all = {kClient, "--port", std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, limit);
  }
  // Kept after Stop, so that a test can still read the complete log of a server that has ended.
  std::unique_ptr<Child> child;
  int port = 0;
  bool stopped = false;
  int status = -1;
};

using TempDir = ccdlink::test::TempDir;

// GoogleTest builds a new fixture object for each test, so each one gets its own server and
// simulated camera. A cooler switched off or an exposure time set in one test cannot reach
// another.
class ToolsCli : public ::testing::Test {
 protected:
  // The server member is constructed before SetUp runs. A fatal failure here keeps the test body
  // from running against port 0.
  void SetUp() override { ASSERT_NE(server.port, 0) << server.child->Out() << server.child->Err(); }
  ServerProcess server;
};

TEST_F(ToolsCli, ServerLogsStartClientsAndCommandsAndStopsGently) {
  const auto r = server.Client({"call", "GetStatus"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The stop comes before the log is read, because the cooler and shut-down messages checked below
  // belong to the stop itself.
  EXPECT_EQ(server.Stop(), 0) << server.child->Err();
  const std::string log = server.child->Out();
  EXPECT_NE(log.find("Server mode started"), std::string::npos) << log;
  EXPECT_NE(log.find("client 127.0.0.1 connected"), std::string::npos) << log;
  EXPECT_NE(log.find("GetStatus"), std::string::npos) << log;
  EXPECT_NE(log.find("client 127.0.0.1 disconnected"), std::string::npos) << log;
  EXPECT_NE(log.find("cooler off"), std::string::npos) << log;
  EXPECT_NE(log.find("camera shut down"), std::string::npos) << log;
  EXPECT_EQ(log.find("warning"), std::string::npos) << "bound to loopback: no warning";
  // Every line is timestamped.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_search(line, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "))) << line;
  }
}

TEST_F(ToolsCli, InfoReadableAndJson) {
  const auto r = server.Client({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("512 x 128 pixels"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("temperature range"), std::string::npos) << r.out;
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with
  // this text". The notice that the images are simulated has to be the first line.
  EXPECT_EQ(r.out.rfind("camera              simulated: its images are made up, not measured\n", 0), 0u) << r.out;
  const auto j = server.Client({"info", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  const auto info = nlohmann::json::parse(j.out);
  EXPECT_EQ(info["detector"]["width"], 512) << j.out;
  EXPECT_EQ(info["detector"]["height"], 128) << j.out;
  EXPECT_EQ(info["simulated"], true) << j.out;
  EXPECT_TRUE(info["temperature"].contains("code")) << j.out;
}

TEST_F(ToolsCli, CallSetterThenGetter) {
  // The setter and the getter run as two client processes with separate connections, so the value
  // read back must have been kept on the server's side. 0.25 is exact in binary, so it prints back
  // without rounding digits.
  const auto set = server.Client({"call", "SetExposureTime", "0.25"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  const auto get = server.Client({"call", "GetAcquisitionTimings"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("sglExposure=0.25\n"), std::string::npos) << get.out;
  // The name is given in lower case on purpose: methods are found whatever the case of their
  // letters.
  const auto det = server.Client({"call", "getdetector"});
  EXPECT_EQ(det.out, "lngXPixels=512\nlngYPixels=128\n");
  const auto temp = server.Client({"call", "GetTemperature"});
  ASSERT_EQ(temp.status, 0) << temp.err;
  // The reading may be any whole number and the status 20035, 20036 or 20037. 20034, the code for
  // a cooler that is off, would fail here.
  EXPECT_TRUE(std::regex_search(temp.out, std::regex("^lngTemperature=-?\\d+\nlngTempStatus=2003[567]\n$")))
      << temp.out;
}

TEST_F(ToolsCli, ErrorThroughCallPrintsNumberAndText) {
  ASSERT_EQ(server.Client({"call", "CoolerOFF"}).status, 0);
  const auto r = server.Client({"call", "GetTemperature"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The low 16 bits of the hexadecimal number are the decimal code: 0x4E42 is 20034. The text goes
  // to the error stream only, so a script reading standard output gets nothing instead of a half
  // result.
  EXPECT_EQ(r.err, "ccdlink: error 20034 (0x80044E42): The cooler is turned off.\n");
}

// With the cooler off the camera still tells its temperature: info shows it with the state, and
// an acquisition's header carries it.
TEST_F(ToolsCli, WithTheCoolerOffInfoAndTheFilesStillHaveTheTemperature) {
  ASSERT_EQ(server.Client({"call", "CoolerOFF"}).status, 0);
  const auto r = server.Client({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("\ntemperature +-?\\d+ C, The cooler is turned off\\. \\(20034\\)\n")))
      << r.out;
  const auto j = server.Client({"info", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  const auto info = nlohmann::json::parse(j.out)["temperature"];
  // The code reports the cooler's state and does not replace the reading: both must be present
  // together.
  EXPECT_TRUE(info["value"].is_number_integer()) << j.out;
  EXPECT_EQ(info["code"], 20034) << j.out;

  TempDir dir;
  const std::string fits = dir.path + "/off.fits";
  const auto a = server.Client({"acquire", "--exposure", "0.01", "--read-mode", "fvb", "--out", fits});
  ASSERT_EQ(a.status, 0) << a.err;
  const auto read = ccdlink::test::ReadFits(fits);
  ASSERT_EQ(read.status, 0);
  // Fatal on purpose, since the lookups with at() below would throw if the key were missing.
  ASSERT_TRUE(read.keys.count("CCD-TEMP")) << "the cooler is off, and the camera told its temperature";
  EXPECT_TRUE(std::regex_match(read.keys.at("CCD-TEMP"), std::regex("-?\\d+"))) << read.keys.at("CCD-TEMP");
  EXPECT_EQ(read.keys.at("TEMPSTAT"), "The cooler is turned off.");
}

TEST_F(ToolsCli, AcquireImageWritesFitsPngAndCsv) {
  TempDir dir;
  const std::string fits = dir.path + "/a.fits", png = dir.path + "/a.png", csv = dir.path + "/a.csv";
  // One acquisition feeds all three files; the extension of each --out selects its format.
  const auto r = server.Client({"acquire", "--exposure", "0.01", "--read-mode", "image", "--bin", "2x4", "--out", fits,
                                "--out", png, "--out", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing the whole directory also shows that no temporary or extra file stays behind.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.csv", "a.fits", "a.png"}));

  const auto read = ccdlink::test::ReadFits(fits);
  ASSERT_EQ(read.status, 0);
  // Binning is given as columns x rows: 512 / 2 = 256 and 128 / 4 = 32. HBIN and VBIN below must
  // follow the same order.
  EXPECT_EQ(read.axes, (std::vector<long>{256, 32}));
  EXPECT_NEAR(std::stod(read.keys.at("EXPOSURE")), 0.01, 1e-6);
  EXPECT_TRUE(
      std::regex_match(read.keys.at("DATE-OBS"), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}")))
      << read.keys.at("DATE-OBS");
  EXPECT_EQ(read.keys.at("READMODE"), "image");
  EXPECT_EQ(read.keys.at("HBIN"), "2");
  EXPECT_EQ(read.keys.at("VBIN"), "4");
  EXPECT_EQ(read.keys.at("DETXSIZE"), "512");
  EXPECT_TRUE(read.keys.count("CCD-TEMP")) << "the cooler is on: the temperature is in the header";

  png_image image{};
  // libpng's simplified interface needs a zeroed structure with the version set before reading
  // begins; otherwise it refuses the call.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
  EXPECT_EQ(image.width, 1024u) << "256 x 32, enlarged 4 times";
  EXPECT_EQ(image.height, 128u);
  EXPECT_FALSE(image.format & PNG_FORMAT_FLAG_COLOR);
  // The format is left as read from the file, so the buffer size and the decoded pixels agree.
  // Decoding everything also proves that the image data is complete, not just its header.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;

  std::ifstream in(csv);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    ++rows;
    // 255 commas separate 256 values, one per binned column. With exactly 32 rows there is no room
    // for a heading line, unlike the CSV of a spectrum.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 255);
  }
  EXPECT_EQ(rows, 32);
}

TEST_F(ToolsCli, AcquireSpectrumWritesOneDimensionalFitsAndAPlot) {
  TempDir dir;
  const auto r = server.Client({"acquire", "--exposure", "0.01", "--read-mode", "fvb", "--out", dir.path + "/s.fits",
                                "--out", dir.path + "/s.png", "--out", dir.path + "/s.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto spectrum = ccdlink::test::ReadFits(dir.path + "/s.fits");
  ASSERT_EQ(spectrum.status, 0);
  // Full vertical binning leaves one value per column, so the file has a single axis and not a
  // second one of length 1.
  EXPECT_EQ(spectrum.axes, (std::vector<long>{512}));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir.path + "/s.png").c_str()));
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLOR) << "a plot";
  // Only the header was read. png_image_finish_read would release the reader's memory, but it is
  // not called here, so this must.
  png_image_free(&image);
  std::ifstream in(dir.path + "/s.csv");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "pixel,value");
}

TEST_F(ToolsCli, FailedAcquisitionLeavesNoFile) {
  TempDir dir;
  // A track higher than the detector, a centre where the track does not fit: refused before
  // the camera is set up, naming the values it can take; nothing is written.
  const auto refused = server.Client({"acquire", "--read-mode", "single-track", "--track-height", "1000", "--out",
                                      dir.path + "/x.fits", "--out", dir.path + "/x.png"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "ccdlink: --track-height: 1000 is out of range 1..128 (the detector's rows)\n");
  const auto centre = server.Client({"acquire", "--read-mode", "single-track", "--track-height", "20", "--track-center",
                                     "120", "--out", dir.path + "/x.fits"});
  EXPECT_EQ(centre.status, 2);
  // The limits match a track reaching from 10 rows below its centre number to 9 above: centre 11
  // covers rows 1..20 and centre 119 covers 109..128, while 120 would need row 129.
  EXPECT_EQ(centre.err,
            "ccdlink: --track-center: 120 is out of range 11..119 (the centres at which a track of 20 rows fits on "
            "128 rows)\n");
  // Binning wider than the detector.
  const auto empty = server.Client({"acquire", "--bin", "1024x1", "--out", dir.path + "/x.fits"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(Lines(empty.err), 1) << empty.err;
  EXPECT_TRUE(dir.Entries().empty());
}

TEST_F(ToolsCli, InterruptedAcquisitionIsAbortedAndWritesNothing) {
  TempDir dir;
  // Started directly and not through RunProgram, which returns only after the process has ended;
  // this test has to signal the client while it runs.
  Child client({kClient, "--port", std::to_string(server.port), "acquire", "--exposure", "60", "--out",
                dir.path + "/long.fits"});
  // The interrupt must wait until the server has logged the start. Sent earlier, it could end the
  // client with no acquisition to abort. The 60 s exposure far outlasts the waits, so it cannot
  // finish by itself.
  ASSERT_NE(server.child->WaitFor(std::regex("StartAcquisition"), 10s), "") << server.child->Out();
  client.Signal(SIGINT);
  // 130 is the shell convention of 128 plus the signal number, SIGINT being 2.
  EXPECT_EQ(client.Wait(10s), 130) << client.Err();
  EXPECT_EQ(client.Err(), "ccdlink: interrupted\n");
  EXPECT_NE(server.child->WaitFor(std::regex("AbortAcquisition"), 5s), "") << server.child->Out();
  EXPECT_TRUE(dir.Entries().empty());
}

// Uses its own servers because the fixture's are started with --no-warmup. The first case leaves
// time to warm up; the second has a limit of 0 s, so the server must give up warming and still
// shut down in order.
TEST(ToolsCliServer, ColdSensorWarmsUpBeforeShutDown) {
  struct Case {
    const char* timeout;
    const char* expected;
  };
  for (const Case c : {Case{"60", "warming up: sensor at -"}, Case{"0", "warm-up time limit of 0 s reached"}}) {
    Child server({kServer, "--driver", "sim", "--bind", "127.0.0.1", "--port", "0", "--fast-cooling", "--warmup-timeout",
                  c.timeout});
    const std::string port = server.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"), 10s);
    ASSERT_NE(port, "") << server.Err();
    // Serving starts the cooler at -40 C; wait until the sensor is below -20 C.
    bool cold = false;
    // Polls at most 100 times with 50 ms between tries and ends at the first reading below -25,
    // such as -26. A failed call prints no temperature, so it counts as not yet cold, and stoi
    // runs only after a match.
    for (int i = 0; i < 100 && !cold; ++i) {
      const auto r = RunProgram({kClient, "--port", port, "call", "GetTemperature"}, 10s);
      std::smatch m;
      cold = std::regex_search(r.out, m, std::regex("lngTemperature=(-?[0-9]+)")) && std::stoi(m[1]) < -25;
      if (!cold) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(cold);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0) << server.Err();
    const std::string log = server.Out();
    // Positions in the log stand for order in time. A missing "cooler off" gives npos, the largest
    // value, and fails the first comparison; a missing "camera shut down" would pass the second
    // one, so it gets its own check.
    const auto off = log.find("cooler off"), warm = log.find(c.expected), down = log.find("camera shut down");
    EXPECT_NE(warm, std::string::npos) << log;
    EXPECT_LT(off, warm) << log;
    EXPECT_LT(warm, down) << log;
    EXPECT_NE(down, std::string::npos) << log;
  }
}

TEST_F(ToolsCli, AllowListRefusesOtherClients) {
  // The list names only a foreign address, so even a client on the same machine is refused.
  ServerProcess guarded({"--allow", "10.1.2.3"});
  ASSERT_NE(guarded.port, 0) << guarded.child->Err();
  const auto r = guarded.Client({"--response-timeout", "1", "--connect-timeout", "2", "call", "GetStatus"}, 10s);
  EXPECT_EQ(r.status, 1) << r.out;
  // How the refusal shows on the client depends on how far the connection got when the server
  // closed it, so several messages count. The server's log below is the firm evidence.
  EXPECT_TRUE(r.err.find("the server closed the connection") != std::string::npos ||
              r.err.find("0x80044EEA") != std::string::npos || r.err.find("0x80044E89") != std::string::npos ||
              r.err.find("cannot connect to 127.0.0.1:" + std::to_string(guarded.port)) != std::string::npos)
      << r.err;
  EXPECT_NE(guarded.child->WaitFor(std::regex("refused connection from 127\\.0\\.0\\.1"), 5s), "")
      << guarded.child->Out();
  EXPECT_EQ(guarded.child->Out().find("client 127.0.0.1 connected"), std::string::npos);
  // A listed client is served.
  ServerProcess open({"--allow", "127.0.0.0/8"});
  EXPECT_EQ(open.Client({"call", "GetStatus"}).status, 0);
}

TEST(ToolsCliServer, WarnsWhenOpenToEveryone) {
  // No --bind here: the server then listens on all interfaces, which the log writes as "*".
  Child c({kServer, "--driver", "sim", "--port", "0", "--no-warmup"});
  EXPECT_NE(c.WaitFor(std::regex("listening on \\*:([0-9]+)"), 10s), "") << c.Err();
  EXPECT_NE(c.WaitFor(std::regex("warning: listening on all interfaces without --allow: anyone who can reach port "
                                 "[0-9]+ can control the camera"),
                      2s),
            "");
  // SIGINT has to lead to the same orderly exit with status 0 as the SIGTERM used elsewhere.
  c.Signal(SIGINT);
  EXPECT_EQ(c.Wait(15s), 0);
}

TEST_F(ToolsCli, PortInUseFailsWithOneLine) {
  // The fixture's server holds this port for the whole test, so the second server cannot bind it.
  const auto r =
      RunProgram({kServer, "--driver", "sim", "--bind", "127.0.0.1", "--port", std::to_string(server.port), "--no-warmup"},
                 15s);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot listen on 127.0.0.1 port " + std::to_string(server.port)), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
}

#ifdef CCDLINK_SIMCAM_PATH
// Built only when the build names a library. --driver then receives a path instead of the word
// "sim", and the server must load, use and shut down that driver.
TEST(ToolsCliServer, ServesADriverLibraryLoadedByPath) {
  Child server({kServer, "--bind", "127.0.0.1", "--port", "0", "--no-warmup", "--driver", CCDLINK_SIMCAM_PATH});
  const std::string port = server.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"), 10s);
  ASSERT_NE(port, "") << server.Err();
  const auto r = RunProgram({kClient, "--port", port, "call", "GetTemperatureRange"}, 10s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("lngMinTemp=-?\\d+\nlngMaxTemp=-?\\d+\n"))) << r.out;
  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(15s), 0) << server.Err();
  EXPECT_NE(server.Out().find("camera shut down"), std::string::npos) << server.Out();
}
#endif

TEST(ToolsCliClient, UnreachableServerFailsWithinTheConnectTime) {
  const int port = UnusedPort();
  const auto r = RunProgram({kClient, "--port", std::to_string(port), "--connect-timeout", "2", "info"}, 10s);
  EXPECT_EQ(r.status, 1);
  // Only the beginning is compared; the reason after the last colon is left open.
  EXPECT_EQ(r.err.rfind("ccdlink: cannot connect to 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  // The connect limit is 2 s; the rest allows for starting the process on a busy machine.
  EXPECT_LT(r.seconds, 4.0);
}

TEST(ToolsCliClient, BadCommandLinesFailBeforeConnecting) {
  // A port nothing listens on: a command that tried to connect would fail with 1, not 2.
  const std::string port = std::to_string(UnusedPort());
  // Each entry pairs a full command line with a word its error must contain, so that the user
  // learns which argument is at fault. Some are wrong only in combination, such as --bin 2x1
  // together with fvb, or --detector without the simulated driver.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{kClient, "--port", "abc", "info"}, "port"},
      {{kClient, "--port", port, "frobnicate"}, "frobnicate"},
      {{kClient, "--port", port, "--bogus", "info"}, "--bogus"},
      {{kClient, "--port", port, "acquire", "--read-mode", "sideways"}, "sideways"},
      {{kClient, "--port", port, "acquire", "--bin", "2"}, "--bin"},
      {{kClient, "--port", port, "acquire", "--read-mode", "fvb", "--bin", "2x1"}, "--bin"},
      {{kClient, "--port", port, "acquire", "--out", "x.jpg"}, "x.jpg"},
      {{kClient, "--port", port, "acquire", "--exposure"}, "--exposure"},
      {{kClient, "--port", port, "cool"}, "TARGET"},
      {{kClient, "--port", port, "call", "NoSuchMethod"}, "NoSuchMethod"},
      {{kClient, "--port", port, "call", "GetHorizontalSpeed"}, "lngIndex"},
      {{kClient, "--port", port, "call", "SetTemperature", "cold"}, "cold"},
      {{kServer, "--port", "70000"}, "70000"},
      {{kServer, "--frobnicate"}, "--frobnicate"},
      {{kServer, "--allow", "somewhere"}, "somewhere"},
      {{kServer, "--driver", "sim", "--detector", "wide"}, "wide"},
      {{kServer, "--detector", "512x128"}, "--driver sim"},
      {{kServer, "--fast-cooling"}, "--driver sim"},
      {{kServer, "--install-service", "--driver", "sim"}, "is for Windows"},
  };
  for (const auto& [args, word] : cases) {
    const auto r = RunProgram(args, 10s);
    // A server that accepted its bad arguments would keep running and come back as -1 after the
    // time limit, so it fails here too.
    EXPECT_EQ(r.status, 2) << args[1] << " " << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
  }
}

TEST(ToolsCliClient, HelpForEveryProgramAndCommand) {
  const std::vector<std::vector<std::string>> cases = {
      {kClient, "--help"},
      {kClient, "info", "--help"},
      {kClient, "cool", "--help"},
      {kClient, "warm", "--help"},
      {kClient, "acquire", "--help"},
      {kClient, "call", "--help"},
      {kClient, "demo", "--help"},
      {kServer, "--help"},
  };
  for (const auto& args : cases) {
    const auto r = RunProgram(args, 10s);
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
    // The first letter is left out so that both "Example" and "example" match.
    EXPECT_NE(r.out.find("xample"), std::string::npos) << args[1];
  }
  const auto call = RunProgram({kClient, "call", "--help"}, 10s);
  // The help of call also lists methods with their parameter names; this entry has a last argument
  // that may be repeated.
  EXPECT_NE(call.out.find("I2CBurstWrite bytAddress lngNumBytes BYTE..."), std::string::npos);
}

}  // namespace
