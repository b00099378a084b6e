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

/// How many acquisitions one start takes.
struct AcquireCount {
  enum class Kind { Once, Live, Series };
  Kind kind = Kind::Once;
  int32_t series = 0;  ///< for a series: how many
};

/// Where the frames of a series go besides the pages, one after the other: the web server keeps
/// each series here to offer it as one file (SeriesKeeper, through WebCamera::SeriesOutput).
/// Each frame is also shown and offered for download as the last acquisition, like any other.
/// A sink whose Add throws ends the series, with its reason told to the pages.
class SeriesSink {
 public:
  virtual ~SeriesSink() = default;
  /// The series starts: its settings and how many acquisitions it is to take.
  virtual void Begin(const AcquireSettings& settings, int32_t count) = 0;
  /// Acquisition `index` (from 1) of the series, in order.
  virtual void Add(const Frame& frame, int32_t index) = 0;
  /// The series is over: `taken` acquisitions, all that were asked for when `complete`, else
  /// stopped or failed.
  virtual void End(int32_t taken, bool complete) = 0;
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
  // UsageError (a bad value, in the page's words) or ControlRefused; the camera's own errors
  // reach every page as "failure" events. A set point or cooler change waits for the camera's
  // worker, one for each kind and `peer` (who asks: an address) at most: a newer one takes the
  // place of the peer's own still waiting, and the worker serves the peers in turn, so that
  // however many one peer sends, the camera gets the latest of each at once.

  /// Waiting changes, of all peers, beyond which a new peer's is refused (503).
  static constexpr std::size_t kWaitingControls = 64;

  /// The sensor's set point in degrees C, within the camera's range.
  void SetPoint(int32_t degrees, const std::string& peer = {});
  void Cooler(bool on, const std::string& peer = {});
  /// One acquisition, one after the other until Stop (live), or a series of them.
  void Acquire(const AcquireSettings& settings, AcquireCount count);
  /// Ends live mode or a series and aborts an exposure under way (a download under way is
  /// finished).
  void Stop();

  /// Called on the worker's thread for each series, before its first acquisition; an empty
  /// function (the default) or one that gives nothing: the frames go to the pages only.
  void SeriesOutput(std::function<std::unique_ptr<SeriesSink>()> make);

  /// Everything a page shows, for a page that opens or has fallen behind.
  nlohmann::json Snapshot() const;

  /// The last acquisition and its number (0 and none before the first).
  std::pair<uint64_t, std::shared_ptr<const Frame>> LastResult() const;

 private:
  enum class QuickKind { SetPoint, Cooler };
  struct Quick {
    QuickKind kind;
    std::string peer;
    std::string what;
    std::function<void(CcdLink&)> run;
  };

  void Run();
  void Connect();
  void Poll(bool withStatus);
  void RunQuick();
  void RunAcquisition();
  /// Queues a set point or cooler change, in the place of the peer's own of that kind.
  void Enqueue(Quick q);  // with mutex_ held
  /// Waits until the deadline or until work arrives (then returns at once).
  /// While acquiring, a pending acquisition (the one under way) is no reason to wake.
  void WaitForWork(std::chrono::steady_clock::time_point until, bool acquiring);
  /// A connection that is open and not found lost.
  bool Up() const { return session_ && !dropped_; }
  /// Runs fn on the connection; a camera error goes to the pages, a lost link drops the
  /// connection. Returns false when it failed.
  bool Guarded(const std::string& what, const std::function<void(CcdLink&)>& fn);
  void LinkLost(const std::string& text);
  void PublishError(const std::string& what, const std::string& text, std::optional<int32_t> number,
                    const char* kind = "camera");
  void PublishStatus();
  void PublishAcquisition();
  void AddHistory(int64_t time, std::optional<int32_t> degrees);  // with mutex_ held
  nlohmann::json StatusJson() const;                              // with mutex_ held
  nlohmann::json AcquisitionJson() const;                         // with mutex_ held
  nlohmann::json LinkJson() const;                                // with mutex_ held
  bool LinkUp() const;                                            // with mutex_ held
  bool Acquiring() const;                                         // with mutex_ held

  const Endpoint endpoint_;
  EventHub& hub_;
  const WebCameraTimes times_;
  Cancellation quit_;
  std::unique_ptr<ClientSession> session_;          ///< the worker's alone
  bool dropped_ = false;                            ///< the worker's: session_ is lost, to be closed
  bool outage_ = false;                             ///< the worker's: the link is lost (or never made)
  bool everConnected_ = false;                      ///< the worker's
  std::chrono::steady_clock::time_point lostAt_{};  ///< the worker's: since when
  std::unique_ptr<SeriesSink> seriesSink_;          ///< the worker's: the series under way

  mutable std::mutex mutex_;
  std::condition_variable work_;
  bool stopping_ = false;
  // The link.
  std::string link_ = "connecting";  ///< "connecting", "connected", "lost"
  std::string linkText_;
  int32_t width_ = 0, height_ = 0, lowest_ = 0, highest_ = 0;
  bool simulated_ = false;  ///< the camera last connected to is the simulated one
  // The camera.
  std::optional<int32_t> status_;
  std::optional<int32_t> temperature_;
  std::optional<int32_t> temperatureCode_;
  std::optional<int32_t> setPoint_;  ///< as set from this program since the link was made
  /// Milliseconds since 1970 and degrees C; none where there was no reading (a gap).
  std::deque<std::pair<int64_t, std::optional<int32_t>>> history_;
  // Work asked for.
  std::deque<Quick> quick_;  ///< at most one of each kind and peer, in the order asked
  std::optional<AcquireSettings> pending_;
  AcquireCount count_;
  int32_t seriesDone_ = 0;
  Cancellation* current_ = nullptr;  ///< the acquisition under way
  bool stopAsked_ = false;
  std::function<std::unique_ptr<SeriesSink>()> makeSeriesSink_;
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
