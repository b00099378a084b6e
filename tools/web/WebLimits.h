#pragma once
// Everything the web program bounds of what a stranger sends or holds, in one place. Each limit
// says why it has its value; tests shorten the times.

#include <chrono>
#include <cstddef>

namespace ccdlink::tools {

struct WebLimits {
  // A request.
  /// Request line and headers together. Browsers send about 1 KiB; cookies of other programs on
  /// the same host (cookies ignore the port) can add a few KiB. A header line is at least 4
  /// bytes, so this also bounds the number of headers.
  std::size_t headerBytes = 32 * 1024;
  /// A control's JSON body, chunked or not; the largest a page sends is well under 1 KiB.
  std::size_t bodyBytes = 64 * 1024;
  /// From the moment a connection waits for a request until its last byte: a slow sender is
  /// cut off after this, and so is a connection kept open with nothing to ask.
  std::chrono::milliseconds requestTime{10000};
  /// A piece of a response that the peer does not take within this is given up with its
  /// connection (a viewer that stopped reading).
  std::chrono::milliseconds writeStall{30000};
  /// A comment line on an event stream that has had nothing to say for this long, so that
  /// proxies and the browser keep it and a vanished peer is noticed.
  std::chrono::milliseconds keepAlive{15000};

  // Connections.
  /// Open at once in all; beyond it the connection that has waited longest for its request
  /// gives way. Lowered at start to what the process may open.
  std::size_t connections = 4096;
  /// Waiting for or sending a request, per address (IPv6: per /64): the address's oldest gives
  /// way to a new one, so that a peer that opens connections and sends nothing cannot lock
  /// out the others, nor a viewer that shares its address.
  std::size_t waitingPerAddress = 32;
  /// Being answered at once, per address: downloads to a slow reader hold a connection each.
  std::size_t busyPerAddress = 32;

  // Event streams. One is open per browser (its tabs share it). Those of requests that carry the
  /// token are counted apart, so that viewers without it can never take the operator's.
  std::size_t streamsPerAddress = 8;
  std::size_t streams = 64;
  std::size_t tokenStreamsPerAddress = 16;
  std::size_t tokenStreams = 64;
  /// Seconds a viewer refused for want of a stream is asked to wait before it tries again.
  int streamRetrySeconds = 5;

  // Downloads.
  /// Bytes of a file download read and handed to the socket at a time, per connection.
  std::size_t pieceBytes = 64 * 1024;
};

}  // namespace ccdlink::tools
