#pragma once
// The raw references: the least a program can do to move the protocol's frames over one TCP
// connection, with the same thread layout as the library's run (a server thread answering, the
// calling thread asking).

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

/// `count` scalar exchanges: a 30-byte request answered by a 30-byte reply.
ExchangeRun RawScalarExchanges(RawMode mode, int64_t count);

/// The download of an image of `values` values as the protocol makes it: one scalar exchange,
/// then one 4130-byte request answered by a 4130-byte reply per piece of up to 1024 values. The
/// server copies each piece out of its image store, the client into its array.
ExchangeRun RawDownload(RawMode mode, int32_t values);

}  // namespace ccdlink::bench
