// Shared libraries through the Windows loader (LoadLibrary).

#include <windows.h>

#include "platform/DynamicLibrary.h"

namespace ccdlink::platform {
namespace {

/// The system's text for an error code, without its closing full stop and line break, and the
/// code.
std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return (message.empty() ? std::string() : message + " ") + "(system error " + std::to_string(code) + ")";
}

/// Loads a library by bare name from the program's folder and the system folders only: never
/// from the current folder or PATH, where anyone who can write a file could plant a library of
/// the driver's name. By path, from that file, with the libraries it depends on looked for in
/// its own folder first (as a vendor's driver with companion DLLs beside it needs), then in the
/// program's and the system folders. A relative path is made absolute first.
HMODULE Load(const std::string& library) {
  if (library.find_first_of("\\/") == std::string::npos) {
    return ::LoadLibraryExA(library.c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  char full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameA(library.c_str(), sizeof full, full, nullptr);
  if (n == 0) return nullptr;  // the system's reason is the last error
  if (n >= sizeof full) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  return ::LoadLibraryExA(full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& library, std::string* reason) {
  // A library that cannot be loaded fails the call: no message box may wait for a person.
  DWORD oldMode = 0;
  const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode) != 0;
  const HMODULE module = Load(library);
  const DWORD error = ::GetLastError();
  if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
  if (module == nullptr) {
    if (reason) *reason = SystemMessage(error);
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(reinterpret_cast<void*>(module)));
}

DynamicLibrary::~DynamicLibrary() { ::FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace ccdlink::platform
