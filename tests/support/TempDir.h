#pragma once
// A fresh directory in the system's temporary folder for one test, removed with what it holds
// at the end.

#include <string>
#include <vector>

namespace ccdlink::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "ccdlink-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// Names of the entries, sorted.
  std::vector<std::string> Entries() const;
  std::string path;
};

}  // namespace ccdlink::test
