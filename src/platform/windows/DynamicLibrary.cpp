// Shared libraries through the Windows loader (LoadLibrary).

#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/windows/SystemMessage.h"

namespace ccdlink::platform {
namespace {

/// Why the library could not be loaded: the system's text with the library's name filled in, and
/// the code. A DLL of the other architecture (193) is the one mistake whose text does not say
/// what to do: a 32-bit program loads 32-bit DLLs only, a 64-bit one 64-bit DLLs only.
std::string LoadFailure(DWORD code, const std::string& library) {
  const std::string message = SystemMessage(code, library);
  std::string reason = (message.empty() ? std::string() : message + " ") + "(system error " + std::to_string(code) + ")";
  if (code == ERROR_BAD_EXE_FORMAT) {
    reason += sizeof(void*) == 8 ? ": this program is 64-bit and loads 64-bit DLLs only; a 32-bit driver such as "
                                   "atmcd32d.dll needs the 32-bit build of the program"
                                 : ": this program is 32-bit and loads 32-bit DLLs only; a 64-bit driver needs the "
                                   "64-bit build of the program";
  }
  return reason;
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
    if (reason) *reason = LoadFailure(error, library);
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(reinterpret_cast<void*>(module)));
}

DynamicLibrary::~DynamicLibrary() { ::FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace ccdlink::platform
