#pragma once
// What the server at the other end of the client's present connection has been seen to do. The
// client learns it from how the server answers requests that any server takes, and uses an
// ability only once it has seen it, so that a server that does not have it is never sent
// anything it could not answer.

#include <cstdint>

namespace ccdlink::commands {

/// One answer per ability; all Unknown again whenever a connection is opened.
struct ServerAbilities {
  enum class Seen : uint8_t {
    Unknown,  ///< not found out yet on this connection
    Yes,
    No,
  };

  /// The server answers every whole request that one read brings, in order, also those sent
  /// before the replies to earlier ones have come (a server of this version), so that a
  /// download may keep PipelineDepth piece requests in flight. Found out by the first download
  /// with a depth above 1: it asks for the first two pieces at once and, once the first reply
  /// is in, for a check piece of another size, which any server answers. A server that keeps
  /// one request at a time answers the check piece next, having lost one of the first two; one
  /// of this version answers the second piece first. No also after a download that sent
  /// requests ahead ran out of time. While No, downloads go one piece after the other.
  Seen answersEveryRequest = Seen::Unknown;

  /// The server sends an image in bulk (see kMarkBulkFrame): found out by the first download
  /// with BulkDownload on, whose command 4 is marked as taking bulk; a server of this version
  /// marks its reply, any other answers it unmarked (No). While No, downloads go in pieces.
  Seen sendsBulk = Seen::Unknown;
};

}  // namespace ccdlink::commands
