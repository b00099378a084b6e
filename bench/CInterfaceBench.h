#pragma once
// The C interface's side of the benchmark: a client link of libccdlink_c connected to a serving
// object, measured as the C++ client object is, so that the two stand side by side.

#include <cstdint>

#include "LibraryBench.h"
#include "Measure.h"
#include "ccdlink/ccdlink_c.h"

namespace ccdlink::bench {

/// A client link of the C interface connected to a serving object.
class CClient {
 public:
  explicit CClient(int32_t port);
  ~CClient();
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  ccdlink_t* Link() const { return link_; }
  /// Acquires one full image of side x side values, so that downloads find one.
  void Acquire(int32_t side);

 private:
  ccdlink_t* link_ = nullptr;
};

/// `count` GetStatus calls through the C interface, or fewer when `maxSeconds` have passed.
ExchangeRun CScalarExchanges(CClient& client, ServingObject& server, int64_t count, double maxSeconds = 1e9);

/// One GetAcquiredData of side x side values into a caller's buffer through the C interface;
/// the camera's own work is left out as in LibraryDownload.
ExchangeRun CDownload(CClient& client, ServingObject& server, int32_t side);

}  // namespace ccdlink::bench
