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

/// Loads a library by bare name through the system's search order (the program's folder, the
/// system folders, the current folder, PATH); by path with the libraries it depends on looked
/// for in its own folder first, as a vendor's driver with companion DLLs beside it needs. The
/// path must be absolute for that.
HMODULE Load(const std::string& library) {
  if (library.find_first_of("\\/") == std::string::npos) return ::LoadLibraryA(library.c_str());
  char full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameA(library.c_str(), sizeof full, full, nullptr);
  return n != 0 && n < sizeof full ? ::LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                   : ::LoadLibraryA(library.c_str());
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
