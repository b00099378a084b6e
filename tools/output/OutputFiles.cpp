#include "OutputFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "Options.h"
#include "System.h"

namespace ccdlink::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNumber = "{n}";

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

bool Exists(const std::string& path) { return StatusOf(path).exists; }

std::string Folder(const std::string& path) {
  const auto parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string ExistingAncestor(std::string folder) {
  while (!Exists(folder) && folder != Folder(folder)) folder = Folder(folder);
  return folder;
}

// The paths with "{n}" replaced by the number of a series: the first for which none of the
// numbered outputs exists.
std::vector<std::string> NumberedPaths(const std::vector<std::string>& requested) {
  std::vector<std::string> paths = requested;
  bool numbered = false;
  for (const auto& p : requested) numbered = numbered || p.find(kNumber) != std::string::npos;
  if (!numbered) return paths;
  for (long n = 1;; ++n) {
    if (n > 1000000) throw UsageError("--out: no free number for {n} up to 1000000");
    bool free = true;
    for (std::size_t i = 0; i < requested.size() && free; ++i) {
      if (requested[i].find(kNumber) == std::string::npos) continue;
      paths[i] = Replace(requested[i], kNumber, std::to_string(n));
      free = !Exists(paths[i]);
    }
    if (free) return paths;
  }
}

// The format by the extension, when this build writes it.
FileFormat CheckedFormat(const std::string& path, const std::string& what) {
  const auto format = FormatOf(path);
  if (!format) throw UsageError(what + ": the name must end in .fits, .png or .csv");
  if (const char* missing = Unwritable(*format)) throw UsageError(what + ": " + missing);
  return *format;
}

// The path and its file name within what the system and the file system allow.
void CheckName(const std::string& path, const std::string& what) {
  if (path.size() >= LongestPath()) throw UsageError(what + ": the path is longer than the system allows");
  const std::string name = fs::path(path).filename().string();
  const long nameMax = LongestName(ExistingAncestor(Folder(path)));
  if (name.empty() || static_cast<long>(name.size()) > nameMax) {
    throw UsageError(what + ": the file name is " + std::to_string(name.size()) + " bytes long, more than the " +
                     std::to_string(nameMax) + " the file system allows");
  }
}

// A short temporary name beside the output, so that it fits wherever the output's name fits,
// reserved as an empty file.
std::string ReserveTemporary(const std::string& folder, const std::string& what) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    std::string temp =
        (fs::path(folder) / (".ccdlink-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + ".tmp"))
            .string();
    if (std::FILE* reserved = CreateNewFile(temp, 0600)) {
      std::fclose(reserved);
      return temp;
    }
    if (errno != EEXIST || attempt > 100)
      throw UsageError(what + ": cannot write in " + folder + ": " + std::strerror(errno));
  }
}

}  // namespace

OutputFiles::OutputFiles(const std::vector<std::string>& requested, bool overwrite) {
  try {
    Prepare(requested, overwrite);
  } catch (...) {
    Discard();
    throw;
  }
}

void OutputFiles::Prepare(const std::vector<std::string>& requested, bool overwrite) {
  std::set<std::string> seen;
  for (const auto& path : NumberedPaths(requested)) {
    const std::string what = "--out " + path;
    const FileFormat format = CheckedFormat(path, what);
    if (!seen.insert(fs::absolute(path).lexically_normal().string()).second) throw UsageError(what + ": given twice");
    CheckName(path, what);
    const std::string folder = Folder(path);
    MakeFolders(folder, what);
    Output out{path, format, {}, false, std::nullopt, false};
    CheckExisting(out, overwrite, what);
    out.temp = ReserveTemporary(folder, what);
    outputs_.push_back(std::move(out));
  }
}

