// _ccdlink_bench: the C++ side of the Python download benchmark. A serving object with the
// simulated camera on a thread of its own, and a client object driven from C++, so that a
// download from Python and the same download from C++ are measured in one run against one server.
// The time that the server spends in the camera's GetAcquiredData (the camera computing its image)
// is kept apart, so that the figures are those of the download.

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ccdlink/CcdLink.h"
#include "ccdlink/SimulatedCamera.h"

namespace py = pybind11;

namespace {

using ccdlink::CcdLink;
using ccdlink::sim::SimulatedCamera;
using Steady = std::chrono::steady_clock;

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

/// The simulated camera, with the time spent in GetAcquiredData counted.
class TimedCamera final : public ccdlink::CameraDriver {
 public:
  explicit TimedCamera(std::shared_ptr<SimulatedCamera> c) : c_(std::move(c)) {}
  double FillSeconds() const { return fill_.load(); }

  int32_t GetAcquiredData(int32_t* array, int32_t size) override {
    const auto t0 = Steady::now();
    const int32_t code = c_->GetAcquiredData(array, size);
    fill_.store(fill_.load() + Seconds(Steady::now() - t0));
    return code;
  }
  int32_t AbortAcquisition() override { return c_->AbortAcquisition(); }
  int32_t CoolerOFF() override { return c_->CoolerOFF(); }
  int32_t CoolerON() override { return c_->CoolerON(); }
  int32_t GetAcquisitionTimings(float* e, float* a, float* k) override { return c_->GetAcquisitionTimings(e, a, k); }
  int32_t GetDetector(int32_t* x, int32_t* y) override { return c_->GetDetector(x, y); }
  int32_t GetHardwareVersion(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e, int32_t* f) override {
    return c_->GetHardwareVersion(a, b, c, d, e, f);
  }
  int32_t GetHorizontalSpeed(int32_t i, int32_t* s) override { return c_->GetHorizontalSpeed(i, s); }
  int32_t GetNumberHorizontalSpeeds(int32_t* n) override { return c_->GetNumberHorizontalSpeeds(n); }
  int32_t GetNumberVerticalSpeeds(int32_t* n) override { return c_->GetNumberVerticalSpeeds(n); }
  int32_t GetSoftwareVersion(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e, int32_t* f) override {
    return c_->GetSoftwareVersion(a, b, c, d, e, f);
  }
  int32_t GetStatus(int32_t* s) override { return c_->GetStatus(s); }
  int32_t GetTemperature(int32_t* t) override { return c_->GetTemperature(t); }
  int32_t GetTemperatureRange(int32_t* lo, int32_t* hi) override { return c_->GetTemperatureRange(lo, hi); }
  int32_t GetVerticalSpeed(int32_t i, int32_t* s) override { return c_->GetVerticalSpeed(i, s); }
  int32_t I2CBurstRead(uint8_t a, int32_t n, uint8_t* d) override { return c_->I2CBurstRead(a, n, d); }
  int32_t I2CBurstWrite(uint8_t a, int32_t n, uint8_t* d) override { return c_->I2CBurstWrite(a, n, d); }
  int32_t InAuxPort(int32_t p, int32_t* s) override { return c_->InAuxPort(p, s); }
  int32_t Initialize(const char* dir) override { return c_->Initialize(dir); }
  int32_t OutAuxPort(int32_t p, int32_t s) override { return c_->OutAuxPort(p, s); }
  int32_t SetAccumulationCycleTime(float t) override { return c_->SetAccumulationCycleTime(t); }
  int32_t SetAcquisitionMode(int32_t m) override { return c_->SetAcquisitionMode(m); }
  int32_t SetComplexImage(int32_t n, int32_t* a) override { return c_->SetComplexImage(n, a); }
  int32_t SetExposureTime(float t) override { return c_->SetExposureTime(t); }
  int32_t SetFullImage(int32_t h, int32_t v) override { return c_->SetFullImage(h, v); }
  int32_t SetHorizontalSpeed(int32_t i) override { return c_->SetHorizontalSpeed(i); }
  int32_t SetImage(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) override {
    return c_->SetImage(a, b, c, d, e, f);
  }
  int32_t SetKineticCycleTime(float t) override { return c_->SetKineticCycleTime(t); }
  int32_t SetMultiTrack(int32_t n, int32_t h, int32_t o, int32_t* b, int32_t* g) override {
    return c_->SetMultiTrack(n, h, o, b, g);
  }
  int32_t SetNumberAccumulations(int32_t n) override { return c_->SetNumberAccumulations(n); }
  int32_t SetNumberKinetics(int32_t n) override { return c_->SetNumberKinetics(n); }
  int32_t SetRandomTracks(int32_t n, int32_t* a) override { return c_->SetRandomTracks(n, a); }
  int32_t SetReadMode(int32_t m) override { return c_->SetReadMode(m); }
  int32_t SetShutter(int32_t t, int32_t m, int32_t c, int32_t o) override { return c_->SetShutter(t, m, c, o); }
  int32_t SetSingleTrack(int32_t c, int32_t h) override { return c_->SetSingleTrack(c, h); }
  int32_t SetTemperature(int32_t t) override { return c_->SetTemperature(t); }
  int32_t SetTriggerMode(int32_t m) override { return c_->SetTriggerMode(m); }
  int32_t SetVerticalSpeed(int32_t i) override { return c_->SetVerticalSpeed(i); }
  int32_t ShutDown() override { return c_->ShutDown(); }
  int32_t StartAcquisition() override { return c_->StartAcquisition(); }

