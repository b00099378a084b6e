// The files of one acquisition: every output checked before anything is written, numbered
// names for a series, existing files kept unless replaced on purpose, and all files or none.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Options.h"
#include "OutputFiles.h"
#include "System.h"
#include "support/SampleFrame.h"
#include "support/TempDir.h"

namespace ccdlink::tools {
namespace {

namespace fs = std::filesystem;

// Names of the formats of this build: one without CFITSIO and libpng writes CSV only, and the
// outputs that stand for FITS and PNG files are CSV files there.
#if CCDLINK_TOOLS_FITS_PNG
const std::string kFits = ".fits", kPng = ".png", kFitsStart = "SIMPLE";
#else
const std::string kFits = "-fits.csv", kPng = "-png.csv", kFitsStart = "100,103,";
#endif

class ToolsOutputFiles : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return tmp.path + "/" + name; }
  void Make(const std::string& name, const std::string& text, unsigned mode = 0644) {
    std::ofstream(At(name)) << text;
    fs::permissions(At(name), static_cast<fs::perms>(mode));
  }
  // The longest file name that may be given here. On Windows the whole path has at most
  // MAX_PATH - 1 characters, which a name in this folder reaches first.
  std::size_t LongestNameHere() const {
#ifdef _WIN32
    return std::min<std::size_t>(255, LongestPath() - 1 - At("").size());
#else
    return 255;
#endif
  }
  std::string Text(const std::string& name) const {
    std::ifstream in(At(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The message of the refusal, or "" when the outputs are accepted.
  std::string Refusal(const std::vector<std::string>& names, bool overwrite = false) {
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back(At(n));
    try {
      OutputFiles files(paths, overwrite);
    } catch (const UsageError& e) {
      return e.what();
    }
    return "";
  }
  WriteReport WriteAll(OutputFiles& files, const Frame* rescue = nullptr) {
    std::vector<std::string> warnings;
    files.Write(frame, cancel, warnings);
    return files.Commit(warnings, rescue);
  }
  test::TempDir tmp{"ccdlink-outputs"};
  Frame frame = test::MakeFrame(16, 4, false);
  Cancellation cancel;
};

TEST_F(ToolsOutputFiles, RefusedBeforeAnythingIsWritten) {
  Make("old" + kFits, "old");
  Make("locked.csv", "locked", 0444);
  ASSERT_TRUE(fs::create_directory(At("folder" + kFits)));
  Make("plain", "a file");
  const std::string longest(LongestNameHere() - kFits.size(), 'x');  // with kFits, as long as a name may be
#ifdef _WIN32
  const std::string tooLong = "the path is longer than the system allows";
#else
  const std::string tooLong = "256 bytes long, more than the 255";
#endif
  struct Case {
    std::vector<std::string> names;
    bool overwrite;
    std::string refusal;  ///< a part of the message; "" for accepted
  };
  const Case cases[] = {
      {{"old" + kFits}, false, "the file exists (--overwrite replaces it"},
      {{"old" + kFits}, true, ""},
      {{"locked.csv"}, true, "read-only"},
      {{"folder" + kFits}, true, "a folder of that name is in the way"},
      {{"plain/x" + kFits}, false, "plain is not a folder"},
      {{"a.jpg"}, false, "must end in .fits, .png or .csv"},
      {{"a" + kFits, "./a" + kFits}, false, "given twice"},
      {{longest + kFits}, false, ""},
      {{longest + "x" + kFits}, false, tooLong},
      {{"new/deeper/x" + kPng}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names[0]);
    const std::string refusal = Refusal(c.names, c.overwrite);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
  }
  // Nothing was written, replaced or left behind: no temporary file, no folder made.
  EXPECT_EQ(tmp.Entries(), (std::vector<std::string>{"folder" + kFits, "locked.csv", "old" + kFits, "plain"}));
  EXPECT_EQ(Text("old" + kFits), "old");
}

TEST_F(ToolsOutputFiles, ALongNameIsWrittenThroughAShortTemporaryName) {
  const std::string name = std::string(LongestNameHere() - kFits.size(), 'y') + kFits;
  OutputFiles files({At(name)}, false);
  WriteAll(files);
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{name});
}

TEST_F(ToolsOutputFiles, NumberedNamesTakeTheFirstFreeNumberForAllOutputs) {
  Make("run-1" + kFits, "1");
  Make("run-2" + kPng, "2");
  OutputFiles files({At("run-{n}" + kFits), At("run-{n}" + kPng), At("fixed.csv")}, false);
  EXPECT_EQ(files.Paths(), (std::vector<std::string>{At("run-3" + kFits), At("run-3" + kPng), At("fixed.csv")}));
  WriteAll(files);
  OutputFiles next({At("run-{n}" + kFits)}, false);
  EXPECT_EQ(next.Paths(), std::vector<std::string>{At("run-2" + kFits)});
}

TEST_F(ToolsOutputFiles, OverwriteReplacesTheFileAndKeepsItsPermissions) {
  Make("keep" + kFits, "old", 0640);
  OutputFiles files({At("keep" + kFits)}, true);
  WriteAll(files);
#ifndef _WIN32  // there a new file takes its permissions from the folder
  EXPECT_EQ(fs::status(At("keep" + kFits)).permissions(), static_cast<fs::perms>(0640));
#endif
  EXPECT_EQ(Text("keep" + kFits).substr(0, kFitsStart.size()), kFitsStart);
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{"keep" + kFits});
}

TEST_F(ToolsOutputFiles, AllFilesOrNone) {
  {
    // Cancelled while writing: none of the files, none of the temporary files, no new folder.
    OutputFiles files({At("sub/a" + kFits), At("sub/a" + kPng), At("sub/a.csv")}, false);
    Cancellation stop;
    stop.Request();
    std::vector<std::string> warnings;
    EXPECT_THROW(files.Write(frame, stop, warnings), Interrupted);
  }
  EXPECT_TRUE(tmp.Entries().empty());
  {
    // Written but never committed (the program ended): the same.
    OutputFiles files({At("b" + kFits), At("b" + kPng)}, false);
    std::vector<std::string> warnings;
    files.Write(frame, Cancellation{}, warnings);
  }
  EXPECT_TRUE(tmp.Entries().empty());
  OutputFiles files({At("sub/c" + kFits), At("sub/c" + kPng), At("sub/c.csv")}, false);
  WriteAll(files);
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_regular_file(At("sub/c" + kFits)));
  EXPECT_TRUE(fs::is_regular_file(At("sub/c" + kPng)));
  EXPECT_TRUE(fs::is_regular_file(At("sub/c.csv")));
}

