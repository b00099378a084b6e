// Shared libraries through the operating system's loader.

#include "platform/DynamicLibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ccdlink::platform {

#ifdef _WIN32

// Wraps the system loader, with one branch for Windows and one for dlopen systems. Open turns a
// loader handle into an owning object or returns null, Symbol looks names up in that handle, and
// the destructor releases it, so addresses from Symbol must not be used after the object is gone.
std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& library, std::string* reason) {
  HMODULE module = ::LoadLibraryA(library.c_str());
  if (module == nullptr) {
    if (reason != nullptr) {
      const DWORD error = ::GetLastError();
      char* text = nullptr;
      // The system allocates the text itself, hence the pointer's address passed as the buffer and
      // the LocalFree below; inserts stay unexpanded because no arguments are supplied.
      const DWORD n = ::FormatMessageA(
          FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
          0, reinterpret_cast<char*>(&text), 0, nullptr);
      *reason = n > 0 && text != nullptr ? std::string(text, n) : "system error " + std::to_string(error);
      if (text != nullptr) ::LocalFree(text);
      // The system's text ends with a line break.
      while (!reason->empty() && (reason->back() == '\n' || reason->back() == '\r' || reason->back() == ' ')) {
        reason->pop_back();
      }
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(reinterpret_cast<void*>(module)));
}

DynamicLibrary::~DynamicLibrary() { ::FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

#else

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& library, std::string* reason) {
  // RTLD_NOW makes unresolved symbols fail here, with a reason, instead of at a later call;
  // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
  // afterwards.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (reason != nullptr) {
      const char* text = ::dlerror();
      *reason = text != nullptr ? text : "unknown reason";
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

#endif

}  // namespace ccdlink::platform
