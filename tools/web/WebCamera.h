#pragma once
// The web program's one client of the camera server: a thread that owns the connection, keeps
// the camera's state, runs what the pages ask for one at a time, and tells every page through
// the event hub. Pages never talk to the camera server themselves.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Acquisition.h"
#include "Cancellation.h"
#include "Connection.h"
#include "Frame.h"
#include "WebEvents.h"

namespace ccdlink::tools {

/// A control that the camera's present state does not allow; `status` is the HTTP status.
class ControlRefused : public std::runtime_error {
 public:
  ControlRefused(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

struct WebCameraTimes {
  std::chrono::milliseconds poll{1000};       ///< status and temperature, while nothing else runs
  std::chrono::milliseconds reconnect{2000};  ///< between attempts to reach a lost server
  std::chrono::minutes history{30};           ///< temperatures kept
};

class WebCamera {
 public:
  WebCamera(Endpoint endpoint, EventHub& hub, WebCameraTimes times = {});
  ~WebCamera();
  WebCamera(const WebCamera&) = delete;
  WebCamera& operator=(const WebCamera&) = delete;

  /// Ends the work: an acquisition under way is aborted, the connection closed, the thread
  /// joined. Called by the destructor too.
  void Shutdown();

  // Controls, from any thread. Each checks its input and the state at once and throws
  // UsageError (a bad value, as the command line words it) or ControlRefused; the camera's
  // own errors reach every page as "error" events.

  /// The sensor's set point in degrees C, within the camera's range.
  void SetPoint(const std::string& text);
  void Cooler(bool on);
  /// One acquisition, or with live one after the other until Stop.
  void Acquire(const AcquireSettings& settings, bool live);
  /// Ends live mode and aborts an exposure under way (a download under way is finished).
  void Stop();

  /// Everything a page shows, for a page that opens or has fallen behind.
  nlohmann::json Snapshot() const;

  /// The last acquisition and its number (0 and none before the first).
  std::pair<uint64_t, std::shared_ptr<const Frame>> LastResult() const;

 private:
  void Run();
  void Connect();
  void Poll(bool withStatus);
  void RunQuick();
  void RunAcquisition();
  /// Waits until the deadline or until work arrives (then returns at once).
  /// While acquiring, a pending acquisition (the one under way) is no reason to wake.
  void WaitForWork(std::chrono::steady_clock::time_point until, bool acquiring);
  /// A connection that is open and not found lost.
  bool Up() const { return session_ && !dropped_; }
  /// Runs fn on the connection; a camera error goes to the pages, a lost link drops the
  /// connection. Returns false when it failed.
  bool Guarded(const std::string& what, const std::function<void(CcdLink&)>& fn);
  void LinkLost(const std::string& text);
  void PublishError(const std::string& what, const std::string& text, std::optional<int32_t> number);
  void PublishStatus();
  void PublishAcquisition();
  nlohmann::json StatusJson() const;       // with mutex_ held
  nlohmann::json AcquisitionJson() const;  // with mutex_ held
  nlohmann::json LinkJson() const;         // with mutex_ held
  bool LinkUp() const;                     // with mutex_ held

  const Endpoint endpoint_;
  EventHub& hub_;
  const WebCameraTimes times_;
  Cancellation quit_;
  std::unique_ptr<ClientSession> session_;  ///< the worker's alone
  bool dropped_ = false;                    ///< the worker's: session_ is lost, to be closed

  mutable std::mutex mutex_;
  std::condition_variable work_;
  bool stopping_ = false;
  // The link.
  std::string link_ = "connecting";  ///< "connecting", "connected", "lost"
  std::string linkText_;
  int32_t width_ = 0, height_ = 0, lowest_ = 0, highest_ = 0;
  // The camera.
  std::optional<int32_t> status_;
  std::optional<int32_t> temperature_;
  std::optional<int32_t> temperatureCode_;
  std::optional<int32_t> setPoint_;                  ///< as set from this program; the camera does not tell it
  std::deque<std::pair<int64_t, int32_t>> history_;  ///< milliseconds since 1970, degrees C
  // Work asked for.
  struct Quick {
    std::string what;
    std::function<void(CcdLink&)> run;
  };
  std::deque<Quick> quick_;
  std::optional<AcquireSettings> pending_;
  bool live_ = false;
  Cancellation* current_ = nullptr;  ///< the acquisition under way
  bool stopAsked_ = false;
  // The acquisition under way.
  std::string phase_ = "idle";  ///< "idle", "exposing", "downloading"
  double elapsed_ = 0, expected_ = 0;
  int32_t done_ = 0, total_ = 0;
  std::chrono::steady_clock::time_point lastProgress_{};
  // Results and errors.
  uint64_t resultNumber_ = 0;
  std::shared_ptr<const Frame> result_;
  nlohmann::json resultJson_;
  std::deque<nlohmann::json> errors_;  ///< the last few, for pages that open later

  std::chrono::steady_clock::time_point nextTemperature_{};
  std::thread thread_;
};

/// What a page is told about an acquisition (without its values).
nlohmann::json FrameJson(const Frame& frame, uint64_t number);

}  // namespace ccdlink::tools
