#pragma once
// A serving link object on its own thread over loopback TCP, for end-to-end tests: started on
// port 0, its port learnt from its listening socket, stopped with StopServing and joined.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ccdlink/CcdLink.h"
#include "support/StandIns.h"

namespace ccdlink::test {

class ServerRig {
 public:
  /// Starts serving with the given driver; `setup` runs on the server thread before Serve. On
  /// port 0 the system chooses the port; another is for a server started again where one was.
  explicit ServerRig(std::shared_ptr<CameraDriver> driver, std::function<void(CcdLink&)> setup = {}, int16_t port = 0);
  ~ServerRig();
  ServerRig(const ServerRig&) = delete;
  ServerRig& operator=(const ServerRig&) = delete;

  /// The port listened on (0 if serving did not start).
  int16_t Port() const { return port_; }
  /// Events seen so far, and waiting (up to 2 s) until they satisfy a condition.
  std::vector<std::string> Events();
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done);
  /// Waits until `event` has been raised `count` times in all.
  bool WaitForCount(const std::string& event, size_t count);
  std::vector<std::string> TakeEvents();
  /// Ends serving and joins the thread.
  void Stop();
  /// The error that ended Serve, if any.
  std::string error;

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  CcdLink* link_ = nullptr;
  int16_t port_ = 0;
  bool started_ = false;
  bool done_ = false;
};

/// A client link connected to the rig's port on 127.0.0.1.
std::unique_ptr<CcdLink> ConnectedClient(const ServerRig& rig);

}  // namespace ccdlink::test
