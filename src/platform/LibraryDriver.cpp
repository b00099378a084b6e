// The camera driver library: loaded at the first call of any function, each function looked up
// by name at its first call and kept for later calls.

#include <array>
#include <atomic>
#include <bit>
#include <mutex>

#include "ccdlink/LinkError.h"
#include "ccdlink/Platform.h"
#include "commands/ConstantsAndDeclares.h"
#include "platform/DynamicLibrary.h"

namespace ccdlink {
namespace {

class LibraryDriver final : public CameraDriver {
 public:
  explicit LibraryDriver(std::string library) : library_(std::move(library)) {}

// The function pointer of the named function, resolved on first use.
#define CCDLINK_ENTRY(Name) Resolve<PFN_##Name>(DriverFunction::Name)

  int32_t AbortAcquisition() override { return CCDLINK_ENTRY(AbortAcquisition)(); }
  int32_t CoolerOFF() override { return CCDLINK_ENTRY(CoolerOFF)(); }
  int32_t CoolerON() override { return CCDLINK_ENTRY(CoolerON)(); }
  int32_t GetAcquiredData(int32_t* array, int32_t size) override {
    return CCDLINK_ENTRY(GetAcquiredData)(array, size);
  }
  int32_t GetAcquisitionTimings(float* exposure, float* accumulate, float* kinetic) override {
    return CCDLINK_ENTRY(GetAcquisitionTimings)(exposure, accumulate, kinetic);
  }
  int32_t GetDetector(int32_t* xpixels, int32_t* ypixels) override {
    return CCDLINK_ENTRY(GetDetector)(xpixels, ypixels);
  }
  int32_t GetHardwareVersion(int32_t* PCB, int32_t* Flex, int32_t* dummy1, int32_t* dummy2, int32_t* dummy3,
                             int32_t* dummy4) override {
    return CCDLINK_ENTRY(GetHardwareVersion)(PCB, Flex, dummy1, dummy2, dummy3, dummy4);
  }
  int32_t GetHorizontalSpeed(int32_t index, int32_t* speed) override {
    return CCDLINK_ENTRY(GetHorizontalSpeed)(index, speed);
  }
  int32_t GetNumberHorizontalSpeeds(int32_t* number) override {
    return CCDLINK_ENTRY(GetNumberHorizontalSpeeds)(number);
  }
  int32_t GetNumberVerticalSpeeds(int32_t* number) override { return CCDLINK_ENTRY(GetNumberVerticalSpeeds)(number); }
  int32_t GetSoftwareVersion(int32_t* eprom, int32_t* coffile, int32_t* vxdrev, int32_t* vxdver, int32_t* dllrev,
                             int32_t* dllver) override {
    return CCDLINK_ENTRY(GetSoftwareVersion)(eprom, coffile, vxdrev, vxdver, dllrev, dllver);
  }
  int32_t GetStatus(int32_t* status) override { return CCDLINK_ENTRY(GetStatus)(status); }
  int32_t GetTemperature(int32_t* temperature) override { return CCDLINK_ENTRY(GetTemperature)(temperature); }
  int32_t GetTemperatureRange(int32_t* mintemp, int32_t* maxtemp) override {
    return CCDLINK_ENTRY(GetTemperatureRange)(mintemp, maxtemp);
  }
  int32_t GetVerticalSpeed(int32_t index, int32_t* speed) override {
    return CCDLINK_ENTRY(GetVerticalSpeed)(index, speed);
  }
  int32_t I2CBurstRead(uint8_t address, int32_t number, uint8_t* data) override {
    return CCDLINK_ENTRY(I2CBurstRead)(address, number, data);
  }
  int32_t I2CBurstWrite(uint8_t address, int32_t number, uint8_t* data) override {
    return CCDLINK_ENTRY(I2CBurstWrite)(address, number, data);
  }
  int32_t InAuxPort(int32_t port, int32_t* state) override { return CCDLINK_ENTRY(InAuxPort)(port, state); }
  int32_t Initialize(const char* dir) override { return CCDLINK_ENTRY(Initialize)(dir); }
  int32_t OutAuxPort(int32_t port, int32_t state) override { return CCDLINK_ENTRY(OutAuxPort)(port, state); }
  int32_t SetAccumulationCycleTime(float time) override { return CCDLINK_ENTRY(SetAccumulationCycleTime)(time); }
  int32_t SetAcquisitionMode(int32_t mode) override { return CCDLINK_ENTRY(SetAcquisitionMode)(mode); }
  int32_t SetComplexImage(int32_t numAreas, int32_t* areas) override {
    return CCDLINK_ENTRY(SetComplexImage)(numAreas, areas);
  }
  int32_t SetExposureTime(float time) override { return CCDLINK_ENTRY(SetExposureTime)(time); }
  int32_t SetFullImage(int32_t hbin, int32_t vbin) override { return CCDLINK_ENTRY(SetFullImage)(hbin, vbin); }
  int32_t SetHorizontalSpeed(int32_t index) override { return CCDLINK_ENTRY(SetHorizontalSpeed)(index); }
  int32_t SetImage(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart, int32_t vend) override {
    return CCDLINK_ENTRY(SetImage)(hbin, vbin, hstart, hend, vstart, vend);
  }
  int32_t SetKineticCycleTime(float time) override { return CCDLINK_ENTRY(SetKineticCycleTime)(time); }
  int32_t SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t* bottom, int32_t* gap) override {
    return CCDLINK_ENTRY(SetMultiTrack)(number, height, offset, bottom, gap);
  }
  int32_t SetNumberAccumulations(int32_t number) override { return CCDLINK_ENTRY(SetNumberAccumulations)(number); }
  int32_t SetNumberKinetics(int32_t number) override { return CCDLINK_ENTRY(SetNumberKinetics)(number); }
  int32_t SetRandomTracks(int32_t numTracks, int32_t* areas) override {
    return CCDLINK_ENTRY(SetRandomTracks)(numTracks, areas);
  }
  int32_t SetReadMode(int32_t mode) override { return CCDLINK_ENTRY(SetReadMode)(mode); }
  int32_t SetShutter(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime) override {
    return CCDLINK_ENTRY(SetShutter)(type, mode, closingtime, openingtime);
  }
  int32_t SetSingleTrack(int32_t centre, int32_t height) override {
    return CCDLINK_ENTRY(SetSingleTrack)(centre, height);
  }
  int32_t SetTemperature(int32_t temperature) override { return CCDLINK_ENTRY(SetTemperature)(temperature); }
  int32_t SetTriggerMode(int32_t mode) override { return CCDLINK_ENTRY(SetTriggerMode)(mode); }
  int32_t SetVerticalSpeed(int32_t index) override { return CCDLINK_ENTRY(SetVerticalSpeed)(index); }
  int32_t ShutDown() override { return CCDLINK_ENTRY(ShutDown)(); }
  int32_t StartAcquisition() override { return CCDLINK_ENTRY(StartAcquisition)(); }

#undef CCDLINK_ENTRY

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
