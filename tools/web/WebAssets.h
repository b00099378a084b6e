#pragma once
// The page and the libraries it uses, built into the program so that it needs no network
// and no files at run time.

#include <cstddef>
#include <span>

namespace ccdlink::tools {

struct EmbeddedFile {
  const char* name;  ///< as the page asks for it: "app.js"
  const char* type;  ///< its media type
  const unsigned char* data;
  std::size_t size;
};

/// Every embedded file (made at build time by cmake/EmbedFiles.cmake).
std::span<const EmbeddedFile> WebAssets();

}  // namespace ccdlink::tools
