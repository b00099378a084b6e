#pragma once
// Peak memory of a client and a serving object, each in a process of its own, over one
// download.

#include <cstdint>
#include <string>

namespace ccdlink::bench {

/// Resident memory, in bytes, of one side over its part of the download.
struct SideMemory {
  double atStart = 0;  ///< resident when the download begins
  double peak = 0;     ///< highest resident from then to its end
};

struct MemoryFigures {
  SideMemory client;       ///< from just before the caller's array is made
  SideMemory server;       ///< from just before the client's GetAcquiredData
  bool exactPeak = false;  ///< whether the high-water mark could be reset at the start
};

/// Runs a serving object and a client in two child processes and measures a download of
/// side x side values, in pieces or in bulk (BulkDownload). Must be called while the process
/// has no other thread.
MemoryFigures MeasurePeakMemory(int32_t side, bool bulk = false);

}  // namespace ccdlink::bench
