/*
 * Carries the outputs of an acquisition from requested names to finished files. The constructor
 * settles numbers, checks names and reserves temporary files; Begin opens the FITS writers, Take
 * hands over one frame at a time, Finish writes what needs the whole series, and Commit renames
 * the results. The steps must run in that order, since Commit renames whatever stands under a
 * temporary name. All share one list of outputs, in which a write error marks its own output as
 * failed while the rest go on; cancellation is thrown to the caller. Discard removes what was not
 * committed.
 */
#include "OutputFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "Options.h"
#include "System.h"
#include "Timestamp.h"
#if CCDLINK_TOOLS_FITS_PNG
#include "FitsWriter.h"
#endif

namespace ccdlink::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNumber = "{n}";

// The search goes on behind the inserted text, so a replacement that holds the pattern is not
// replaced again. The pattern must not be empty, or the loop would not end.
std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

bool Exists(const std::string& path) { return StatusOf(path).exists; }

// A bare name such as "a.fits" gives ".", so the result can always be opened or joined as a
// folder.
std::string Folder(const std::string& path) {
  const auto parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Climbs until something exists or the parent is the folder itself ("." or "/"), which ends the
// loop. With neither "new" nor "new/deep" there, "new/deep" gives ".".
std::string ExistingAncestor(std::string folder) {
  while (!Exists(folder) && folder != Folder(folder)) folder = Folder(folder);
  return folder;
}

// The number of a series: the first n for which none of the numbered outputs exists, for
// each of the frames n to n + frames - 1 where an output has a file per frame.
long FirstFreeNumber(const std::vector<std::string>& requested, int32_t frames) {
  bool numbered = false;
  for (const auto& p : requested) numbered = numbered || p.find(kNumber) != std::string::npos;
  // Without a placeholder the number is never put into a name, so 0 serves as well as another.
  if (!numbered) return 0;
  const long limit = 1000000;
  for (long n = 1;; ++n) {
    // The last frame's number counts against the limit too: with 10 frames, 999991 is the last
    // start tried.
    if (n + frames - 1 > limit) throw UsageError("--out: no free number for {n} up to " + std::to_string(limit));
    bool free = true;
    for (std::size_t i = 0; i < requested.size() && free; ++i) {
      if (requested[i].find(kNumber) == std::string::npos) continue;
      // One taken number rules out the whole run of frames. With 3 frames and only number 2 taken,
      // starts 1 and 2 fail and 3 is returned, for files 3, 4 and 5.
      for (long k = 0; k < frames && free; ++k) free = !Exists(Replace(requested[i], kNumber, std::to_string(n + k)));
    }
    if (free) return n;
  }
}

// Temporary files of ours ".ccdlink-PID-N.tmp" whose process no longer runs: a run that was
// killed leaves them, and nothing else would ever remove them.
void RemoveStaleTemporaries(const std::string& folder) {
  std::error_code ec;
  // An error, such as a folder that cannot be read, just ends the sweep: tidying up must not stop
  // an acquisition.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string prefix = ".ccdlink-";
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 6 || name.substr(name.size() - 4) != ".tmp") {
      continue;
    }
    // What is left is "PID-N": ".ccdlink-412-0.tmp" gives "412-0", with the dash at 3.
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const auto dash = middle.find('-');
    // Exactly one dash with digits on both sides is accepted, so "-3", "412-" and "4-1-2" are
    // passed over and files named otherwise stay.
    if (dash == 0 || dash == std::string::npos || dash > 10 || dash + 1 == middle.size() ||
        middle.find_first_not_of("0123456789-") != std::string::npos ||
        middle.find('-', dash + 1) != std::string::npos) {
      continue;
    }
    const unsigned long pid = std::stoul(middle.substr(0, dash));
    // Files with our own process number are kept, because another OutputFiles in this process may
    // still be using them.
    if (pid == ProcessId() || ProcessRunning(pid)) continue;
    std::error_code ignore;
    // The entry itself is looked at, not what a link points to, so links and folders of such a
    // name stay.
    if (fs::is_regular_file(fs::symlink_status(it->path(), ignore))) RemoveFile(it->path().string());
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
  // The output's folder may not be made yet, so the limit is asked of the nearest folder above it
  // that exists.
  const long nameMax = LongestName(ExistingAncestor(Folder(path)));
  if (name.empty() || static_cast<long>(name.size()) > nameMax) {
    throw UsageError(what + ": the file name is " + std::to_string(name.size()) + " bytes long, more than the " +
                     std::to_string(nameMax) + " the file system allows");
  }
}

