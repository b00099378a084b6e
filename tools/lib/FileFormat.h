#pragma once
// The file formats the client writes, chosen by a path's extension.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Frame.h"

namespace ccdlink::tools {

enum class FileFormat { Fits, Png, Csv };

/// The format of a path by its extension (.fits, .fit, .fts, .png, .csv, any case); nullopt
/// for any other.
std::optional<FileFormat> FormatOf(const std::string& path);

/// The bytes of a frame in a format.
std::vector<uint8_t> Encode(const Frame& frame, FileFormat format);

}  // namespace ccdlink::tools
