// Atomic writing: a file appears whole or not at all, and no temporary file is left.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AtomicFile.h"
#include "support/TempDir.h"

namespace ccdlink::tools {
namespace {

class ToolsWriters : public ::testing::Test {
 protected:
  std::vector<std::string> Entries() const { return tmp.Entries(); }
  test::TempDir tmp{"ccdlink-writers"};
  std::string dir = tmp.path;
};

TEST_F(ToolsWriters, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  const std::string path = dir + "/out.csv";
  WriteFileAtomically(path, {'o', 'l', 'd'});
  WriteFileAtomically(path, {'n', 'e', 'w', '!'});
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "new!");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.csv"});
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IRGRP, 0u) << "not only for its owner";
}

TEST_F(ToolsWriters, AtomicWriteFailureLeavesNothing) {
  EXPECT_THROW(WriteFileAtomically(dir + "/missing/out.fits", {1, 2, 3}), std::runtime_error);
  // A directory in the way of the rename: the temporary file must go again.
  ASSERT_EQ(mkdir((dir + "/taken").c_str(), 0755), 0);
  EXPECT_THROW(WriteFileAtomically(dir + "/taken", {1, 2, 3}), std::runtime_error);
  EXPECT_EQ(Entries(), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace ccdlink::tools