TEST_F(ToolsOutputFiles, AFileThatAppearsMeanwhileIsKeptAndTheDataGoBeside) {
  OutputFiles files({At("late.csv")}, false);
  Make("late.csv", "someone else's");
  std::vector<std::string> warnings;
  files.Write(frame, cancel, warnings);
  files.Commit(warnings);
  EXPECT_EQ(Text("late.csv"), "someone else's");
  EXPECT_EQ(files.Paths(), std::vector<std::string>{At("late-1.csv")});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("late-1.csv"), std::string::npos) << warnings[0];
}

// An output that cannot be written is named and left out; the others are written all the
// same. When none can be, the data go to a rescue file.
TEST_F(ToolsOutputFiles, WhatCanBeWrittenIsKeptAndTheFailingOutputNamed) {
  {
    OutputFiles files({At("ok" + kFits), At("gone/b" + kFits), At("ok.csv")}, false);
    fs::remove_all(At("gone"));  // its folder goes away (a disk unmounted) after the check
    const WriteReport report = WriteAll(files, &frame);
    EXPECT_EQ(report.written, (std::vector<std::string>{At("ok" + kFits), At("ok.csv")}));
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].rfind(At("gone/b" + kFits) + ": ", 0), 0u) << report.failures[0];
    EXPECT_TRUE(report.rescue.empty()) << "the data are in the other files";
  }
  std::vector<std::string> kept = {"ok" + kFits, "ok.csv"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(tmp.Entries(), kept) << "no temporary file, no folder left";

  // Nothing can be written: the data go to the first folder that takes a file, here the
  // current one.
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path);
  OutputFiles files({At("lost/c" + kFits)}, false);
  fs::remove_all(At("lost"));
  const WriteReport report = WriteAll(files, &frame);
  fs::current_path(before);
  ASSERT_EQ(report.failures.size(), 1u);
  ASSERT_FALSE(report.rescue.empty()) << report.rescueFailure;
  EXPECT_EQ(fs::path(report.rescue).parent_path(), fs::path(tmp.path));
  EXPECT_EQ(fs::path(report.rescue).filename().string().rfind("ccdlink-rescue-", 0), 0u) << report.rescue;
  EXPECT_EQ(Text(fs::path(report.rescue).filename().string()).substr(0, kFitsStart.size()), kFitsStart);
}

