/*
 * Picks a file format from a path's extension and passes a frame to the matching encoder, which
 * returns the file's bytes.
 */
#include "FileFormat.h"

#include <cctype>

#include "CsvWriter.h"
#include "FitsWriter.h"
#include "PngWriter.h"

namespace ccdlink::tools {

std::optional<FileFormat> FormatOf(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder, so "run.1/data" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ext = path.substr(dot + 1);
  // std::tolower is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "fits" || ext == "fit" || ext == "fts") return FileFormat::Fits;
  if (ext == "png") return FileFormat::Png;
  if (ext == "csv") return FileFormat::Csv;
  return std::nullopt;
}

std::vector<uint8_t> Encode(const Frame& frame, FileFormat format) {
  switch (format) {
    case FileFormat::Fits: return EncodeFits(frame);
    case FileFormat::Png: return EncodePng(frame);
    case FileFormat::Csv: return EncodeCsv(frame);
  }
  return {};
}

}  // namespace ccdlink::tools
