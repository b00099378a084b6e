// The settings of ccdlink-server from its command line and its configuration file: what a file
// may hold, every error in it named by file and line, the command line over the file, and
// --print-config's text read back as a file.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ServerOptions.h"
#include "support/TempDir.h"

namespace ccdlink::tools {
namespace {

class ServerConfig : public ::testing::Test {
 protected:
  /// A file of the test with the text; its path.
  std::string File(const std::string& text, const std::string& name = "server.conf") {
    const std::string path = dir_.path + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  /// The settings of the file and the command line after it.
  ServerSettings Parse(const std::string& text, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--config", File(text)});
    return ParseServerOptions(args);
  }
  /// The message of the error that parsing raises; "" when none.
  std::string Error(const std::string& text, std::vector<std::string> args = {}) {
    try {
      Parse(text, std::move(args));
    } catch (const UsageError& e) {
      return e.what();
    }
    return "";
  }
  test::TempDir dir_;
};

TEST_F(ServerConfig, AFileSetsEveryKindOfValue) {
  const ServerSettings s = Parse(
      "# the camera of the east dome\r\n"
      "\n"
      "   ; another comment\n"
      "port = 4200\r\n"
      "bind=127.0.0.1\n"
      "allow = 10.0.0.0/8\n"
      "allow = ::1\n"
      "cool = -60\n"
      "driver = sim\n"
      "directory = \" /opt/My Camera \"\n"
      "detector = 64x32\n"
      "fast-cooling = Yes\n"
      "frame-timeout = 5\n"
      "idle-timeout = 3600\n"
      "max-image-mib = 16\n"
      "warmup-timeout = 90.5\n"
      "no-warmup = off\n"
      "log-file = /var/log/ccdlink/east.log\n"
      "quiet = true\n");
  EXPECT_EQ(s.port, 4200);
  EXPECT_EQ(s.bind, "127.0.0.1");
  EXPECT_EQ(s.allowText, (std::vector<std::string>{"10.0.0.0/8", "::1"}));
  EXPECT_EQ(s.allow.size(), 2u);
  EXPECT_TRUE(s.cooling.on);
  EXPECT_EQ(s.cooling.setPoint, -60);
  EXPECT_EQ(s.driver, "sim");
  EXPECT_EQ(s.directory, " /opt/My Camera ");
  EXPECT_EQ(s.sim.width, 64);
  EXPECT_EQ(s.sim.height, 32);
  EXPECT_TRUE(s.sim.fastCooling);
  EXPECT_EQ(s.frameTimeout, 5);
  EXPECT_EQ(s.idleTimeout, 3600);
  EXPECT_EQ(s.MaxImageValues(), 16 * 1024 * 1024 / 4);
  EXPECT_DOUBLE_EQ(s.warmupTimeout, 90.5);
  EXPECT_TRUE(s.warmup);
  EXPECT_EQ(s.logFile, "/var/log/ccdlink/east.log");
  EXPECT_TRUE(s.quiet);
  EXPECT_FALSE(s.verbose);
  EXPECT_FALSE(s.printConfig);
}

TEST_F(ServerConfig, EveryErrorNamesTheFileAndTheLine) {
  struct Case {
    std::string text;
    std::string message;  ///< after "FILE:"
  };
  const std::vector<Case> cases = {
      {"port = 4100\nprot = 4100\n", "2: unknown setting 'prot'"},
      {"# comment\ncool = -300\n", "2: cool: -300 is out of range -273..100"},
      {"cool = cold\n", "1: cool: 'cold' is not a whole number"},
      {"port = 4100 # the default\n", "1: port: '4100 # the default' is not a whole number"},
      {"port = 70000\n", "1: port: 70000 is out of range 0..65535"},
      {"port = 1\n\nport = 2\n", "3: port given twice (first at line 1)"},
      {"quiet = maybe\n", "1: quiet: 'maybe' is not yes or no"},
      {"just words\n", "1: 'just words' is not of the form name = value"},
      {"config = other.conf\n", "1: config is an option of the command line only"},
      {"help = yes\n", "1: help is an option of the command line only"},
      {"bind =\n", "1: bind is empty"},
      {"driver = \"\"\n", "1: driver is empty"},
      {"allow = 10.0.0.0/33\n", "1: allow: "},
      {"detector = 10\n", "1: detector: '10' is not of the form AxB"},
      {"max-image-mib = 8192\n", "1: max-image-mib: 8192 is out of range 1..8191"},
      {"warmup-timeout = soon\n", "1: warmup-timeout: 'soon' is not a number"},
      {"driver = /opt/camera/libdriver.so\ndetector = 10x10\n", "2: detector is for the simulated camera (driver = sim)"},
      {"quiet = yes\nverbose = yes\n", "2: quiet and verbose exclude each other (lines 1 and 2)"},
  };
  const std::string path = dir_.path + "/server.conf";
  for (const auto& c : cases) {
    const std::string message = Error(c.text);
    EXPECT_EQ(message.rfind(path + ":" + c.message, 0), 0u) << c.text << "\n" << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST_F(ServerConfig, AFileThatCannotBeReadIsNamedWithTheReason) {
  const std::string missing = dir_.path + "/missing.conf";
  try {
    ParseServerOptions({"--config", missing});
    FAIL() << "a missing file was read";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read the configuration file " + missing + ": No such file or directory");
  }
  EXPECT_THROW(ParseServerOptions({"--config", ""}), UsageError);
}

TEST_F(ServerConfig, TheCommandLineOverridesTheFile) {
  const std::string file = "port = 4200\nallow = 10.0.0.0/8\nallow = 10.1.0.0/16\ncool = off\nquiet = yes\n";
  const ServerSettings s =
      Parse(file, {"--port", "4300", "--allow", "192.168.1.0/24", "--cool", "-50", "--verbose"});
  EXPECT_EQ(s.port, 4300);
  // --allow replaces the file's whole list.
  EXPECT_EQ(s.allowText, (std::vector<std::string>{"192.168.1.0/24"}));
  EXPECT_TRUE(s.cooling.on);
  EXPECT_EQ(s.cooling.setPoint, -50);
  // --verbose and the file's quiet are one choice: the command line's.
  EXPECT_TRUE(s.verbose);
  EXPECT_FALSE(s.quiet);
  // What the command line leaves alone stays the file's.
  const ServerSettings t = Parse(file, {"--idle-timeout", "10"});
  EXPECT_EQ(t.port, 4200);
  EXPECT_EQ(t.allowText.size(), 2u);
  EXPECT_FALSE(t.cooling.on);
  EXPECT_TRUE(t.quiet);
  // A value of the file that the command line replaces is not checked against it.
  EXPECT_EQ(Parse("driver = /opt/camera/libdriver.so\n", {"--driver", "sim", "--detector", "8x8"}).sim.width, 8);
  // An error on the command line is the command line's, without the file.
  const std::string message = Error(file, {"--port", "x"});
  EXPECT_EQ(message, "--port: 'x' is not a whole number");
}

TEST_F(ServerConfig, AFlagSetToNoInTheFileIsOff) {
  const ServerSettings s = Parse("fast-cooling = no\nno-warmup = 0\nquiet = false\nverbose = off\n");
  EXPECT_FALSE(s.sim.fastCooling);
  EXPECT_TRUE(s.warmup);
  EXPECT_FALSE(s.quiet);
  EXPECT_FALSE(s.verbose);
}

TEST_F(ServerConfig, PrintedSettingsReadBackAsTheSame) {
  // Every option that a file may hold, away from its default, including values that need quotes.
  const std::vector<std::string> args = {
      "--port", "4321", "--bind", "localhost", "--allow", "10.0.0.0/8", "--allow", "fe80::/10", "--cool", "off",
      "--driver", "sim", "--directory", " /opt/cam era ", "--detector", "100x20", "--fast-cooling",
      "--frame-timeout", "7", "--idle-timeout", "8", "--max-image-mib", "9", "--warmup-timeout", "1.25",
      "--no-warmup", "--log-file", "/tmp/x.log", "--verbose", "--print-config"};
  const ServerSettings s = ParseServerOptions(args);
  EXPECT_TRUE(s.printConfig);
  const std::string text = FormatServerConfig(s);
  // One line (or one for each value) for every option of the file, none for the others.
  for (const auto& row : ServerOptionTable()) {
    const bool inFile = row.show != nullptr;
    EXPECT_EQ(text.find(std::string("\n") + row.name + " = ") != std::string::npos ||
                  text.rfind(std::string(row.name) + " = ", 0) == 0,
              inFile)
        << row.name << "\n"
        << text;
  }
  EXPECT_EQ(FormatServerConfig(Parse(text)), text);
  // The defaults too: what is not set is a comment, and reads back as not set.
  const std::string defaults = FormatServerConfig(ParseServerOptions({}));
  EXPECT_NE(defaults.find("# bind =\n"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("port = 4100\n"), std::string::npos) << defaults;
  EXPECT_EQ(FormatServerConfig(Parse(defaults)), defaults);
}

TEST_F(ServerConfig, HelpListsEveryOptionOfTheTableOnce) {
  const std::string usage = ServerUsage();
  for (const auto& row : ServerOptionTable()) {
    const std::string head = std::string("\n  --") + row.name + (row.value ? std::string(" ") + row.value : "");
    const auto at = usage.find(head);
    ASSERT_NE(at, std::string::npos) << row.name;
    EXPECT_EQ(usage.find(head, at + 1), std::string::npos) << row.name;
  }
  for (const std::string line : {"--help", "-h"}) EXPECT_TRUE(ParseServerOptions({line}).help);
}

#ifdef CCDLINK_PACKAGED_CONFIG
TEST_F(ServerConfig, ThePackagesFileAndEachOfItsExamplesAreValid) {
  // The file that the package installs serves the camera's driver, not the simulated camera.
  const std::string path = CCDLINK_PACKAGED_CONFIG;
  const ServerSettings s = ParseServerOptions({"--config", path});
  EXPECT_NE(s.driver, "sim");
  EXPECT_FALSE(s.allow.empty());
  // Each setting commented out as an example is valid once written alone in a file, the
  // simulated camera's own beside the driver = sim that the file shows them with.
  std::ifstream in(path);
  const std::regex example("^# ?([a-z][a-z-]*) = (.*)$");
  std::string line;
  int examples = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, example)) continue;
    ++examples;
    const bool simOnly = m[1] == "detector" || m[1] == "fast-cooling";
    EXPECT_EQ(Error((simOnly ? "driver = sim\n" : "") + m[1].str() + " = " + m[2].str() + "\n"), "") << line;
  }
  EXPECT_GE(examples, 8);
}
#endif

}  // namespace
}  // namespace ccdlink::tools
