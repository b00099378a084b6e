/*
 * Writes frames as FITS through CFITSIO, to disk or into a block of memory. Both constructors end
 * in Begin, which writes the header and fixes the number of values to come; Add then appends
 * values in any number of calls, and Finish checks the count, adds the table of frame times and
 * closes the file. Bytes works only after Finish, and only for a file in memory. WriteFits and
 * FitsBytes run that whole sequence for a frame whose values are all at hand.
 */
#include "FitsWriter.h"

#include <fitsio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "HeaderCards.h"

namespace ccdlink::tools {
namespace {

// err: the system's error number of a failed write (a full disk), told beside CFITSIO's text.
void CheckFits(int status, const char* what, int err = 0) {
  // CFITSIO calls do nothing once status holds an error, so several calls can share one status and
  // be checked together at the end; the first failure is the one reported.
  if (status == 0) return;
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  throw std::runtime_error(std::string("FITS ") + what + ": " + text +
                           (err != 0 ? std::string(" (") + std::strerror(err) + ")" : std::string()));
}

// Chooses the CFITSIO call by the type the card's value holds. It leaves errors in status for the
// caller to check after the last card.
void WriteCard(fitsfile* fp, const HeaderCard& c, int& status) {
  const char* key = c.key.c_str();
  const char* comment = c.comment.c_str();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          LONGLONG value = v;
          fits_write_key(fp, TLONGLONG, key, &value, comment, &status);
        } else if constexpr (std::is_same_v<T, float>) {
          // A negative count asks CFITSIO for that many significant digits instead of decimals;
          // SingleDigits gives the fewest that read back as the same float.
          fits_write_key_flt(fp, key, v, -SingleDigits(v), comment, &status);
        } else if constexpr (std::is_same_v<T, double>) {
          fits_write_key_dbl(fp, key, v, -15, comment, &status);
        } else if (c.key == "COMMENT") {
          fits_write_comment(fp, v.c_str(), &status);
        } else {
          fits_write_key_str(fp, key, v.c_str(), comment, &status);
        }
      },
      c.value);
}

fitsfile* File(void* fp) { return static_cast<fitsfile*>(fp); }

}  // namespace

// The block of a file in memory: CFITSIO grows it with realloc as it writes, and leaves it to
// us once closed.
struct FitsSeriesWriter::Memory {
  // CFITSIO keeps the addresses of block and size and updates both as the file grows, so this
  // struct must stay in one place until the file is closed.
  void* block = nullptr;
  std::size_t size = 0;
  long long length = 0;  ///< where the file's last HDU ends, padding included
  ~Memory() { std::free(block); }
};

FitsSeriesWriter::FitsSeriesWriter(const Frame& f, const std::string& path, std::vector<std::string>& warnings,
                                   const FitsOptions& options) {
  int status = 0;
  // The disk-file route takes the name as it stands: no brackets or other characters of a
  // path are read as CFITSIO's filters.
  fitsfile* fp = nullptr;
  fits_create_diskfile(&fp, path.c_str(), &status);
  fp_ = fp;
  CheckFits(status, "create");
  Begin(f, warnings, options);
}

FitsSeriesWriter::FitsSeriesWriter(const Frame& f, std::vector<std::string>& warnings, const FitsOptions& options)
    : memory_(std::make_unique<Memory>()) {
  int status = 0;
  fitsfile* fp = nullptr;
  // The block grows in steps of at least 2880 bytes, one FITS block.
  fits_create_memfile(&fp, &memory_->block, &memory_->size, 2880, std::realloc, &status);
  fp_ = fp;
  CheckFits(status, "create");
  Begin(f, warnings, options);
}

void FitsSeriesWriter::Begin(const Frame& f, std::vector<std::string>& warnings, const FitsOptions& options) {
  int status = 0;
  try {
    // A single row has one axis unless asked for as an image; the frames of a series are the
    // last.
    std::vector<LONGLONG> axes = {f.width};
    // FITS names the fastest-varying axis first, which matches the row-by-row values. Five spectra
    // of 1024 values give {1024, 5}, or {1024, 1, 5} with singleRowAsImage; five images of 1024 x
    // 256 give {1024, 256, 5}.
    if (f.height > 1 || options.singleRowAsImage) axes.push_back(f.height);
    if (f.frames > 1) axes.push_back(f.frames);
    fits_create_imgll(File(fp_), LONG_IMG, static_cast<int>(axes.size()), axes.data(), &status);
    CheckFits(status, "image");
    for (const HeaderCard& c : HeaderCards(f, warnings)) WriteCard(File(fp_), c, status);
    fits_write_date(File(fp_), &status);
    CheckFits(status, "header");
    expected_ = static_cast<long long>(f.FrameValues()) * f.frames;
    if (f.frames > 1) frameTimes_ = f.info.frameTimes;
  } catch (...) {
    // Begin runs inside a constructor, and a constructor that throws gets no destructor call, so
    // the file has to be closed here. The close has a status of its own, as its result no longer
    // matters.
    int ignore = 0;
    fits_close_file(File(fp_), &ignore);
    fp_ = nullptr;
    throw;
  }
}

