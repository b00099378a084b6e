// A client: connects to a CcdLink server, sets the exposure, takes an image and downloads it.
//   example_client [HOST [PORT]]
#include <ccdlink/CcdLink.h>
#include <ccdlink/ReturnCodes.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
  const int port = argc > 2 ? std::stoi(argv[2]) : 4100;
  try {
    ccdlink::CcdLink camera;
    camera.Connect(host, static_cast<int16_t>(port), 5);  // wait up to 5 s

    int32_t width = 0, height = 0;
    camera.GetDetector(width, height);
    camera.SetReadMode(4);  // image
    camera.SetImage(1, 1, 1, width, 1, height);
    camera.SetExposureTime(0.1f);
    camera.StartAcquisition();

    int32_t status = 0;
    do {  // until the camera is idle again
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      camera.GetStatus(status);
    } while (status != ccdlink::ReturnCode::Idle);

    ccdlink::BoundedArray<int32_t> image(0, width * height - 1);
    camera.GetAcquiredData(image, width * height);
    long long sum = 0;
    for (int32_t v : image.Values()) sum += v;
    std::printf("%d x %d image, mean %.1f\n", width, height, static_cast<double>(sum) / (width * height));
    camera.Disconnect();
  } catch (const ccdlink::LinkError& e) {
    std::fprintf(stderr, "error 0x%08X: %s\n", static_cast<unsigned>(e.Number()), e.Description().c_str());
    return 1;
  }
  return 0;
}