 private:
  std::shared_ptr<SimulatedCamera> c_;
  std::atomic<double> fill_{0};  // written by the serving thread only
};

/// Publishes the port once listening has begun (Disconnected follows the start of listening).
struct ReadySink final : ccdlink::CcdLinkEvents {
  CcdLink* link = nullptr;
  std::promise<int32_t>* ready = nullptr;
  void Disconnected() override {
    if (ready == nullptr) return;
    ready->set_value(link->mdssAnswer()->ListeningPort());
    ready = nullptr;
  }
};

/// A serving object on loopback with a side x side simulated camera, on a thread of its own.
class BenchServer {
 public:
  explicit BenchServer(int32_t side) {
    SimulatedCamera::Options o;
    o.width = side;
    o.height = side;
    // A minute passes per look at the clock: an acquisition is over by the next GetStatus.
    o.seconds = [ticks = std::make_shared<std::atomic<int64_t>>(0)] { return 60.0 * static_cast<double>(++*ticks); };
    camera_ = std::make_shared<TimedCamera>(std::make_shared<SimulatedCamera>(o));
    std::promise<int32_t> ready;
    auto port = ready.get_future();
    thread_ = std::thread([this, &ready] {
      ReadySink sink;
      sink.ready = &ready;
      try {
        ccdlink::CcdLinkParts parts;
        parts.driver = camera_;
        CcdLink link(std::move(parts));
        sink.link = &link;
        link_ = &link;
        link.Client(false);
        link.mdssAnswer()->LocalAddress("127.0.0.1");
        link.Events(&sink);
        link.Serve(0);
        link.Events(nullptr);
      } catch (...) {
        if (sink.ready != nullptr) sink.ready->set_exception(std::current_exception());
      }
    });
    try {
      port_ = port.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }
  ~BenchServer() { Stop(); }

  int32_t Port() const { return port_; }
  double FillSeconds() const { return camera_->FillSeconds(); }
  void Stop() {
    if (!thread_.joinable()) return;
    link_->StopServing();
    thread_.join();
  }

 private:
  std::shared_ptr<TimedCamera> camera_;
  std::thread thread_;
  CcdLink* link_ = nullptr;
  int32_t port_ = 0;
};

/// A client object on the default pump, as a C++ host makes it.
class CppClient {
 public:
  void Connect(int32_t port) {
    link_.Connect("127.0.0.1", static_cast<int16_t>(static_cast<uint16_t>(port)), 5);
    int32_t status = 0;
    link_.GetStatus(status);  // the server has taken this client by now
  }
  void Disconnect() { link_.Disconnect(); }

  /// One full image of side x side values acquired by the camera, so that downloads find one.
  void Acquire(int32_t side) {
    link_.SetReadMode(4);
    link_.SetImage(1, 1, 1, side, 1, side);
    link_.SetExposureTime(0.0f);
    link_.StartAcquisition();
    int32_t status = 0;
    do {
      link_.GetStatus(status);
    } while (status != ccdlink::ReturnCode::Idle);
  }

  /// Seconds of `count` GetStatus calls.
  double StatusCalls(int32_t count) {
    int32_t status = 0;
    const auto t0 = Steady::now();
    for (int32_t i = 0; i < count; ++i) link_.GetStatus(status);
    return Seconds(Steady::now() - t0);
  }

  /// Seconds of one GetAcquiredData of n values into a caller's array, less what the server
  /// spent in the camera meanwhile.
  double Download(int32_t n, const BenchServer& server) {
    if (buffer_.size() != static_cast<size_t>(n)) buffer_.assign(static_cast<size_t>(n), 0);
    const double fill = server.FillSeconds();
    const auto t0 = Steady::now();
    link_.GetAcquiredData(std::span<int32_t>(buffer_), n);
    const double seconds = Seconds(Steady::now() - t0);
    return seconds - (server.FillSeconds() - fill);
  }

 private:
  CcdLink link_;
  std::vector<int32_t> buffer_;
};

}  // namespace

PYBIND11_MODULE(_ccdlink_bench, m) {
  m.doc() = "The C++ side of the Python download benchmark.";
  py::class_<BenchServer>(m, "BenchServer")
      .def(py::init<int32_t>(), py::arg("side"), py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("port", &BenchServer::Port)
      .def("fill_seconds", &BenchServer::FillSeconds, "Seconds the camera has spent computing images so far.")
      .def("stop", &BenchServer::Stop, py::call_guard<py::gil_scoped_release>());
  py::class_<CppClient>(m, "CppClient")
      .def(py::init<>())
      .def("connect", &CppClient::Connect, py::arg("port"), py::call_guard<py::gil_scoped_release>())
      .def("disconnect", &CppClient::Disconnect, py::call_guard<py::gil_scoped_release>())
      .def("acquire", &CppClient::Acquire, py::arg("side"), py::call_guard<py::gil_scoped_release>())
      .def("status_calls", &CppClient::StatusCalls, py::arg("count"), py::call_guard<py::gil_scoped_release>())
      .def("download", &CppClient::Download, py::arg("n"), py::arg("server"), py::call_guard<py::gil_scoped_release>());
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ccdlink::LinkError& e) {
      PyErr_SetString(PyExc_RuntimeError, ("error " + std::to_string(e.Number()) + ": " + e.Description()).c_str());
    }
  });
}
