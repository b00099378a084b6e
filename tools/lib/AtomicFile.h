#pragma once
// Files that appear whole or not at all.

#include <cstdint>
#include <string>
#include <vector>

namespace ccdlink::tools {

/// Writes bytes to a temporary file in the path's directory, flushes it to disk and renames it
/// over the path, so that the path holds either its old content or all of the new. Throws
/// std::runtime_error with the reason; the temporary file is removed on failure.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace ccdlink::tools
