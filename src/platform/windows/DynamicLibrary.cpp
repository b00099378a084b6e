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
