// The driver library as Windows loads it: the simulated camera's DLL beside the program under
// the vendor's name, its export table, the calling convention of its functions and of the
// pointer types through which the library calls them, and the system's reason for a DLL that
// does not load.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cctype>
#include <string>
#include <vector>

#include "ccdlink/Platform.h"
#include "driver/ConstantsAndDeclares.h"

namespace ccdlink {
namespace {

/// The names in a loaded module's export table, and the number of its exported functions.
struct ExportTable {
  std::vector<std::string> names;
  DWORD functions = 0;
};

ExportTable Exports(HMODULE module) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ExportTable table;
  if (entry.VirtualAddress == 0) return table;
  const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i)
    table.names.emplace_back(reinterpret_cast<const char*>(base + names[i]));
  table.functions = directory->NumberOfFunctions;
  return table;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH * 4] = {};
  ::GetModuleFileNameA(module, path, sizeof path);
  return path;
}

struct DriverDll : ::testing::Test {
  HMODULE module = ::LoadLibraryA(kDefaultDriverLibrary);
  void SetUp() override { ASSERT_NE(module, nullptr) << "no " << kDefaultDriverLibrary << " beside the test"; }
  void TearDown() override {
    if (module != nullptr) ::FreeLibrary(module);
  }
};

TEST_F(DriverDll, IsFoundByItsNameInTheProgramsFolder) {
  const std::string dll = Lower(ModulePath(module));
  EXPECT_EQ(FolderOf(dll), FolderOf(Lower(ModulePath(nullptr))));
  EXPECT_EQ(dll.substr(dll.find_last_of('\\') + 1), "atmcd32d.dll");

  // A link's driver with no name given is this library.
  const auto driver = CreateLibraryDriver();
  ASSERT_EQ(driver->Initialize(""), ReturnCode::Success);
  int32_t width = 0, height = 0;
  EXPECT_EQ(driver->GetDetector(&width, &height), ReturnCode::Success);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 256);
  EXPECT_EQ(DriverLibraryLoadFailure(), "");
}

TEST_F(DriverDll, ExportsEveryFunctionUnderItsPlainNameAndNothingElse) {
  const ExportTable table = Exports(module);
  std::vector<std::string> expected(std::begin(kDriverFunctionNames), std::end(kDriverFunctionNames));
  std::vector<std::string> names = table.names;
  std::sort(expected.begin(), expected.end());
  std::sort(names.begin(), names.end());
  // No "_Name@N" or "Name@N" of a decorated __stdcall export, no ordinal-only entry.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(table.functions, kDriverFunctionCount);
}

#if !defined(_WIN64)

// On 32-bit Windows the driver's functions use __stdcall: the function takes its arguments off
// the stack. With __cdecl the caller does; a caller and a library that disagree leave the
// stack wrong after every call.

template <typename R, typename... A>
constexpr bool IsStdcall(R(__stdcall*)(A...)) {
  return true;
}
template <typename R, typename... A>
constexpr bool IsStdcall(R(__cdecl*)(A...)) {
  return false;
}
template <typename R, typename... A>
constexpr int Arguments(R(__stdcall*)(A...)) {
  return static_cast<int>(sizeof...(A));
}

// The entry types through which the library calls the driver.
#define CCDLINK_EXPECT_STDCALL(Name, Params, Args) \
  static_assert(IsStdcall(driver::Name##Entry{}), "driver::" #Name "Entry is not __stdcall");
CCDLINK_DRIVER_FUNCTIONS(CCDLINK_EXPECT_STDCALL)
#undef CCDLINK_EXPECT_STDCALL

/// Calls fn with `count` 4-byte arguments pushed from the last to the first, as both
/// conventions pass them, and returns how many bytes of them the function took off the stack
/// itself: all of them under __stdcall, none under __cdecl. The stack is put right either way.
int CalleePops(void* fn, const uint32_t* args, int count) {
  int32_t shift = 0;
  int remaining = count;
  asm volatile(
      "movl %%esp, %%esi\n\t"  // esi survives the call in both conventions
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%edi,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%%ebx\n\t"
      "movl %%esp, %%edx\n\t"
      "subl %%esi, %%edx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=d"(shift), "+c"(remaining)
      : "b"(fn), "D"(args)
      : "eax", "esi", "memory", "cc");
  return shift + 4 * count;
}

TEST_F(DriverDll, EveryFunctionTakesItsOwnArgumentsOffTheStack) {
  // Every argument points into a zeroed buffer large enough for anything a function writes, so
  // each call either works or refuses its arguments; none writes out of bounds.
  static std::vector<uint32_t> scratch(1 << 20, 0);
  const auto pointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scratch.data()));
  const uint32_t args[6] = {pointer, pointer, pointer, pointer, pointer, pointer};
  struct Entry {
    const char* name;
    int arguments;
  };
#define CCDLINK_ENTRY(Name, Params, Args) Entry{#Name, Arguments(driver::Name##Entry{})},
  const Entry entries[] = {CCDLINK_DRIVER_FUNCTIONS(CCDLINK_ENTRY)};
#undef CCDLINK_ENTRY
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    void* fn = reinterpret_cast<void*>(::GetProcAddress(module, e.name));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(CalleePops(fn, args, e.arguments), 4 * e.arguments);
  }
}

