/*
 * Runs server and client in one process: a simulated camera is served from a background thread
 * while the calling thread connects to it over loopback and works as an ordinary client. RunDemo
 * reserves its output files, starts the server, waits for its port, connects, cools, takes a
 * spectrum and an image, and then shuts down in the reverse direction. The two threads meet only
 * in DemoServer, whose events hand the port and the start message over under a mutex.
 */
#include "Demo.h"

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Acquisition.h"
#include "Connection.h"
#include "Cooling.h"
#include "ErrorText.h"
#include "OutputFiles.h"
#include "ProgressLine.h"
#include "SimCamera.h"
#include "System.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

#if CCDLINK_TOOLS_FITS_PNG
#define CCDLINK_DEMO_FILES "writes demo-spectrum.fits/.png and demo-image.fits/.png."
#else
#define CCDLINK_DEMO_FILES "writes demo-spectrum.csv and demo-image.csv."
#endif

const char* kDemoUsage = R"(usage: ccdlink demo [--dir DIR] [--detector WxH]

Serves a simulated camera in this process on a free loopback port, connects to it, cools it,
takes a spectrum and an image and )" CCDLINK_DEMO_FILES R"(
The global --host and --port options are not used.

  --dir DIR        where to write the files, made if missing (default: the current folder)
  --detector WxH   detector size of the simulated camera

Example:
  mkdir -p demo-output && cd demo-output && ccdlink demo
)";

namespace {

// A serving link on its own thread, told its port once it listens.
class DemoServer final : public CcdLinkEvents {
 public:
  // The link is put in server mode and given its events and address before the thread starts, so
  // no event of Serve can come before this object is registered to hear it. Port 0 lets the system
  // pick a free one.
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
      // Runs after a normal return and after a LinkError alike, so that WaitForPort wakes even
      // when no port was ever set.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      ready_.notify_all();
    });
  }
  ~DemoServer() override { Stop(); }

  /// The port, once listening; throws if serving failed.
  uint16_t WaitForPort() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Either outcome ends the wait: a port, or a server thread that has finished. The predicate
    // also covers an event that came before the wait began.
    ready_.wait(lock, [&] { return port_ != 0 || done_; });
    if (port_ == 0) throw std::runtime_error("the demo server did not start: " + error_);
    return port_;
  }
  void Stop() {
    // A joined thread is no longer joinable, so the destructor's call does nothing after an
    // explicit Stop. The events are detached only after the join, since the serving thread may use
    // them until then.
    if (!thread_.joinable()) return;
    link_->StopServing();
    thread_.join();
    link_->Events(nullptr);
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Hands over the text and empties it, so a second call returns only what was logged since.
    return std::exchange(log_, {});
  }

  // Serves here as the signal that the link is listening: the first event records the port, and
  // later ones leave it as it is.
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
  // Guards port_, done_, error_ and log_, which the serving thread writes and the demo's thread
  // reads.
  std::mutex mutex_;
  std::condition_variable ready_;
  uint16_t port_ = 0;
  bool done_ = false;
  std::string error_;
  std::string log_;
};

}  // namespace

int RunDemo(const DemoOptions& options, Cancellation& cancel) {
  namespace fs = std::filesystem;
  // The files are checked and reserved (and a missing folder made) before anything runs; a
  // demo that ends early leaves no partial file, and no folder it made and left empty.
  const fs::path dir = fs::absolute(options.directory).lexically_normal();
  // FITS and PNG are chosen only when this build can write both; lacking either, each stem gives a
  // single CSV file.
  auto paths = [&](const std::string& stem) {
    if (Unwritable(FileFormat::Fits) == nullptr && Unwritable(FileFormat::Png) == nullptr) {
      return std::vector<std::string>{(dir / (stem + ".fits")).string(), (dir / (stem + ".png")).string()};
    }
    return std::vector<std::string>{(dir / (stem + ".csv")).string()};  // a build without CFITSIO and libpng
  };
  OutputFiles spectrumFiles(paths("demo-spectrum"), true);
  OutputFiles imageFiles(paths("demo-image"), true);

  SimSettings sim;
  sim.width = options.width;
  sim.height = options.height;
  sim.fastCooling = true;
  DemoServer server(MakeSimulatedCamera(sim));
  Endpoint endpoint;
  endpoint.port = server.WaitForPort();
  std::cout << "1. serving a simulated camera in this process on 127.0.0.1:" << endpoint.port << "\n";
  if (const auto started = server.Log(); !started.empty()) std::cout << "   the server says: " << started << "\n";

  // Declared after the server and so destroyed before it: when an exception leaves this function,
  // the client goes first and the server stops after it.
  ClientSession session(endpoint, cancel);
  CcdLink& link = session.Link();
  int32_t width = 0, height = 0;
  link.GetDetector(width, height);
  std::cout << "2. connected as a client; the camera has " << width << " x " << height << " pixels\n";

  std::cout << "3. cooling to -40 C (the simulated camera cools fast)\n";
  // Running out of the 120 seconds is not an error here; the demo goes on with the sensor as it
  // is.
  if (!Cool(link, -40, true, 120, IsTerminal(stdout), cancel)) std::cout << "   not yet stable; going on\n";

  std::vector<std::string> written, warnings;
  auto take = [&](const AcquireSettings& settings, OutputFiles& files) {
    Frame frame;
    {
      // The inner block ends the progress line before the files are written, and also when Acquire
      // throws.
      ProgressLine line(IsTerminal(stderr));
      AcquireHooks hooks;
      hooks.cancel = &cancel;
      hooks.downloading = [&](int32_t done, int32_t total) { line.Downloading(done, total); };
      frame = Acquire(link, settings, hooks);
    }
    cancel.Finishing("finishing the files; Ctrl-C again to abort");
    files.Write(frame, cancel, warnings);
    const WriteReport report = files.Commit(warnings);
    cancel.EndFinishing();
    if (!report.failures.empty()) throw std::runtime_error("cannot write " + report.failures.front());
    for (const auto& p : report.written) written.push_back(p);
    // Asked only after Commit, so a cancellation still pending stops the demo before its next
    // step, with this frame's files already in place.
    if (cancel.Requested()) throw Interrupted();
    return frame;
  };

  AcquireSettings spectrum;
  spectrum.mode = ReadMode::Fvb;
  spectrum.exposure = 0.2;
  const Frame s = take(spectrum, spectrumFiles);
  std::cout << "4. took a spectrum: full vertical binning, " << s.info.exposure << " s, " << s.width << " values\n";

  AcquireSettings image;
  image.mode = ReadMode::Image;
  image.exposure = 0.5;
  const Frame i = take(image, imageFiles);
  std::cout << "5. took an image: " << i.info.exposure << " s, " << i.width << " x " << i.height << " pixels\n";

  // The cooler is switched off first because that call still needs the connection.
  link.CoolerOFF();
  session.Link().Disconnect();
  server.Stop();
  std::cout << "6. cooler off, server stopped\n";
  for (const auto& w : warnings) std::cerr << "ccdlink: warning: " << w << "\n";
  std::cout << "files:\n";
  for (const auto& p : written) std::cout << "  " << p << "\n";
  return 0;
}

}  // namespace ccdlink::tools
