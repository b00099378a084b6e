// Shared libraries through the POSIX loader (dlopen).

#include <dlfcn.h>

#include "platform/DynamicLibrary.h"

namespace ccdlink::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& library, std::string* reason) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    if (reason) {
      // The loader's text names the library first: the caller knows it.
      *reason = why != nullptr ? why : "cannot be loaded";
      if (reason->rfind(library + ": ", 0) == 0) reason->erase(0, library.size() + 2);
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace ccdlink::platform
