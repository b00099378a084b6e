/*
 * Picks a file format from a path's extension and writes one frame in it to a new file. FITS goes
 * by path to WriteFits, where CFITSIO creates the file itself; PNG and CSV share a C stream opened
 * here, which WriteFrame also flushes and closes so that late errors are reported. A build flag
 * decides which formats exist, and Unwritable lets a caller learn this before WriteFrame would
 * throw.
 */
#include "FileFormat.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "CsvWriter.h"
#include "System.h"
#include "Version.h"
#if CCDLINK_TOOLS_FITS_PNG
#include "FitsWriter.h"
#include "PngWriter.h"
#endif

namespace ccdlink::tools {

std::string WriterName() { return std::string("ccdlink ") + kVersion; }

std::optional<FileFormat> FormatOf(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of(kPathSeparators);
  // A dot before the last separator belongs to a directory: run.1/data has no extension and gives
  // nullopt.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ext = path.substr(dot + 1);
  // tolower takes the value of an unsigned char or EOF; a plain char may be negative for bytes
  // outside ASCII.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "fits" || ext == "fit" || ext == "fts") return FileFormat::Fits;
  if (ext == "png") return FileFormat::Png;
  if (ext == "csv") return FileFormat::Csv;
  return std::nullopt;
}

#if CCDLINK_TOOLS_FITS_PNG
const char* Unwritable(FileFormat) { return nullptr; }
#else
// A build without CFITSIO and libpng (such as the one for Windows) writes CSV only.
const char* Unwritable(FileFormat format) {
  switch (format) {
    case FileFormat::Fits: return "this build of ccdlink writes no FITS files (it has no CFITSIO): write .csv instead";
    case FileFormat::Png: return "this build of ccdlink writes no PNG files (it has no libpng): write .csv instead";
    case FileFormat::Csv: break;
  }
  return nullptr;
}
#endif

void WriteFrame(const Frame& frame, FileFormat format, const std::string& path, const Cancellation& cancel,
                std::vector<std::string>& warnings) {
#if CCDLINK_TOOLS_FITS_PNG
  if (format == FileFormat::Fits) {
    WriteFits(frame, path, cancel, warnings);
    return;
  }
#else
  // The outputs are checked for this before anything is written.
  if (format != FileFormat::Csv) throw std::runtime_error("this build of ccdlink writes CSV files only");
  (void)warnings;
#endif
  // Owns the stream, so it is closed too when a writer throws.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(CreateNewFile(path, 0666), &std::fclose);
  if (!out) throw std::runtime_error(std::string("cannot create: ") + std::strerror(errno));
  switch (format) {
#if CCDLINK_TOOLS_FITS_PNG
    case FileFormat::Png: WritePng(frame, out.get(), cancel); break;
#else
    case FileFormat::Png: break;
#endif
    case FileFormat::Csv: WriteCsv(frame, out.get(), cancel); break;
    case FileFormat::Fits: break;
  }
  // stdio buffers its output, so a full disk may show up only at the flush or the close.
  if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
    throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
  }
  // Released before closing, so that the deleter does not close the stream a second time.
  if (std::fclose(out.release()) != 0) throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
}

}  // namespace ccdlink::tools