// Closes a file that Finish did not, for example after a cancellation. This happens before memory_
// is destroyed, since closing may still write to its block.
FitsSeriesWriter::~FitsSeriesWriter() {
  int ignore = 0;
  if (fp_ != nullptr) fits_close_file(File(fp_), &ignore);
}

void FitsSeriesWriter::Add(std::span<const int32_t> values, const Cancellation& cancel) {
  // Checked before any write, so a span that is too long leaves the file as it was and written_
  // never exceeds expected_.
  if (static_cast<long long>(values.size()) > expected_ - written_) {
    throw std::runtime_error("FITS: more values than the image holds");
  }
  constexpr std::size_t kSlice = 1 << 20;  // values per write: 4 MiB
  int status = 0;
  for (std::size_t first = 0; first < values.size(); first += kSlice) {
    if (cancel.Requested()) throw Interrupted();
    const std::size_t n = std::min(kSlice, values.size() - first);
    // Cleared so that an old error number from some other call is not reported with this write.
    errno = 0;
    // FITS counts elements from 1, and written_ carries the position over from earlier slices and
    // earlier calls of Add.
    fits_write_img(File(fp_), TINT, static_cast<LONGLONG>(written_ + 1), static_cast<LONGLONG>(n),
                   const_cast<int32_t*>(values.data() + first), &status);
    CheckFits(status, "data", errno);
    written_ += static_cast<long long>(n);
  }
}

void FitsSeriesWriter::Finish() {
  if (written_ != expected_) throw std::runtime_error("FITS: the data ended early");
  int status = 0;
  errno = 0;
  // frameTimes_ is filled for series only, so a single frame gets no table. The new table becomes
  // the current HDU, which is why the image must be complete by now.
  if (!frameTimes_.empty()) {
    // Each frame's number and start, as a table a reader finds by its name.
    char* types[] = {const_cast<char*>("FRAME"), const_cast<char*>("TIME")};
    char* forms[] = {const_cast<char*>("1J"), const_cast<char*>("1D")};
    char* units[] = {const_cast<char*>(""), const_cast<char*>("s")};
    fits_create_tbl(File(fp_), BINARY_TBL, static_cast<LONGLONG>(frameTimes_.size()), 2, types, forms, units, "FRAMES",
                    &status);
    std::vector<int32_t> numbers(frameTimes_.size());
    for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = static_cast<int32_t>(k + 1);
    fits_write_col(File(fp_), TINT, 1, 1, 1, static_cast<LONGLONG>(numbers.size()), numbers.data(), &status);
    fits_write_col(File(fp_), TDOUBLE, 2, 1, 1, static_cast<LONGLONG>(frameTimes_.size()), frameTimes_.data(), &status);
    fits_modify_comment(File(fp_), "TTYPE2", "start of the frame after DATE-OBS", &status);
    CheckFits(status, "table of frames", errno);
  }
  if (memory_) {
    // The block may have grown past the file's end, which the last HDU's end tells.
    long long headStart = 0, dataStart = 0;
    // Must come before the close, which ends the use of the file handle. The current HDU is also
    // the last one: the table if there is one, else the image.
    fits_get_hduaddrll(File(fp_), &headStart, &dataStart, &memory_->length, &status);
    CheckFits(status, "size");
  }
  errno = 0;
  fits_close_file(File(fp_), &status);
  // Cleared before the check, so the destructor does not close the file again if the close failed.
  fp_ = nullptr;
  CheckFits(status, "close", errno);
}

std::vector<char> FitsSeriesWriter::Bytes() const {
  // While the file is open the block may lack data that CFITSIO still buffers, so it is handed out
  // only after the close.
  if (!memory_ || fp_ != nullptr) throw std::logic_error("FITS: no finished file in memory");
  const char* bytes = static_cast<const char*>(memory_->block);
  const auto length = std::min(static_cast<std::size_t>(memory_->length), memory_->size);
  return std::vector<char>(bytes, bytes + length);
}

void WriteFits(const Frame& f, const std::string& path, const Cancellation& cancel, std::vector<std::string>& warnings,
               const FitsOptions& options) {
  FitsSeriesWriter writer(f, path, warnings, options);
  writer.Add(std::span<const int32_t>(f.values), cancel);
  writer.Finish();
}

std::vector<char> FitsBytes(const Frame& f, const Cancellation& cancel, std::vector<std::string>& warnings,
                            const FitsOptions& options) {
  FitsSeriesWriter writer(f, warnings, options);
  writer.Add(std::span<const int32_t>(f.values), cancel);
  writer.Finish();
  return writer.Bytes();
}

}  // namespace ccdlink::tools
