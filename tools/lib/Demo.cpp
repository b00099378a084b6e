#include "Demo.h"

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "Session.h"
#include "SimCamera.h"
#include "System.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

const char* kDemoUsage = R"(usage: ccdlink demo [--dir DIR] [--detector WxH]

Serves a simulated camera in this process on a free loopback port, connects to it, cools it,
takes a spectrum and an image and writes demo-spectrum.fits/.png and demo-image.fits/.png.
The global --host and --port options are not used.

  --dir DIR        where to write the files (default: the current folder)
  --detector WxH   detector size of the simulated camera

Example:
  mkdir -p demo-output && cd demo-output && ccdlink demo
)";

namespace {

// A serving link on its own thread, told its port once it listens.
class DemoServer final : public CcdLinkEvents {
 public:
  explicit DemoServer(std::shared_ptr<CameraDriver> driver) {
    CcdLinkParts parts;
    parts.driver = std::move(driver);
    link_ = std::make_unique<CcdLink>(std::move(parts));
    link_->Client(false);
    link_->Events(this);
    link_->mdssAnswer()->LocalAddress("127.0.0.1");
    thread_ = std::thread([this] {
      try {
        link_->Serve(0);
      } catch (const LinkError& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = FormatError(e);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      ready_.notify_all();
    });
  }
  ~DemoServer() override { Stop(); }

  /// The port, once listening; throws if serving failed.
  uint16_t WaitForPort() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return port_ != 0 || done_; });
    if (port_ == 0) throw std::runtime_error("the demo server did not start: " + error_);
    return port_;
  }
  void Stop() {
    if (!thread_.joinable()) return;
    link_->StopServing();
    thread_.join();
    link_->Events(nullptr);
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(log_, {});
  }

  void Disconnected() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (port_ == 0) port_ = static_cast<uint16_t>(link_->mdssAnswer()->ListeningPort());
    ready_.notify_all();
  }
  void Log(std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (message.rfind("Server mode started", 0) == 0) log_ += message;
  }

 private:
  std::unique_ptr<CcdLink> link_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  uint16_t port_ = 0;
  bool done_ = false;
  std::string error_;
  std::string log_;
};

}  // namespace

int RunDemo(const DemoOptions& options) {
  namespace fs = std::filesystem;
  if (!HaveSimulatedCamera()) {
    std::cerr << "ccdlink: this build has no simulated camera\n";
    return 1;
  }
  std::error_code ec;
  fs::create_directories(options.directory, ec);
  const fs::path dir = fs::absolute(options.directory).lexically_normal();
  if (!CanWriteIn(dir.string())) {
    std::cerr << "ccdlink: cannot write in " << dir.string() << "\n";
    return 1;
  }

  SimSettings sim;
  sim.width = options.width;
  sim.height = options.height;
  sim.fastCooling = true;
  DemoServer server(MakeSimulatedCamera(sim));
  Endpoint endpoint;
  endpoint.port = server.WaitForPort();
  std::cout << "1. serving a simulated camera in this process on 127.0.0.1:" << endpoint.port << "\n";
  if (const auto started = server.Log(); !started.empty()) std::cout << "   the server says: " << started << "\n";

  ClientSession session(endpoint);
  CcdLink& link = session.Link();
  int32_t width = 0, height = 0;
  link.GetDetector(width, height);
  std::cout << "2. connected as a client; the camera has " << width << " x " << height << " pixels\n";

  std::cout << "3. cooling to -40 C (the simulated camera cools fast)\n";
  if (!Cool(link, -40, true, 120, IsTerminal(stdout))) std::cout << "   not yet stable; going on\n";

  bool ok = true;
  std::vector<std::string> written;
  auto save = [&](const Frame& frame, const std::string& stem) {
#if CCDLINK_TOOLS_FITS_PNG
    for (const char* ext : {".fits", ".png"}) {
#else
    for (const char* ext : {".csv"}) {  // a build without CFITSIO and libpng
#endif
      const std::string path = (dir / (stem + ext)).string();
      try {
        WriteFileAtomically(path, Encode(frame, *FormatOf(path)));
        written.push_back(path);
      } catch (const std::exception& e) {
        std::cerr << "ccdlink: " << e.what() << "\n";
        ok = false;
      }
    }
  };

  AcquireSettings spectrum;
  spectrum.mode = ReadMode::Fvb;
  spectrum.exposure = 0.2;
  const Frame s = Acquire(link, spectrum, IsTerminal(stderr));
  std::cout << "4. took a spectrum: full vertical binning, " << s.exposure << " s, " << s.width << " values\n";
  save(s, "demo-spectrum");

  AcquireSettings image;
  image.mode = ReadMode::Image;
  image.exposure = 0.5;
  const Frame i = Acquire(link, image, IsTerminal(stderr));
  std::cout << "5. took an image: " << i.exposure << " s, " << i.width << " x " << i.height << " pixels\n";
  save(i, "demo-image");

  link.CoolerOFF();
  session.Link().Disconnect();
  server.Stop();
  std::cout << "6. cooler off, server stopped\n";
  std::cout << "files:\n";
  for (const auto& p : written) std::cout << "  " << p << "\n";
  return ok ? 0 : 1;
}

}  // namespace ccdlink::tools
