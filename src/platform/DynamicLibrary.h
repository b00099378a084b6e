#pragma once
/// A shared library opened by name or path, and the addresses of its exported functions. One
/// implementation per platform: posix/DynamicLibrary.cpp (dlopen), windows/DynamicLibrary.cpp
/// (LoadLibrary).

#include <memory>
#include <string>

namespace ccdlink::platform {

class DynamicLibrary {
 public:
  /// Opens the library; empty when it cannot be loaded, with the system loader's reason in
  /// `reason` when one is given.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& library, std::string* reason = nullptr);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  /// The address of an exported function; null when the library has none of that name.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace ccdlink::platform
