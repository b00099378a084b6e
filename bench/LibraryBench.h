#pragma once
// The library's side of the benchmark: a serving object on a thread of its own with the
// simulated camera, and a client object on the calling thread.

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "Measure.h"
#include "TimedCamera.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::bench {

/// A serving object (Client false, the simulated camera as its driver) serving on a free
/// loopback port on its own thread, from construction until destruction.
class ServingObject {
 public:
  /// `side`: the simulated detector is side x side pixels.
  explicit ServingObject(int32_t side);
  ~ServingObject();
  ServingObject(const ServingObject&) = delete;
  ServingObject& operator=(const ServingObject&) = delete;

  /// The port it listens on.
  int32_t Port() const { return port_; }
  /// The thread that runs Serve.
  pthread_t Thread() { return thread_.native_handle(); }
  /// Its driver.
  const TimedCamera& Camera() const { return *camera_; }

 private:
  std::shared_ptr<TimedCamera> camera_;
  std::thread thread_;
  CcdLink* link_ = nullptr;  // lives on thread_, from before port_ is known until StopServing
  int32_t port_ = 0;
};

/// A client object connected to a serving object.
class ClientObject {
 public:
  explicit ClientObject(int32_t port);
  ~ClientObject();
  ClientObject(const ClientObject&) = delete;
  ClientObject& operator=(const ClientObject&) = delete;

  CcdLink& Link() { return link_; }

  /// Acquires one full image of side x side values with the camera, so that downloads find one.
  void Acquire(int32_t side);

 private:
  CcdLink link_;
};

/// `count` GetStatus calls, or fewer when `maxSeconds` have passed.
ExchangeRun LibraryScalarExchanges(ClientObject& client, ServingObject& server, int64_t count, double maxSeconds = 1e9);

/// One GetAcquiredData of side x side values into a caller's array. The time and CPU that the
/// camera spends computing the image into the server's store are left out (in `aside`).
ExchangeRun LibraryDownload(ClientObject& client, ServingObject& server, int32_t side);

/// CPU share (CPU seconds per wall second) of a serving object's thread over `seconds`, with a
/// connected client that sends nothing when `withClient`, else with nobody connected.
double IdleServerCpu(double seconds, bool withClient);

/// CPU share of a client object's thread while it waits `timeout` seconds for a reply that does
/// not come. `waited` receives the wall time of the call.
double WaitingClientCpu(int32_t timeout, double& waited);

}  // namespace ccdlink::bench