#endif

// A driver named without a folder is looked for beside the program and in the system folders,
// never in the current folder, where anyone who can write a file could plant one; given by its
// path (absolute or relative) it is loaded from there.
TEST(DriverSearch, ABareNameIsNeverLoadedFromTheCurrentFolder) {
  const HMODULE camera = ::LoadLibraryA(kDefaultDriverLibrary);
  ASSERT_NE(camera, nullptr);
  const std::string original = ModulePath(camera);
  ::FreeLibrary(camera);
  char temp[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
  const std::string folder = std::string(temp) + "ccdlink-planted-" + std::to_string(::GetCurrentProcessId());
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string planted = folder + "\\planted-camera.dll";
  ASSERT_TRUE(::CopyFileA(original.c_str(), planted.c_str(), FALSE));
  char before[MAX_PATH * 4] = {};
  ::GetCurrentDirectoryA(sizeof before, before);
  ASSERT_TRUE(::SetCurrentDirectoryA(folder.c_str()));

  const std::string bare = DriverLibraryLoadFailure("planted-camera.dll");
  const std::string relative = DriverLibraryLoadFailure(".\\planted-camera.dll");
  const std::string absolute = DriverLibraryLoadFailure(planted);

  ::SetCurrentDirectoryA(before);
  ::DeleteFileA(planted.c_str());
  ::RemoveDirectoryA(folder.c_str());
  EXPECT_NE(bare, "") << "loaded from the current folder";
  EXPECT_EQ(relative, "");
  EXPECT_EQ(absolute, "");
}

TEST(DriverLoadFailure, CarriesTheSystemsReasonAndNumber) {
  const std::string reason = DriverLibraryLoadFailure("no-such-driver.dll");
  // ERROR_MOD_NOT_FOUND, with the system's text before it.
  const std::string code = " (system error 126)";
  ASSERT_GT(reason.size(), code.size()) << reason;
  EXPECT_EQ(reason.substr(reason.size() - code.size()), code) << reason;
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  const std::string path = DriverLibraryLoadFailure("C:\\no\\such\\folder\\atmcd32d.dll");
  EXPECT_FALSE(path.empty());
}

// The driver DLL of the other architecture (the camera maker's is 32-bit): the system's text
// names the library, not "%1", and the reason says which build loads it. The simulated camera's
// DLL with its machine type changed stands for one.
TEST(DriverLoadFailure, ADllOfTheOtherArchitectureNamesTheBuildThatLoadsIt) {
  char folder[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameA(nullptr, folder, MAX_PATH), 0u);
  std::string dll = folder;
  dll = dll.substr(0, dll.find_last_of("\\/") + 1) + kDefaultDriverLibrary;
  std::ifstream in(dll, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x100u) << dll;
  uint32_t pe = 0;
  std::memcpy(&pe, bytes.data() + 0x3C, 4);
  ASSERT_LT(pe + 6, bytes.size());
  const uint16_t other = sizeof(void*) == 8 ? 0x014C : 0x8664;  // i386 : x86-64
  std::memcpy(bytes.data() + pe + 4, &other, 2);
  const std::string path = ::testing::TempDir() + "other-architecture.dll";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  const std::string reason = DriverLibraryLoadFailure(path);
  std::remove(path.c_str());
  EXPECT_NE(reason.find("(system error 193): this program is " + std::string(sizeof(void*) == 8 ? "64" : "32") +
                        "-bit and loads " + (sizeof(void*) == 8 ? "64" : "32") + "-bit DLLs only"),
            std::string::npos)
      << reason;
  EXPECT_EQ(reason.find("%1"), std::string::npos) << reason;
  EXPECT_NE(reason.find(path), std::string::npos) << reason;
}

}  // namespace
}  // namespace ccdlink