// The folder: made when missing (with its parents), refused when a file is in its way.
void OutputFiles::MakeFolders(const std::string& folder, const std::string& what) {
  fs::path made;
  for (const auto& part : fs::path(folder)) {
    made /= part;
    const PathStatus status = StatusOf(made.string());
    if (status.resolves) {
      if (!status.folder) throw UsageError(what + ": " + made.string() + " is not a folder");
      continue;
    }
    if (MakeFolder(made.string()) != 0) {
      throw UsageError(what + ": cannot make the folder " + made.string() + ": " + std::strerror(errno));
    }
    madeFolders_.push_back(made.string());
  }
}

// What is at the output's path already: replaced only with overwrite, and only a file that may
// be written, whose permissions the new one keeps.
void OutputFiles::CheckExisting(Output& out, bool overwrite, const std::string& what) {
  const PathStatus status = StatusOf(out.path);
  if (!status.exists) return;
  if (status.resolves && status.folder) throw UsageError(what + ": a folder of that name is in the way");
  if (!status.regular && !status.link) throw UsageError(what + ": not a regular file");
  if (!overwrite) {
    throw UsageError(what + ": the file exists (--overwrite replaces it; {n} in the name numbers a series)");
  }
  // Made read-only on purpose, or not ours to write: kept either way.
  if (!status.writable) throw UsageError(what + ": the file is read-only");
  out.replace = true;
  out.mode = status.mode;
}

OutputFiles::~OutputFiles() { Discard(); }

void OutputFiles::Discard() noexcept {
  for (const auto& o : outputs_) {
    if (!o.committed) RemoveFile(o.temp);
  }
  // Folders made here go again if nothing was left in them.
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) RemoveEmptyFolder(*it);
}

std::vector<std::string> OutputFiles::Paths() const {
  std::vector<std::string> paths;
  for (const auto& o : outputs_) paths.push_back(o.path);
  return paths;
}

void OutputFiles::Write(const Frame& frame, const Cancellation& cancel, std::vector<std::string>& warnings) {
  for (auto& o : outputs_) {
    if (cancel.Requested()) throw Interrupted();
    try {
      // The reservation gives way to the writer, which creates the file afresh (and refuses
      // to if anything else has taken the name meanwhile).
      RemoveFile(o.temp);
      std::vector<std::string> notes;
      WriteFrame(frame, o.format, o.temp, cancel, notes);
      for (const auto& n : notes) warnings.push_back(o.path + ": " + n);
      if (o.mode && SetPermissions(o.temp, *o.mode) != 0) throw std::runtime_error(std::strerror(errno));
      if (SyncFile(o.temp) != 0) throw std::runtime_error(std::strerror(errno));
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      throw std::runtime_error("cannot write " + o.path + ": " + e.what());
    }
  }
}

void OutputFiles::Commit(std::vector<std::string>& warnings) {
  std::set<std::string> folders;
  for (auto& o : outputs_) {
    if (o.replace) {
      if (RenameReplacing(o.temp, o.path) != 0) {
        throw std::runtime_error("cannot write " + o.path + ": " + std::strerror(errno));
      }
    } else if (RenameNoReplace(o.temp, o.path) != 0) {
      if (errno != EEXIST) throw std::runtime_error("cannot write " + o.path + ": " + std::strerror(errno));
      // Someone made the file while the camera exposed: keep both under another name.
      const auto dot = o.path.find_last_of('.');
      std::string other;
      for (int n = 1;; ++n) {
        other = o.path.substr(0, dot) + "-" + std::to_string(n) + o.path.substr(dot);
        if (RenameNoReplace(o.temp, other) == 0) break;
        if (errno != EEXIST || n > 1000)
          throw std::runtime_error("cannot write " + o.path + ": " + std::strerror(errno));
      }
      warnings.push_back(o.path + " appeared during the acquisition and is kept; the data are in " + other);
      o.path = other;
    }
    o.committed = true;
    folders.insert(Folder(o.path));
  }
  // The renames themselves reach the disk with their folders.
  for (const auto& f : folders) SyncFolder(f);
}

}  // namespace ccdlink::tools
