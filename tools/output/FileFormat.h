#pragma once
// The file formats the client writes, chosen by a path's extension.

#include <optional>
#include <string>
#include <vector>

#include "Cancellation.h"
#include "Frame.h"

namespace ccdlink::tools {

enum class FileFormat { Fits, Png, Csv };

/// Why a series of images or tracks is not written as one PNG file.
inline constexpr const char* kPngSeriesRefusal =
    "a PNG file holds one picture, and a series of images or tracks has many: put {n} in the name for one file per "
    "frame";

/// The format of a path by its extension (.fits, .fit, .fts, .png, .csv, any case); nullopt
/// for any other.
std::optional<FileFormat> FormatOf(const std::string& path);

/// Why this build writes no files of the format (it has no CFITSIO or no libpng); nullptr
/// when it writes them.
const char* Unwritable(FileFormat format);

/// Writes a frame as a new file in a format. The file must not exist; on failure it may be
/// left behind partly written (the caller writes to a temporary name). Warnings about what
/// was left out go to warnings. Throws Interrupted or std::runtime_error.
void WriteFrame(const Frame& frame, FileFormat format, const std::string& path, const Cancellation& cancel,
                std::vector<std::string>& warnings);

}  // namespace ccdlink::tools
