// _ccdlink_bench: the C++ side of the Python download benchmark. The benchmark's serving object
// (the simulated camera, on a thread of its own) and its client object driven from C++, so that a
// download from Python and the same download from C++ are measured in one run against one server.
// The time that the server spends in the camera's GetAcquiredData (the camera computing its image)
// is kept apart, so that the figures are those of the download.

#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "LibraryBench.h"
#include "ccdlink/CcdLink.h"

namespace py = pybind11;

namespace {

using ccdlink::bench::ClientObject;
using ccdlink::bench::ServingObject;
using Steady = std::chrono::steady_clock;

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

/// A serving object on loopback with a side x side simulated camera, until Stop.
class BenchServer {
 public:
  explicit BenchServer(int32_t side) : server_(std::make_unique<ServingObject>(side)), port_(server_->Port()) {}
  int32_t Port() const { return port_; }
  double FillSeconds() const { return Serving().Camera().FillSeconds(); }
  void Stop() { server_.reset(); }

 private:
  const ServingObject& Serving() const {
    if (!server_) throw std::runtime_error("the benchmark's server has stopped");
    return *server_;
  }

  std::unique_ptr<ServingObject> server_;
  int32_t port_;
};

/// A client object on the default pump, as a C++ host makes it.
class CppClient {
 public:
  void Connect(int32_t port) {
    client_ = std::make_unique<ClientObject>(port);
    int32_t status = 0;
    client_->Link().GetStatus(status);  // the server has taken this client by now
  }
  void Disconnect() { client_.reset(); }

  /// One full image of side x side values acquired by the camera, so that downloads find one.
  void Acquire(int32_t side) { Connected().Acquire(side); }

  /// Seconds of `count` GetStatus calls.
  double StatusCalls(int32_t count) {
    ccdlink::CcdLink& link = Connected().Link();
    int32_t status = 0;
    const auto t0 = Steady::now();
    for (int32_t i = 0; i < count; ++i) link.GetStatus(status);
    return Seconds(Steady::now() - t0);
  }

  /// Seconds of one GetAcquiredData of n values into a caller's array, less what the server
  /// spent in the camera meanwhile.
  double Download(int32_t n, const BenchServer& server) {
    ccdlink::CcdLink& link = Connected().Link();
    if (buffer_.size() != static_cast<size_t>(n)) buffer_.assign(static_cast<size_t>(n), 0);
    const double fill = server.FillSeconds();
    const auto t0 = Steady::now();
    link.GetAcquiredData(std::span<int32_t>(buffer_), n);
    const double seconds = Seconds(Steady::now() - t0);
    return seconds - (server.FillSeconds() - fill);
  }

 private:
  ClientObject& Connected() {
    if (!client_) throw std::runtime_error("the benchmark's C++ client is not connected");
    return *client_;
  }

  std::unique_ptr<ClientObject> client_;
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
