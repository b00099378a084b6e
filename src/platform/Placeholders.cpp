// Placeholder until the real driver loader lands.

#include "ccdlink/Platform.h"

namespace ccdlink {

std::shared_ptr<CameraDriver> CreateLibraryDriver(const std::string&) { return nullptr; }

}  // namespace ccdlink
