#pragma once
// ZeroMQ's one-message transfer of an image: a request, answered by the whole image as one
// message (REQ and REP sockets over loopback TCP). Built where Debian's libzmq is there.

#include <cstdint>

#include "Measure.h"

namespace ccdlink::bench {

/// True when the benchmark was built with ZeroMQ.
bool HaveZmq();

/// The image of `values` values as one ZeroMQ message, copied into the caller's array as the
/// library copies its pieces.
ExchangeRun ZmqOneMessage(int32_t values);

}  // namespace ccdlink::bench