// A short temporary name beside the output, so that it fits wherever the output's name fits,
// reserved as an empty file.
std::string ReserveTemporary(const std::string& folder, const std::string& what) {
  // Shared by all objects of the process and atomic, so two of them never try the same name, even
  // from different threads.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    std::string temp =
        (fs::path(folder) / (".ccdlink-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + ".tmp"))
            .string();
    if (std::FILE* reserved = CreateNewFile(temp, 0600)) {
      std::fclose(reserved);
      return temp;
    }
    // A name already taken leads to the next number; any other error, or too many taken names in a
    // row, is reported as a folder that cannot be written in.
    if (errno != EEXIST || attempt > 100)
      throw UsageError(what + ": cannot write in " + folder + ": " + std::strerror(errno));
  }
}

}  // namespace

OutputFiles::OutputFiles(const std::vector<std::string>& requested, bool overwrite, SeriesPlan plan) : plan_(plan) {
  plan_.frames = std::max(1, plan_.frames);
  try {
    Prepare(requested, overwrite);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the files and folders
    // made so far are removed here.
    Discard();
    throw;
  }
}

void OutputFiles::Prepare(const std::vector<std::string>& requested, bool overwrite) {
  std::set<std::string> seen, folders;
  // One number serves all outputs, so the files of an acquisition carry the same one.
  const long first = FirstFreeNumber(requested, plan_.frames);
  for (const auto& pattern : requested) {
    Output out;
    // For a single frame "{n}" only numbers the file. With 3 frames and first number 4,
    // "a{n}.fits" becomes the parts a4.fits, a5.fits and a6.fits.
    out.perFrame = plan_.frames > 1 && pattern.find(kNumber) != std::string::npos;
    const int32_t files = out.perFrame ? plan_.frames : 1;
    for (int32_t k = 0; k < files; ++k) {
      out.parts.push_back({Replace(pattern, kNumber, std::to_string(first + k)), {}, false});
    }
    const std::string what = "--out " + out.parts.front().path;
    out.format = CheckedFormat(out.parts.front().path, what);
    if (out.format == FileFormat::Png && plan_.frames > 1 && !out.perFrame && !plan_.spectra) {
      throw UsageError(what + ": " + kPngSeriesRefusal);
    }
    for (Part& part : out.parts) {
      const std::string partWhat = "--out " + part.path;
      // Paths are compared absolute and normalised, so "a.fits" and "./a.fits" count as the same
      // file. This is done on the text alone; links are not followed.
      if (!seen.insert(fs::absolute(part.path).lexically_normal().string()).second) {
        throw UsageError(partWhat + ": given twice");
      }
      CheckName(part.path, partWhat);
      CheckExisting(part.path, out, overwrite, partWhat);
    }
    const std::string folder = Folder(out.parts.front().path);
    // The disk is first changed here, after every check of this output has passed.
    MakeFolders(folder, what);
    if (folders.insert(folder).second) RemoveStaleTemporaries(folder);
    // One reservation proves the folder takes files; those of later frames come with them.
    out.parts.front().temp = ReserveTemporary(folder, what);
    outputs_.push_back(std::move(out));
  }
}

// The folder: made when missing (with its parents), refused when a file is in its way.
void OutputFiles::MakeFolders(const std::string& folder, const std::string& what) {
  fs::path made;
  // Goes down one level at a time: for "a/b/c" it looks at "a", "a/b" and "a/b/c". Each folder
  // made is noted at once, so that a failure further down still lets Discard remove those above.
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
void OutputFiles::CheckExisting(const std::string& path, Output& out, bool overwrite, const std::string& what) {
  const PathStatus status = StatusOf(path);
  if (!status.exists) return;
  if (status.resolves && status.folder) throw UsageError(what + ": a folder of that name is in the way");
  if (!status.regular && !status.link) throw UsageError(what + ": not a regular file");
  if (!overwrite) {
    throw UsageError(what + ": the file exists (--overwrite replaces it; {n} in the name numbers a series)");
  }
  // Made read-only on purpose, or not ours to write: kept either way.
  if (!status.writable) throw UsageError(what + ": the file is read-only");
  // Lets Rename replace the file later, while Seal gives the new one the old permissions.
  out.replace = true;
  out.mode = status.mode;
}

OutputFiles::~OutputFiles() { Discard(); }

void OutputFiles::Discard() noexcept {
  for (auto& o : outputs_) {
    // The writer is dropped before its file is removed, so that it does not still hold the file.
    o.stream.reset();
    for (const auto& p : o.parts) {
      if (!p.committed && !p.temp.empty()) RemoveFile(p.temp);
    }
  }
  // Folders made here go again if nothing was left in them.
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) RemoveEmptyFolder(*it);
}

// After Commit this shows the names really used, since Rename changes the path when it has to step
// aside.
std::vector<std::string> OutputFiles::Paths() const {
  std::vector<std::string> paths;
  for (const auto& o : outputs_) {
    for (const auto& p : o.parts) paths.push_back(p.path);
  }
  return paths;
}

