// The camera driver library: loaded at the first call of any function, each function looked up
// by name at its first call and kept for later calls.

#include <array>
#include <atomic>
#include <bit>
#include <mutex>

#include "ccdlink/LinkError.h"
#include "ccdlink/Platform.h"
#include "driver/ConstantsAndDeclares.h"
#include "platform/DynamicLibrary.h"

namespace ccdlink {
namespace {

class LibraryDriver final : public CameraDriver {
 public:
  explicit LibraryDriver(std::string library) : library_(std::move(library)) {}

// Each function calls the library's export of its name, resolved on first use.
#define CCDLINK_DRIVER_CALL_ENTRY(Name, Params, Args) \
  int32_t Name Params override { return Resolve<driver::Name##Entry>(DriverFunction::Name) Args; }
  CCDLINK_DRIVER_FUNCTIONS(CCDLINK_DRIVER_CALL_ENTRY)
#undef CCDLINK_DRIVER_CALL_ENTRY

 private:
  /// The function's pointer: the cached one, or the library's export of that name, loading the
  /// library first if needed. Raises 48 when the library cannot be loaded, 453 when it lacks the
  /// function; the next call tries again.
  template <typename Fn>
  Fn Resolve(DriverFunction f) {
    static_assert(sizeof(Fn) == sizeof(void*));
    void* entry = entries_[static_cast<std::size_t>(f)].load(std::memory_order_acquire);
    if (entry == nullptr) entry = Lookup(f);
    return std::bit_cast<Fn>(entry);
  }

  void* Lookup(DriverFunction f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!library_handle_) {
      library_handle_ = platform::DynamicLibrary::Open(library_);
      if (!library_handle_) throw LinkError::DllLoad();
    }
    const char* name = DriverFunctionName(f);
    void* entry = library_handle_->Symbol(name);
    if (entry == nullptr) throw LinkError::DllEntryPoint(name, library_);
    entries_[static_cast<std::size_t>(f)].store(entry, std::memory_order_release);
    return entry;
  }

  const std::string library_;
  std::mutex mutex_;
  std::unique_ptr<platform::DynamicLibrary> library_handle_;
  std::array<std::atomic<void*>, kDriverFunctionCount> entries_{};
};

}  // namespace

std::shared_ptr<CameraDriver> CreateLibraryDriver(const std::string& library) {
  return std::make_shared<LibraryDriver>(library);
}

std::string DriverLibraryLoadFailure(const std::string& library) {
  std::string reason;
  return platform::DynamicLibrary::Open(library, &reason) ? std::string() : reason;
}

}  // namespace ccdlink
