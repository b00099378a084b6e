// The files of one acquisition: every output checked before anything is written, numbered
// names for a series, existing files kept unless replaced on purpose, and all files or none.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Options.h"
#include "OutputFiles.h"
#include "support/SampleFrame.h"
#include "support/TempDir.h"

namespace ccdlink::tools {
namespace {

class ToolsOutputFiles : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return tmp.path + "/" + name; }
  void Make(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::ofstream(At(name)) << text;
    ::chmod(At(name).c_str(), mode);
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
  void WriteAll(OutputFiles& files) {
    std::vector<std::string> warnings;
    files.Write(frame, cancel, warnings);
    files.Commit(warnings);
  }
  test::TempDir tmp{"ccdlink-outputs"};
  Frame frame = test::MakeFrame(16, 4, false);
  Cancellation cancel;
};

TEST_F(ToolsOutputFiles, RefusedBeforeAnythingIsWritten) {
  Make("old.fits", "old");
  Make("locked.csv", "locked", 0444);
  ASSERT_EQ(::mkdir(At("folder.fits").c_str(), 0755), 0);
  Make("plain", "a file");
  const std::string longest(255 - 5, 'x');  // with ".fits", as long as a name may be
  struct Case {
    std::vector<std::string> names;
    bool overwrite;
    std::string refusal;  ///< a part of the message; "" for accepted
  };
  const Case cases[] = {
      {{"old.fits"}, false, "the file exists (--overwrite replaces it"},
      {{"old.fits"}, true, ""},
      {{"locked.csv"}, true, "read-only"},
      {{"folder.fits"}, true, "a folder of that name is in the way"},
      {{"plain/x.fits"}, false, "plain is not a folder"},
      {{"a.jpg"}, false, "must end in .fits, .png or .csv"},
      {{"a.fits", "./a.fits"}, false, "given twice"},
      {{longest + ".fits"}, false, ""},
      {{longest + "x.fits"}, false, "256 bytes long, more than the 255"},
      {{"new/deeper/x.png"}, false, ""},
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
  EXPECT_EQ(tmp.Entries(), (std::vector<std::string>{"folder.fits", "locked.csv", "old.fits", "plain"}));
  EXPECT_EQ(Text("old.fits"), "old");
}

TEST_F(ToolsOutputFiles, ALongNameIsWrittenThroughAShortTemporaryName) {
  const std::string name = std::string(250, 'y') + ".fits";
  OutputFiles files({At(name)}, false);
  WriteAll(files);
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{name});
}

TEST_F(ToolsOutputFiles, NumberedNamesTakeTheFirstFreeNumberForAllOutputs) {
  Make("run-1.fits", "1");
  Make("run-2.png", "2");
  OutputFiles files({At("run-{n}.fits"), At("run-{n}.png"), At("fixed.csv")}, false);
  EXPECT_EQ(files.Paths(), (std::vector<std::string>{At("run-3.fits"), At("run-3.png"), At("fixed.csv")}));
  WriteAll(files);
  OutputFiles next({At("run-{n}.fits")}, false);
  EXPECT_EQ(next.Paths(), std::vector<std::string>{At("run-2.fits")});
}

TEST_F(ToolsOutputFiles, OverwriteReplacesTheFileAndKeepsItsPermissions) {
  Make("keep.fits", "old", 0640);
  OutputFiles files({At("keep.fits")}, true);
  WriteAll(files);
  struct stat st {};
  ASSERT_EQ(::stat(At("keep.fits").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Text("keep.fits").substr(0, 6), "SIMPLE");
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{"keep.fits"});
}

TEST_F(ToolsOutputFiles, AllFilesOrNone) {
  {
    // Cancelled while writing: none of the files, none of the temporary files, no new folder.
    OutputFiles files({At("sub/a.fits"), At("sub/a.png"), At("sub/a.csv")}, false);
    Cancellation stop;
    stop.Request();
    std::vector<std::string> warnings;
    EXPECT_THROW(files.Write(frame, stop, warnings), Interrupted);
  }
  EXPECT_TRUE(tmp.Entries().empty());
  {
    // Written but never committed (the program ended): the same.
    OutputFiles files({At("b.fits"), At("b.png")}, false);
    std::vector<std::string> warnings;
    files.Write(frame, Cancellation{}, warnings);
  }
  EXPECT_TRUE(tmp.Entries().empty());
  OutputFiles files({At("sub/c.fits"), At("sub/c.png"), At("sub/c.csv")}, false);
  WriteAll(files);
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{"sub"});
  EXPECT_EQ(::access(At("sub/c.fits").c_str(), R_OK), 0);
  EXPECT_EQ(::access(At("sub/c.png").c_str(), R_OK), 0);
  EXPECT_EQ(::access(At("sub/c.csv").c_str(), R_OK), 0);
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

}  // namespace
}  // namespace ccdlink::tools