bool OutputFiles::Streams(const Output& out) const {
  return out.perFrame || (out.format == FileFormat::Fits && Unwritable(FileFormat::Fits) == nullptr);
}

bool OutputFiles::Streams() const {
  // all_of is true for an empty list, which would promise that frames are taken when nothing takes
  // them.
  if (outputs_.empty()) return false;
  return std::all_of(outputs_.begin(), outputs_.end(), [&](const Output& o) { return Streams(o); });
}

void OutputFiles::Fail(Output& out, const std::string& why) noexcept {
  out.stream.reset();
  // The first reason is kept; later errors of the same output are mostly its consequences.
  if (out.failure.empty()) out.failure = why;
  for (auto& p : out.parts) {
    if (!p.committed && !p.temp.empty()) RemoveFile(p.temp);
    // An empty name marks the part as having no data, so that Commit does not rename it.
    p.temp.clear();
  }
}

// A part's file made afresh under its temporary name, flushed to disk with the permissions it
// is to have.
void OutputFiles::WritePart(Output& out, Part& part, const Frame& frame, const Cancellation& cancel,
                            std::vector<std::string>& warnings) {
  // The reservation gives way to the writer, which creates the file afresh (and refuses to if
  // anything else has taken the name meanwhile).
  if (part.temp.empty()) {
    // Parts of later frames get their reservation only when their frame arrives.
    part.temp = ReserveTemporary(Folder(part.path), "--out " + part.path);
  }
  RemoveFile(part.temp);
  std::vector<std::string> notes;
  WriteFrame(frame, out.format, part.temp, cancel, notes);
  // Notes name the final path, as the temporary one means nothing to the user.
  for (const auto& n : notes) warnings.push_back(part.path + ": " + n);
  Seal(out, part);
}

// The file must be complete and its writer closed. Permissions are set before the sync, so that
// the sync comes after the last change.
void OutputFiles::Seal(const Output& out, const Part& part) {
  if (out.mode && SetPermissions(part.temp, *out.mode) != 0) throw std::runtime_error(std::strerror(errno));
  if (SyncFile(part.temp) != 0) throw std::runtime_error(std::strerror(errno));
}

void OutputFiles::Begin(const Frame& shape, std::vector<std::string>& warnings) {
#if CCDLINK_TOOLS_FITS_PNG
  for (auto& o : outputs_) {
    if (o.perFrame || o.format != FileFormat::Fits || !o.failure.empty()) continue;
    Part& part = o.parts.front();
    try {
      RemoveFile(part.temp);
      std::vector<std::string> notes;
      o.stream = std::make_shared<FitsSeriesWriter>(shape, part.temp, notes);
      for (const auto& n : notes) warnings.push_back(part.path + ": " + n);
    } catch (const std::exception& e) {
      // Only this output is lost; Take and Finish skip it from here on.
      Fail(o, e.what());
    }
  }
#else
  (void)shape;
  (void)warnings;
#endif
}

// Needs Begin first and k within the series. A true result speaks for at least one output, so
// memory may go only if Streams() holds as well.
bool OutputFiles::Take(const Frame& series, int32_t k, const Cancellation& cancel, std::vector<std::string>& warnings) {
  bool taken = false;
  for (auto& o : outputs_) {
    if (!o.failure.empty() || !Streams(o)) continue;
    try {
      if (o.perFrame) {
        WritePart(o, o.parts[static_cast<std::size_t>(k)], FrameOfSeries(series, k), cancel, warnings);
#if CCDLINK_TOOLS_FITS_PNG
      } else if (o.stream) {
        const std::size_t n = series.FrameValues();
        // Frames lie one after another: with 1024 values each, frame 2 covers values 2048 to 3071.
        // The index is widened before multiplying, so long series do not overflow 32 bits.
        static_cast<FitsSeriesWriter*>(o.stream.get())
            ->Add(std::span<const int32_t>(series.values.data() + static_cast<std::size_t>(k) * n, n), cancel);
#endif
      } else {
        // A FITS output without an open writer is left to Finish, which writes it whole.
        continue;
      }
      taken = true;
    } catch (const Interrupted&) {
      // Cancellation ends the whole run, so it must not be recorded as this output's failure.
      throw;
    } catch (const std::exception& e) {
      Fail(o, e.what());
    }
  }
  return taken;
}

void OutputFiles::Finish(const Frame& series, const Cancellation& cancel, std::vector<std::string>& warnings) {
  for (auto& o : outputs_) {
    if (cancel.Requested()) throw Interrupted();
    if (!o.failure.empty() || o.perFrame) continue;
    try {
#if CCDLINK_TOOLS_FITS_PNG
      if (o.stream) {
        static_cast<FitsSeriesWriter*>(o.stream.get())->Finish();
        // Closes the file before Seal flushes it.
        o.stream.reset();
        Seal(o, o.parts.front());
        continue;
      }
#endif
      WritePart(o, o.parts.front(), series, cancel, warnings);
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      Fail(o, e.what());
    }
  }
}

