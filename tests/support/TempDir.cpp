/*
 * Makes a uniquely named directory for a test and removes it in the destructor. The constructor
 * either sets path to a directory it created itself or throws.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace ccdlink::test {

TempDir::TempDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary directory: " + ec.message());
  // A new name, created here and nowhere else.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / (prefix + "-" + std::to_string(random() % 1'000'000'000));
    // False for a name already taken as well as for an error; both lead to another random name, so
    // an existing directory is not adopted.
    if (fs::create_directory(candidate, ec)) {
      path = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Takes an error code because a destructor should not throw; a failure leads to the second try
  // below.
  fs::remove_all(path, ec);
  if (ec) {
    // Windows removes no read-only file: what a test made read-only is made writable first.
    for (const auto& e : fs::recursive_directory_iterator(path, ec)) {
      std::error_code ignored;
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(path, ec);
  }
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting lets tests compare whole lists. A directory that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ccdlink::test
