#pragma once
// The files of one acquisition: checked and reserved before the exposure, written all or none.

#include <optional>
#include <string>
#include <vector>

#include "Cancellation.h"
#include "FileFormat.h"
#include "Frame.h"

namespace ccdlink::tools {

/// Each output is written under a temporary name beside it, flushed to disk and renamed over
/// its path only once every one of them has been written, so an acquisition leaves all of its
/// files or none. Whatever was not committed (temporary files, folders made here and left
/// empty) is removed with the object.
class OutputFiles {
 public:
  /// Takes the smallest number n from 1 for which no output with "{n}" in its name exists,
  /// checks every output (format by extension, name length, not given twice, no folder in the
  /// way, not an existing file unless overwrite, and then not a read-only one), makes missing
  /// folders and reserves a temporary file beside each. Throws UsageError naming the output.
  OutputFiles(const std::vector<std::string>& requested, bool overwrite);
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  /// The paths the files will have, in the order requested.
  std::vector<std::string> Paths() const;
  bool empty() const { return outputs_.empty(); }

  /// Writes every file under its temporary name and flushes it to disk. Warnings come with
  /// the output's path. Throws Interrupted or std::runtime_error naming the output.
  void Write(const Frame& frame, const Cancellation& cancel, std::vector<std::string>& warnings);

  /// Renames every temporary file to its path. A file that has appeared at a path since the
  /// check is not replaced: the output takes the next free name "NAME-1.EXT" instead, with a
  /// line in warnings. Throws std::runtime_error.
  void Commit(std::vector<std::string>& warnings);

 private:
  struct Output {
    std::string path;
    FileFormat format;
    std::string temp;
    bool replace = false;          ///< an existing file is overwritten
    std::optional<unsigned> mode;  ///< the replaced file's permissions, kept
    bool committed = false;
  };
  void Prepare(const std::vector<std::string>& requested, bool overwrite);
  void MakeFolders(const std::string& folder, const std::string& what);
  static void CheckExisting(Output& out, bool overwrite, const std::string& what);
  void Discard() noexcept;

  std::vector<Output> outputs_;
  std::vector<std::string> madeFolders_;  ///< in the order made, parents first
};

}  // namespace ccdlink::tools
