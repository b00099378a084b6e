#pragma once
// The driver's one client of the camera server: a thread of its own that owns the connection
// and runs the camera's calls one after the other, so that no exposure, download or slow reply
// ever holds up the INDI event loop. What comes of each call is posted back to the loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Acquisition.h"
#include "Cancellation.h"
#include "Connection.h"
#include "Temperature.h"

namespace ccdlink::indi {

/// What the driver learns of the camera on connecting.
struct CameraFacts {
  int32_t width = 0, height = 0;          ///< detector pixels
  int32_t lowest = 0, highest = 0;        ///< set points the camera takes, degrees C
  std::vector<int32_t> hspeeds, vspeeds;  ///< microseconds per pixel and per row shift, by index
};

/// The camera's state, read between other work.
struct CameraReading {
  tools::TemperatureReading temperature;
  std::optional<int32_t> status;  ///< GetStatus's code, when it was read
};

/// The thread that owns the link. Its functions are called from the owner's thread (the event
/// loop) only, and everything they hand back runs there too, through post. What was asked for
/// before a Disconnect, or before the Connect after it, never comes back.
class CameraWorker {
 public:
  using Post = std::function<void(std::function<void()>)>;

  struct Events {
    /// The connection is gone (text says why); attempt 0 when it is found gone, then each
    /// attempt to connect again that failed, one per retry period.
    std::function<void(const std::string& text, int attempt)> lost;
    /// A lost connection is back.
    std::function<void(const CameraFacts& facts)> recovered;
  };

  CameraWorker(Post post, Events events, std::chrono::milliseconds retry = std::chrono::seconds(2));
  ~CameraWorker();
  CameraWorker(const CameraWorker&) = delete;
  CameraWorker& operator=(const CameraWorker&) = delete;

  /// Connects and reads the camera's facts, and waits for both (as long as the endpoint's time
  /// limits say). Throws tools::ConnectError, or LinkError when the camera does not answer.
  CameraFacts Connect(const tools::Endpoint& endpoint);
  /// Closes the connection and stops trying again; calls not yet run are dropped, and an
  /// acquisition under way is aborted.
  void Disconnect();

  /// Runs a call on the link. failed gets the error as the tools print it ("error 20067
  /// (0x80044E63): ...") when the call raises, or cannot run for want of a connection; done
  /// follows a call that returned.
  void Call(std::function<void(CcdLink&)> call, std::function<void()> done,
            std::function<void(const std::string& error)> failed);

  /// Reads the temperature and the status, unless a reading waits to run already. Nothing
  /// comes back while the connection is lost.
  void Poll(std::function<void(const CameraReading&)> done);

  /// What an acquisition tells while it runs, and how it ends.
  struct AcquisitionHooks {
    /// Seconds since the exposure began, now and then while the camera exposes.
    std::function<void(double elapsed)> exposing;
    /// The camera's state during a long exposure.
    std::function<void(const CameraReading&)> reading;
    std::function<void(const std::string& error)> failed;
    /// Ended by Abort (or Disconnect).
    std::function<void()> aborted;
  };
  /// What the worker makes of a frame, there, for the owner: it returns what then runs on the
  /// owner's thread. An exception of its own fails the acquisition.
  using Finish = std::function<std::function<void()>(tools::Frame& frame)>;
  /// Takes one acquisition with the recipe; exposing and reading come at most every `every`.
  void Acquire(const tools::AcquireSettings& settings, Finish finish, AcquisitionHooks hooks,
               std::chrono::milliseconds every);
  /// Aborts the acquisition under way, if any, in its exposure or its download.
  void Abort();

 private:
  struct Job {
    std::function<void(CcdLink&)> run;
    std::function<void(const std::string& error)> failed;
    uint64_t generation = 0;
    bool poll = false;
  };
  struct ConnectRequest {
    tools::Endpoint endpoint;
    uint64_t generation = 0;
    std::promise<CameraFacts> result;
  };

  void Run();
  void RunJob(Job& job);
  void Open(ConnectRequest& request);
  void Reconnect();
  void MarkLost(const std::string& text);
  /// Posts fn, to run only if no Connect or Disconnect has come since generation.
  void PostFor(uint64_t generation, std::function<void()> fn);

  const Post post_;
  const Events events_;
  const std::chrono::milliseconds retry_;
  uint64_t ownerGeneration_ = 0;  ///< the owner's thread's alone

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::optional<ConnectRequest> connect_;
  bool close_ = false;
  bool stopping_ = false;
  bool pollQueued_ = false;
  std::shared_ptr<tools::Cancellation> current_;  ///< the acquisition under way
  tools::Cancellation quit_;                      ///< ends a connection attempt on destruction

  // The worker thread's alone.
  std::unique_ptr<tools::ClientSession> session_;
  std::optional<tools::Endpoint> endpoint_;  ///< to connect to again once lost
  uint64_t sessionGeneration_ = 0;
  bool lost_ = false;
  std::string lostText_;
  int attempts_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_{};

  std::thread thread_;
};

}  // namespace ccdlink::indi