// A run that was killed leaves its temporary files; the next one in the folder removes those
// of processes that no longer run, and nothing else.
TEST_F(ToolsOutputFiles, TemporaryFilesOfRunsThatEndedAreRemoved) {
  const std::string dead = ".ccdlink-4194399-3.tmp";  // beyond the largest process number
  const std::string alive = ".ccdlink-" + std::to_string(ProcessId()) + "-99999.tmp";
  for (const std::string& name : {dead, alive, std::string(".ccdlink-notes.tmp"), std::string("other-1-2.tmp")}) {
    Make(name, "");
  }
  OutputFiles files({At("new.csv")}, false);
  WriteAll(files);
  EXPECT_EQ(tmp.Entries(), (std::vector<std::string>{alive, ".ccdlink-notes.tmp", "new.csv", "other-1-2.tmp"}));
}

// With a series, "{n}" gives a file per frame, numbered on from the first number free for all
// of them; a name without it takes the whole series.
TEST_F(ToolsOutputFiles, ASeriesHasAFilePerFrameWhereTheNameIsNumbered) {
  Make("f-2.csv", "taken");
  Frame series = test::MakeFrame(4, 2, true);
  series.height = 1;
  series.frames = 2;
  OutputFiles files({At("f-{n}.csv"), At("all.csv")}, false, SeriesPlan{2, true});
  EXPECT_EQ(files.Paths(), (std::vector<std::string>{At("f-3.csv"), At("f-4.csv"), At("all.csv")}));
  EXPECT_FALSE(files.Streams()) << "a CSV of the whole series needs all of it";
  std::vector<std::string> warnings;
  files.Begin(series, warnings);
  EXPECT_TRUE(files.Take(series, 0, cancel, warnings));
  EXPECT_TRUE(files.Take(series, 1, cancel, warnings));
  files.Finish(series, cancel, warnings);
  EXPECT_EQ(files.Commit(warnings).failures, std::vector<std::string>{});
  EXPECT_EQ(Text("f-3.csv"), "pixel,value\n1,100\n2,103\n3,106\n4,109\n");
  EXPECT_EQ(Text("all.csv").substr(0, 26), "pixel,frame1,frame2\n1,100,");
}

#if CCDLINK_TOOLS_FITS_PNG
TEST_F(ToolsOutputFiles, APngOfASeriesOfImagesIsRefusedBeforeTheExposure) {
  std::vector<std::string> paths = {At("cube.png")};
  try {
    OutputFiles files(paths, false, SeriesPlan{5, false});
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("put {n} in the name"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(OutputFiles({At("frame-{n}.png"), At("waterfall.png")}, false, SeriesPlan{5, true}));
  EXPECT_TRUE(OutputFiles({At("cube.fits"), At("f-{n}.png")}, false, SeriesPlan{5, false}).Streams());
  EXPECT_TRUE(tmp.Entries().empty());
}
#endif

#if !CCDLINK_TOOLS_FITS_PNG
TEST_F(ToolsOutputFiles, ABuildWithoutFitsAndPngRefusesThemInOneLineBeforeAnythingIsWritten) {
  for (const char* name : {"a.fits", "a.png"}) {
    SCOPED_TRACE(name);
    const std::string refusal = Refusal({"sub/a.csv", name});
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("this build of ccdlink writes no"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("write .csv instead"), std::string::npos) << refusal;
  }
  EXPECT_TRUE(tmp.Entries().empty()) << "no folder, no temporary file";
}
#endif

}  // namespace
}  // namespace ccdlink::tools
