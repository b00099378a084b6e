#pragma once
// The client's side of GetAcquiredData: command 4, then the image in pieces, one after the
// other, or with piece requests sent ahead of their replies.

#include <cstdint>
#include <functional>

#include "commands/CommandContext.h"

namespace ccdlink::commands {

/// Where the client's pieces go: the caller's elements from lower to upper.
struct PieceTarget {
  int32_t* data;
  int64_t lower;
  int64_t upper;
};

/// Downloads lngSize values into the target that `bounds` gives. `bounds` is read as each
/// piece is placed, so that an array never dimensioned fails after the first piece's exchange
/// (an error of command 4 or of that piece is raised as itself) and an array that the host
/// re-dimensions meanwhile is never written at its old place.
///
/// With s.pipelineDepth above 1 up to that many piece requests are in flight, once the server
/// of the connection has been seen to answer every request of one read (the first such download
/// finds out; see ServerAbilities); else the pieces go one after the other, as at depth 1. The
/// outcome is the one-after-the-other one, value for value: the pieces before the first that
/// fails are placed, that piece's error is raised, and nothing after it is placed. The replies
/// still due then are owed, and dropped as they arrive, so that no later call takes one for its
/// own. A reply too many (one that arrives when none is due, by the end of the download) fails
/// the download with 20203: a reply taken for a piece may have been another's.
void ClientGetAcquiredData(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds);

}  // namespace ccdlink::commands
