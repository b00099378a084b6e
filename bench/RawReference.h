#pragma once
// The raw references: the least a program can do to move the protocol's frames over one TCP
// connection, with the same thread layout as the library's run (a server thread answering, the
// calling thread asking).

#include <chrono>
#include <cstdint>

#include "Measure.h"

namespace ccdlink::bench {

/// How both ends of a reference wait for bytes.
enum class RawMode {
  Blocking,  ///< blocking sockets: each end sleeps in recv until its frame arrives
  Spinning,  ///< non-blocking sockets: each end retries recv without sleeping
};

/// Name of a mode, for the report.
const char* RawModeName(RawMode mode);

/// Where the two ends of a reference meet: directly, or through a relay that delays every byte
/// by `oneWay` in each direction.
struct RawLink {
  std::chrono::microseconds oneWay{0};
};

/// Scalar exchanges, a 30-byte request answered by a 30-byte reply: `count` of them, or fewer
/// when `maxSeconds` have passed (a spinning end that shares a processor with the other may
/// take milliseconds for each).
ExchangeRun RawScalarExchanges(RawMode mode, int64_t count, double maxSeconds = 1e9, RawLink link = {});

/// The download of an image of `values` values as the protocol makes it: one scalar exchange,
/// then one 4130-byte request answered by a 4130-byte reply per piece of up to 1024 values, with
/// up to `inFlight` piece requests sent ahead of their replies. The server answers each request
/// in order, copying its piece out of its image store; the client copies each into its array.
ExchangeRun RawDownload(RawMode mode, int32_t values, int inFlight = 1, RawLink link = {});

}  // namespace ccdlink::bench

namespace ccdlink::bench {

/// The image of `values` values as one stream: a 30-byte request, answered by all the image's
/// bytes on one connection (blocking sockets), read into the caller's array as they come. The
/// most a bulk download over one TCP connection can reach.
ExchangeRun RawStream(int32_t values);

/// How long a thread takes to see one byte that another thread sends it over loopback: blocked
/// in recv (the operating system must wake it) and spinning on a non-blocking recv. Medians, in
/// microseconds.
struct WakeUp {
  double blocked = 0;
  double spinning = 0;
};
WakeUp MeasureWakeUp(int samples);

}  // namespace ccdlink::bench