void OutputFiles::Write(const Frame& frame, const Cancellation& cancel, std::vector<std::string>& warnings) {
  Begin(frame, warnings);
  // A frame count of 0 still gives one Take, matching the plan's minimum of one frame.
  for (int32_t k = 0; k < std::max(1, frame.frames); ++k) Take(frame, k, cancel, warnings);
  Finish(frame, cancel, warnings);
}

void OutputFiles::Rename(Output& o, Part& p, std::vector<std::string>& warnings) {
  if (o.replace) {
    if (RenameReplacing(p.temp, p.path) != 0) throw std::runtime_error(std::strerror(errno));
  } else if (RenameNoReplace(p.temp, p.path) != 0) {
    if (errno != EEXIST) throw std::runtime_error(std::strerror(errno));
    // Someone made the file while the camera exposed: keep both under another name.
    const auto dot = p.path.find_last_of('.');
    std::string other;
    for (int n = 1;; ++n) {
      // "scan.fits" becomes "scan-1.fits", then "scan-2.fits". The dot is there because
      // CheckedFormat insisted on an extension.
      other = p.path.substr(0, dot) + "-" + std::to_string(n) + p.path.substr(dot);
      if (RenameNoReplace(p.temp, other) == 0) break;
      if (errno != EEXIST || n > 1000) throw std::runtime_error(std::strerror(errno));
    }
    warnings.push_back(p.path + " appeared during the acquisition and is kept; the data are in " + other);
    p.path = other;
  }
  p.committed = true;
}

WriteReport OutputFiles::Commit(std::vector<std::string>& warnings, const Frame* rescue) {
  WriteReport report;
  std::set<std::string> folders;
  for (auto& o : outputs_) {
    if (o.failure.empty()) {
      for (auto& p : o.parts) {
        try {
          // A frame that never arrived has no temporary file. Fail then clears the remaining
          // parts, while those already renamed stay in place and in the report, so an output can
          // appear under both written and failures.
          if (p.temp.empty()) throw std::runtime_error("no data");
          Rename(o, p, warnings);
          report.written.push_back(p.path);
          folders.insert(Folder(p.path));
        } catch (const std::exception& e) {
          Fail(o, e.what());
        }
      }
    }
    if (!o.failure.empty()) report.failures.push_back(o.parts.front().path + ": " + o.failure);
  }
  // The renames themselves reach the disk with their folders.
  for (const auto& f : folders) SyncFolder(f);
  // One file in place is enough to go without a rescue.
  if (report.written.empty() && !report.failures.empty()) {
    if (rescue == nullptr) {
      report.rescueFailure = "the data were given back to the system as they were written";
    } else {
      std::vector<std::string> candidates;
      for (const auto& o : outputs_) candidates.push_back(Folder(o.parts.front().path));
      candidates.push_back(".");
      std::error_code ec;
      const auto temp = fs::temp_directory_path(ec);
      if (!ec) candidates.push_back(temp.string());
      try {
        report.rescue = WriteRescue(*rescue, candidates);
      } catch (const std::exception& e) {
        report.rescueFailure = e.what();
      }
    }
  }
  return report;
}

std::string WriteRescue(const Frame& frame, const std::vector<std::string>& folders) {
  const FileFormat format = Unwritable(FileFormat::Fits) == nullptr ? FileFormat::Fits : FileFormat::Csv;
  const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string name = "ccdlink-rescue-" + TimestampOf(now, true) + "-" + std::to_string(ProcessId()) +
                           (format == FileFormat::Fits ? ".fits" : ".csv");
  std::string reasons;
  std::set<std::string> tried;
  for (const auto& folder : folders) {
    // Output folders often repeat, and a folder that has refused once is not tried again.
    if (!tried.insert(folder).second) continue;
    const std::string path = (fs::path(folder) / name).string();
    try {
      std::vector<std::string> ignore;
      WriteFrame(frame, format, path, Cancellation{}, ignore);
      if (SyncFile(path) != 0) throw std::runtime_error(std::strerror(errno));
      std::error_code ec;
      const auto absolute = fs::absolute(path, ec);
      // The data are already on disk, so failing to make the path absolute only means returning it
      // as it is.
      return ec ? path : absolute.lexically_normal().string();
    } catch (const std::exception& e) {
      // A partly written file is removed before the next folder is tried.
      RemoveFile(path);
      reasons += (reasons.empty() ? "" : "; ") + folder + ": " + e.what();
    }
  }
  throw std::runtime_error("no folder took a rescue file (" + reasons + ")");
}

}  // namespace ccdlink::tools
