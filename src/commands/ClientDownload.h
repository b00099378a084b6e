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
/// With s.pipelineDepth above 1 up to that many piece requests are in flight. The outcome is
/// the one-after-the-other one, value for value: the pieces before the first that fails are
/// placed, that piece's error is raised, and nothing after it is placed. The replies still due
/// then are dropped as they arrive, so that no later call takes one for its own.
void ClientGetAcquiredData(CommandContext& s, int32_t lngSize, const std::function<PieceTarget()>& bounds);

}  // namespace ccdlink::commands
