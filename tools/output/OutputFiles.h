#pragma once
// The files of one acquisition: checked and reserved before the exposure, written as the data
// come or once they are all in, each whole or not at all, and what can be written is kept.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cancellation.h"
#include "FileFormat.h"
#include "Frame.h"

namespace ccdlink::tools {

/// What an acquisition will deliver, as far as the files must know before the exposure.
struct SeriesPlan {
  int32_t frames = 1;   ///< frames of each acquisition (a kinetic series)
  bool spectra = true;  ///< each frame is one row (a spectrum): a series of them has a picture, the waterfall
};

/// How the writing went.
struct WriteReport {
  std::vector<std::string> written;   ///< the files now in place, in the order requested
  std::vector<std::string> failures;  ///< "PATH: why" for each output that could not be written
  std::string rescue;                 ///< where the data went when no output could take them
  std::string rescueFailure;          ///< why they could not be kept there either
};

/// Each output is written under a temporary name beside it, flushed to disk and renamed over
/// its path once written whole. An output that fails is named and left out; the others are
/// written all the same. Whatever was not committed (temporary files, folders made here and
/// left empty) is removed with the object.
///
/// With a series of frames, "{n}" in a name writes one file per frame, numbered on from the
/// first number for which none of them exists; an output without it takes the whole series
/// (a FITS cube, a CSV table, a PNG waterfall of spectra).
class OutputFiles {
 public:
  /// Takes the smallest number n from 1 for which no output with "{n}" in its name exists (for
  /// a series: n to n + frames - 1), checks every output (format by extension, name length,
  /// not given twice, no folder in the way, not an existing file unless overwrite, and then
  /// not a read-only one, a PNG only of what has one picture), removes temporary files that
  /// runs of ccdlink which no longer run left in its folder, makes missing folders and
  /// reserves a temporary file beside each. Throws UsageError naming the output.
  OutputFiles(const std::vector<std::string>& requested, bool overwrite, SeriesPlan plan = {});
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  /// The paths the files will have, in the order requested (one per frame for "{n}" in a series).
  std::vector<std::string> Paths() const;
  bool empty() const { return outputs_.empty(); }

  /// True when every output takes the frames as they arrive (FITS, one file per frame), so
  /// that the memory of a frame may be given back once it has been taken.
  bool Streams() const;

  /// The frames are about to arrive: outputs that take them as they come open their files
  /// from the header of `shape` (its values are not read).
  void Begin(const Frame& shape, std::vector<std::string>& warnings);
  /// Frame k (from 0) of the series is whole in series.values. Returns true when an output has
  /// taken it (so that its memory may go). Throws Interrupted.
  bool Take(const Frame& series, int32_t k, const Cancellation& cancel, std::vector<std::string>& warnings);
  /// All values are in: the outputs that need them whole are written, the others closed.
  /// Throws Interrupted.
  void Finish(const Frame& series, const Cancellation& cancel, std::vector<std::string>& warnings);
  /// Begin, Take of every frame and Finish, for a frame or series held whole.
  void Write(const Frame& frame, const Cancellation& cancel, std::vector<std::string>& warnings);

  /// Renames every file written to its path. A file that has appeared at a path since the
  /// check is not replaced: the output takes the next free name "NAME-1.EXT" instead, with a
  /// line in warnings. When no output could be written, the data (when still whole in
  /// `rescue`) are written to a rescue file in the first folder that takes it: an output's, the
  /// current one or the system's temporary folder.
  WriteReport Commit(std::vector<std::string>& warnings, const Frame* rescue = nullptr);

 private:
  struct Part {
    std::string path;
    std::string temp;  ///< empty until reserved
    bool committed = false;
  };
  struct Output {
    FileFormat format = FileFormat::Csv;
    bool perFrame = false;  ///< one file per frame of a series
    std::vector<Part> parts;
    bool replace = false;          ///< an existing file is overwritten
    std::optional<unsigned> mode;  ///< the replaced file's permissions, kept
    std::string failure;           ///< why it could not be written
    std::shared_ptr<void> stream;  ///< the open writer of a file taken as the frames come
  };
  void Prepare(const std::vector<std::string>& requested, bool overwrite);
  void MakeFolders(const std::string& folder, const std::string& what);
  static void CheckExisting(const std::string& path, Output& out, bool overwrite, const std::string& what);
  bool Streams(const Output& out) const;
  void Fail(Output& out, const std::string& why) noexcept;
  void WritePart(Output& out, Part& part, const Frame& frame, const Cancellation& cancel,
                 std::vector<std::string>& warnings);
  static void Seal(const Output& out, const Part& part);
  void Rename(Output& out, Part& part, std::vector<std::string>& warnings);
  void Discard() noexcept;

  SeriesPlan plan_;
  std::vector<Output> outputs_;
  std::vector<std::string> madeFolders_;  ///< in the order made, parents first
};

/// Writes the data to "ccdlink-rescue-TIME-PID.fits" (.csv where this build writes no FITS)
/// in the first of the folders that takes it; returns its path, or throws std::runtime_error
/// with the reasons.
std::string WriteRescue(const Frame& frame, const std::vector<std::string>& folders);

}  // namespace ccdlink::tools
