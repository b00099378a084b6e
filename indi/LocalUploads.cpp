/*
 * Turns the folder and file prefix a client asks for into a new file below one root folder.
 * CheckedUploadFolder and CheckUploadPrefix judge the request and throw UploadRefused; SaveUpload
 * takes its folder and prefix as given, so those checks belong before it. Saving goes through a
 * temporary file in the target folder, which is written, synced and then renamed to the name
 * NextUploadName finds. No count is kept in memory: the next number is read from the folder's file
 * names each time.
 */
#include "LocalUploads.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "System.h"

namespace ccdlink::indi {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNumberMark = "XXX";

// Bytes are taken as unsigned, so those of UTF-8 letters (0x80 and up) pass instead of counting as
// negative and below 0x20.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// True when path is root or lies below it; both absolute and normal.
bool Within(const fs::path& path, const fs::path& root) {
  // Compares whole path components, not characters: /home/ann2 is not within /home/ann, though its
  // text starts the same.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// At least three digits, more when needed: 7 gives 007, 1000 gives 1000.
std::string NumberText(long n) {
  char text[24];
  std::snprintf(text, sizeof text, "%03ld", n);
  return text;
}

// The highest number that a file named before + digits + after in the folder carries; 0 for
// none (or no such folder yet).
long HighestNumber(const std::string& folder, const std::string& before, const std::string& after) {
  long highest = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // At least one character must remain for the number; this also keeps before and after from
    // overlapping in a short name.
    if (name.size() <= before.size() + after.size()) continue;
    if (name.compare(0, before.size(), before) != 0) continue;
    if (name.compare(name.size() - after.size(), after.size(), after) != 0) continue;
    const std::string digits = name.substr(before.size(), name.size() - before.size() - after.size());
    // Nine digits at most, so that std::stol cannot overflow even a 32-bit long; names with longer
    // numbers are passed over.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    highest = std::max(highest, std::stol(digits));
  }
  return highest;
}

// Creates an empty file and returns its path, which reserves the name until WriteWhole fills it.
// The process id keeps processes apart, the counter the calls within one; a name that exists
// already moves on to the next count.
std::string Temporary(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    const std::string temp = (fs::path(folder) / (".ccdlink-indi-" + std::to_string(tools::ProcessId()) + "-" +
                                                  std::to_string(counter++) + ".tmp"))
                                 .string();
    if (std::FILE* file = tools::CreateNewFile(temp, 0666)) {
      std::fclose(file);
      return temp;
    }
    if (errno != EEXIST || attempt > 100) {
      throw std::runtime_error("cannot write in " + folder + ": " + std::strerror(errno));
    }
  }
}

void WriteWhole(const std::string& path, std::span<const char> bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() || std::fflush(out.get()) != 0) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  // Closed by hand because buffered data can still fail to be written here, which the unique_ptr's
  // own close would hide; release() prevents a second close.
  if (std::fclose(out.release()) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  if (tools::SyncFile(path) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string UploadRoot() {
  const char* chosen = std::getenv(kUploadRootVariable);
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset; with neither set, the working directory is the root.
  const std::string root = chosen && *chosen ? chosen : home && *home ? home : ".";
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(root), error);
  return error ? fs::absolute(root).lexically_normal().string() : resolved.string();
}

std::string CheckedUploadFolder(const std::string& requested, const std::string& root) {
  const std::string where = " is not within " + root + ", the folder this driver saves images in (" +
                            kUploadRootVariable + " on the driver's computer chooses it)";
  if (HasControlCharacter(requested)) throw UploadRefused("the folder's name has a control character");
  const fs::path asked(requested);
  // Looked for before lexically_normal, which would fold a/../b into b and hide the "..".
  for (const auto& part : asked) {
    if (part == "..") throw UploadRefused(requested + where + ": \"..\" is not taken");
  }
  // With root /home/ann, night1/ becomes /home/ann/night1/ and then loses its trailing separator;
  // an empty request gives the root itself.
  fs::path path = (asked.is_absolute() ? asked : fs::path(root) / asked).lexically_normal();
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();  // "a/b/"
  if (!Within(path, root)) throw UploadRefused(requested + where);
  // The part that exists, with its symbolic links followed, must stay within too.
  std::error_code error;
  // Resolves the leading part that exists and appends the rest, so a folder still to be made
  // passes too.
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error) throw UploadRefused(requested + ": " + error.message());
  if (!Within(resolved, root)) throw UploadRefused(requested + " leads to " + resolved.string() + ", which" + where);
  return resolved.string();
}

void CheckUploadPrefix(const std::string& prefix) {
  if (prefix.empty()) throw UploadRefused("the file prefix is empty");
  if (prefix.find('/') != std::string::npos) throw UploadRefused("the file prefix " + prefix + " names a folder");
  if (prefix == "." || prefix == "..") throw UploadRefused("the file prefix " + prefix + " is not a name");
  if (HasControlCharacter(prefix)) throw UploadRefused("the file prefix has a control character");
  // Counts the prefix alone, before a number, suffix or extension is added.
  if (prefix.size() > 200) throw UploadRefused("the file prefix is longer than 200 bytes");
}

std::string NextUploadName(const std::string& folder, const std::string& prefix, const std::string& extension) {
  const auto mark = prefix.find(kNumberMark);
  // For M31_XXX and .fits, with M31_007.fits the highest in the folder, before is M31_, after is
  // .fits and the result M31_008.fits.
  if (mark == std::string::npos) return prefix + extension;
  const std::string before = prefix.substr(0, mark);
  const std::string after = prefix.substr(mark + std::strlen(kNumberMark)) + extension;
  return before + NumberText(HighestNumber(folder, before, after) + 1) + after;
}

std::string SaveUpload(const std::string& folder, const std::string& prefix, const std::string& extension,
                       std::span<const char> bytes) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot make the folder " + folder + ": " + error.message());
  // In the target folder itself, since a rename works only within one file system.
  const std::string temp = Temporary(folder);
  try {
    WriteWhole(temp, bytes);
    const bool numbered = prefix.find(kNumberMark) != std::string::npos;
    const std::string first = NextUploadName(folder, prefix, extension);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      // Another writer took the name meanwhile: the next number, or a suffix.
      std::string name = first;
      if (attempt > 0) {
        // A numbered name is found by reading the folder again, so it passes the file that just
        // took the number; without the mark, m31.fits is followed by m31-1.fits.
        name = numbered ? NextUploadName(folder, prefix, extension)
                        : prefix + "-" + std::to_string(attempt) + extension;
      }
      const std::string path = (fs::path(folder) / name).string();
      if (tools::RenameNoReplace(temp, path) == 0) {
        tools::SyncFolder(folder);
        return path;
      }
      // Only a taken name is worth another try; other errors end the save, and the handler below
      // removes the temporary file.
      if (errno != EEXIST) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    throw std::runtime_error("cannot write in " + folder + ": no free name for " + prefix + extension);
  } catch (...) {
    tools::RemoveFile(temp);
    throw;
  }
}

}  // namespace ccdlink::indi
