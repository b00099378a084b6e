#pragma once
// A TCP relay on loopback that holds every byte for a fixed time in each direction: a link with
// a one-way delay, for measuring what the protocol and its pipelining do over a real network.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ccdlink::bench {

class DelayRelay {
 public:
  /// Listens on a free loopback port; each connection accepted there is joined to a new
  /// connection to `targetPort` on loopback, and bytes cross in either direction `oneWay` after
  /// they arrived.
  DelayRelay(int32_t targetPort, std::chrono::microseconds oneWay);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  int32_t Port() const { return port_; }

 private:
  struct Direction;
  void AcceptLoop();

  int32_t targetPort_;
  std::chrono::microseconds oneWay_;
  int listener_ = -1;
  int32_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Direction>> directions_;
};

}  // namespace ccdlink::bench
