#pragma once
// The last series of acquisitions that the pages took, kept to be downloaded as one file: a FITS
// cube with the table of its frames' times, a CSV table, a PNG waterfall of spectra, made by the
// writers of `ccdlink acquire` from the frame that SeriesOf describes. The values go to a file
// of the program's own as each acquisition arrives, not into memory, so that a series may be
// larger than the memory: the FITS file is written from there in slices. CSV and PNG need the
// series whole in memory and are offered only up to a bound (a quarter of the memory this
// program may have, by default).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cancellation.h"
#include "Frame.h"
#include "WebCamera.h"
#include "WebEvents.h"

namespace ccdlink::tools {

/// A series whose acquisitions are all in: its header and its values, in a file of their own
/// that goes with the object.
class KeptSeries {
 public:
  /// `values`: the series' values, row after row and frame after frame, as 32-bit integers of
  /// this computer's byte order; `wholeBytes`: the most that may be held whole in memory.
  KeptSeries(uint64_t number, Frame header, std::filesystem::path values, int32_t acquisitions, int32_t asked,
             bool complete, uint64_t wholeBytes);
  ~KeptSeries();
  KeptSeries(const KeptSeries&) = delete;
  KeptSeries& operator=(const KeptSeries&) = delete;

  /// Numbered from 1 in the order the series were taken.
  uint64_t Number() const { return number_; }
  /// Its shape, frames and header, as SeriesOf gives them; no values.
  const Frame& Header() const { return header_; }
  /// The bytes of its values.
  uint64_t Bytes() const;
  /// The download formats it is offered in, of those that this build writes.
  std::vector<std::string> Formats() const;
  /// Why a download format of this build is not offered; empty when it is.
  std::string Refusal(const std::string& format) const;
  /// Writes it as a new file at path in an offered format. Throws Interrupted or
  /// std::runtime_error.
  void Write(const std::string& format, const std::string& path, const Cancellation& cancel,
             std::vector<std::string>& warnings) const;
  /// What a page is told of it: its number, acquisitions (taken, asked, complete), frames,
  /// shape, how it was taken, size, the formats offered and why the others are not.
  nlohmann::json Json() const;

 private:
  bool FitsInMemory() const { return Bytes() <= wholeBytes_; }
  /// Calls `take` with the values in order, a slice at a time.
  void ReadValues(const std::function<void(std::span<const int32_t>)>& take, const Cancellation& cancel) const;

  uint64_t number_;
  Frame header_;
  std::filesystem::path values_;
  int32_t acquisitions_, asked_;
  bool complete_;
  uint64_t wholeBytes_;
};

/// Keeps the series of a WebCamera (through its SeriesOutput) and offers the last one.
class SeriesKeeper {
 public:
  /// The values go to `folder`, which must be the program's own; each series kept is told to
  /// the pages as the event "series". A series of more than `wholeBytes` is not held whole
  /// (no CSV, no PNG); 0: a quarter of the memory this program may have.
  SeriesKeeper(std::filesystem::path folder, EventHub& hub, uint64_t wholeBytes = 0);

  /// For WebCamera::SeriesOutput: makes a sink for each series. It holds what it needs, so it
  /// may outlive the keeper (and then keeps nothing once the folder is gone).
  std::function<std::unique_ptr<SeriesSink>()> SinkMaker() const;

  /// The last series that ended with at least one acquisition kept; none before.
  std::shared_ptr<const KeptSeries> Last() const;
  /// Its Json(), or null.
  nlohmann::json LastJson() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace ccdlink::tools
