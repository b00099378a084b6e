/*
 * Runs a serving object on its own thread and measures a client object on the calling thread
 * against it: scalar calls, an image download, and the CPU share of either side while it has
 * nothing to do. The serving thread hands its link and port to the constructor through a promise,
 * and the destructor stops and joins that thread. A download needs an earlier Acquire on the same
 * client and server. Wall time and the CPU time of both threads go into an ExchangeRun, without
 * the camera's own work.
 */
#include "LibraryBench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

#include "TimedCamera.h"

namespace ccdlink::bench {
namespace {

// Keeps the 16 bits and changes their sign where needed: port 50000 becomes -15536, which has the
// same bytes on the wire.
int16_t WirePort(int32_t port) { return static_cast<int16_t>(static_cast<uint16_t>(port)); }

std::shared_ptr<TimedCamera> MakeCamera(int32_t side) {
  sim::SimulatedCamera::Options options;
  options.width = side;
  options.height = side;
  // Time runs a minute per look, so that an acquisition (seconds of simulated readout for a
  // large detector) is over by the next GetStatus: the benchmark measures the link, not the
  // camera.
  options.seconds = [ticks = std::make_shared<std::atomic<int64_t>>(0)] {
    // The first look gives 60, the second 120 and so on. The counter sits behind a shared_ptr, so
    // copies of this function go on counting together.
    return 60.0 * static_cast<double>(++*ticks);
  };
  return std::make_shared<TimedCamera>(std::make_shared<sim::SimulatedCamera>(options));
}

/// Publishes the serving object and its port once listening has begun: Serve raises
/// Disconnected right after it starts to listen, on the serving thread.
struct ReadySink final : CcdLinkEvents {
  CcdLink* link = nullptr;
  std::promise<std::pair<CcdLink*, int32_t>>* ready = nullptr;
  void Disconnected() override {
    // A promise takes one value, so a later Disconnected, with the pointer cleared, does nothing.
    if (ready == nullptr) return;
    ready->set_value({link, link->mdssAnswer()->ListeningPort()});
    ready = nullptr;
  }
};

void SleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

ServingObject::ServingObject(int32_t side) : camera_(MakeCamera(side)) {
  std::promise<std::pair<CcdLink*, int32_t>> ready;
  auto started = ready.get_future();
  // The link is built, served and destroyed on this thread. The sink is declared before the link
  // and so outlives it, and it is registered before Serve, whose first event it waits for.
  thread_ = std::thread([this, &ready] {
    ReadySink sink;
    sink.ready = &ready;
    try {
      CcdLinkParts parts;
      parts.driver = camera_;
      CcdLink link(std::move(parts));
      sink.link = &link;
      link.Client(false);
      link.mdssAnswer()->LocalAddress("127.0.0.1");
      link.Events(&sink);
      link.Serve(0);
      link.Events(nullptr);
    } catch (...) {
      // Once the port is published the constructor no longer listens to the promise, and a second
      // result would throw here, so a later failure just ends the thread.
      if (sink.ready != nullptr) sink.ready->set_exception(std::current_exception());
    }
  });
  try {
    std::tie(link_, port_) = started.get();
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a std::thread that
    // is still joinable would end the program.
    thread_.join();
    throw;
  }
}

ServingObject::~ServingObject() {
  // link_ points into the stack of thread_, so it is used before the join and not after it.
  link_->StopServing();
  thread_.join();
}

ClientObject::ClientObject(int32_t port) { link_.Connect("127.0.0.1", WirePort(port), 5); }

ClientObject::~ClientObject() {
  try {
    link_.Disconnect();
  } catch (const std::exception&) {
    // Nothing to do about a failing disconnect at the end of a measurement.
  }
}

void ClientObject::Acquire(int32_t side) {
  link_.SetReadMode(4);
  link_.SetAcquisitionMode(1);
  link_.SetExposureTime(0.0f);
  link_.SetImage(1, 1, 1, side, 1, side);
  link_.StartAcquisition();
  const double deadline = Now() + 60;
  int32_t status = ReturnCode::Acquiring;
  while (status == ReturnCode::Acquiring) {
    if (Now() > deadline) throw std::runtime_error("the simulated camera did not finish its acquisition");
    link_.GetStatus(status);
  }
}

ExchangeRun LibraryScalarExchanges(ClientObject& client, ServingObject& server, int64_t count, double maxSeconds) {
  int32_t status = 0;
  // Untimed calls first, so that both threads are already exchanging when the measurement starts.
  for (int i = 0; i < 8; ++i) client.Link().GetStatus(status);
  ExchangeRun run;
  // The wall clock is read last here and first at the end, which leaves the CPU-time readings out
  // of `seconds`.
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(server.Thread()), t0 = Now();
  int64_t i = 0;
  for (; i < count && (i % 16 != 0 || Now() - t0 < maxSeconds); ++i) client.Link().GetStatus(status);
  run.seconds = Now() - t0;
  run.clientCpu = ThreadCpu() - cpu0;
  run.serverCpu = ThreadCpu(server.Thread()) - server0;
  run.exchanges = i;
  return run;
}

ExchangeRun LibraryDownload(ClientObject& client, ServingObject& server, int32_t side) {
  // The product has to fit int32_t, which holds up to side 46340.
  const int32_t values = side * side;
  BoundedArray<int32_t> image(1, values);
  int32_t status = 0;
  client.Link().GetStatus(status);
  ExchangeRun run;
  const TimedCamera& camera = server.Camera();
  const double fill0 = camera.FillSeconds(), fillCpu0 = camera.FillCpu();
  const double cpu0 = ThreadCpu(), server0 = ThreadCpu(server.Thread()), t0 = Now();
  client.Link().GetAcquiredData(image, values);
  const double t1 = Now(), cpu1 = ThreadCpu(), server1 = ThreadCpu(server.Thread());
  run.aside = camera.FillSeconds() - fill0;
  // The client waits while the camera fills the store, so that time comes off the wall clock; the
  // CPU for it was spent on the server's thread and comes off serverCpu alone.
  run.seconds = t1 - t0 - run.aside;
  run.clientCpu = cpu1 - cpu0;
  run.serverCpu = server1 - server0 - (camera.FillCpu() - fillCpu0);
  run.exchanges = 1 + (values + 1023) / 1024;
  return run;
}

double IdleServerCpu(double seconds, bool withClient) {
  ServingObject server(16);
  std::unique_ptr<ClientObject> client;
  if (withClient) {
    // The client is declared after the server and so disconnects while the server is still
    // serving.
    client = std::make_unique<ClientObject>(server.Port());
    int32_t status = 0;
    client->Link().GetStatus(status);
  }
  SleepFor(0.1);
  const double cpu0 = ThreadCpu(server.Thread()), t0 = Now();
  SleepFor(seconds);
  // Divides by the time that really passed, since a sleep may last longer than asked.
  return (ThreadCpu(server.Thread()) - cpu0) / (Now() - t0);
}

double WaitingClientCpu(int32_t timeout, double& waited) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error(std::string("silent listener: ") + std::strerror(errno));
  }
  double share = 0;
  try {
    CcdLink client;
    client.ResponseTimeout(timeout);
    // The kernel completes the connection from the listener's backlog before accept is called, so
    // this one thread can play both ends. Nothing is ever sent on the accepted socket.
    client.Connect("127.0.0.1", WirePort(ntohs(addr.sin_port)), 5);
    const int accepted = ::accept(listener, nullptr, nullptr);
    const double cpu0 = ThreadCpu(), t0 = Now();
    int32_t status = 0;
    bool timedOut = false;
    try {
      client.GetStatus(status);
    } catch (const LinkError& e) {
      // Another error code, or a call that succeeds, leaves this false and turns into an exception
      // below, so that no share is reported for a wait that was cut short.
      timedOut = e.Code() == ReturnCode::NoResponse;
    }
    waited = Now() - t0;
    share = (ThreadCpu() - cpu0) / waited;
    if (accepted >= 0) ::close(accepted);
    if (!timedOut) throw std::runtime_error("the waiting client did not time out");
  } catch (...) {
    ::close(listener);
    throw;
  }
  ::close(listener);
  return share;
}

}  // namespace ccdlink::bench
