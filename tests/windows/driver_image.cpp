// driver_image: one full-frame image acquired straight through a driver library, set up as
// "ccdlink acquire" with its defaults sets up the camera (single scan, image read mode, no
// binning, the first speeds, the shutter automatic on a high signal, the internal trigger),
// written as the CSV file that "ccdlink acquire --out FILE.csv" writes. A simulated camera in a fresh
// process gives the image that a fresh server's camera gives for its first acquisition, so the
// file is what a download from such a server must equal.
//   driver_image [--library PATH] [--exposure S] OUT.csv      (library default: atmcd32d.dll)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Cancellation.h"
#include "CsvWriter.h"
#include "Frame.h"
#include "ccdlink/Platform.h"
#include "ccdlink/ReturnCodes.h"
#include "driver/ConstantsAndDeclares.h"

namespace {

int Fail(const std::string& what, int32_t code) {
  std::fprintf(stderr, "driver_image: %s returned %d\n", what.c_str(), static_cast<int>(code));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ccdlink;
  std::string library = kDefaultDriverLibrary, out;
  float exposure = 0.1f;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (a == "--exposure" && i + 1 < argc) {
      exposure = std::strtof(argv[++i], nullptr);
    } else if (a == "--help") {
      std::printf("usage: driver_image [--library PATH] [--exposure S] OUT.csv\n");
      return 0;
    } else {
      out = a;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "driver_image: no output file (driver_image --help)\n");
    return 2;
  }
  try {
    const auto driver = CreateLibraryDriver(library);
    int32_t width = 0, height = 0;
    if (const int32_t c = driver->Initialize(""); c != ReturnCode::Success) return Fail("Initialize", c);
    if (const int32_t c = driver->GetDetector(&width, &height); c != ReturnCode::Success) return Fail("GetDetector", c);
    // In the order in which acquire calls them.
    const int32_t steps[] = {driver->SetAcquisitionMode(kAcquisitionSingleScan),
                             driver->SetNumberAccumulations(1),
                             driver->SetReadMode(kReadImage),
                             driver->SetImage(1, 1, 1, width, 1, height),
                             driver->SetHorizontalSpeed(0),
                             driver->SetVerticalSpeed(0),
                             driver->SetShutter(kShutterTtlHigh, kShutterAuto, 0, 0),
                             driver->SetTriggerMode(kTriggerInternal),
                             driver->SetExposureTime(exposure),
                             driver->StartAcquisition()};
    for (const int32_t c : steps) {
      if (c != ReturnCode::Success) return Fail("setting up the acquisition", c);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int32_t status = 0; driver->GetStatus(&status) == ReturnCode::Success && status != ReturnCode::Idle;) {
      if (std::chrono::steady_clock::now() > end) return Fail("GetStatus", status);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tools::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.values = tools::PixelBuffer(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (const int32_t c = driver->GetAcquiredData(frame.values.data(), width * height); c != ReturnCode::Success) {
      return Fail("GetAcquiredData", c);
    }
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + out);
    tools::Cancellation never;
    tools::WriteCsv(frame, file, never);
    if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + out);
    driver->ShutDown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "driver_image: %s\n", e.what());
    return 1;
  }
  return 0;
}
