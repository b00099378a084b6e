#pragma once
// The server program's log: the serving link's events, the driver's calls and the connections
// become timestamped lines.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "FloodLog.h"
#include "ServerDriver.h"
#include "ServerSockets.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

/// The lines of the commands. A client polling (GetStatus while it waits for an acquisition)
/// would fill the screen: repeats of the last line are counted and told once something else
/// happens.
class CommandLines {
 public:
  explicit CommandLines(bool quiet) : quiet_(quiet) {}
  /// A command's line; nothing with quiet.
  void Command(const std::string& text);
  /// A line that is not a command: repeats counted so far are told first.
  void Line(const std::string& text);
  /// Tells the repeats counted so far.
  void FlushRepeats();

 private:
  bool quiet_;
  std::string last_;
  int repeats_ = 0;
};

/// An image download told as one line once its pieces are sent: the GetAcquiredData call that
/// stored the image, then the pieces of it, or pieces of an image stored before.
class DownloadTally {
 public:
  using Clock = std::chrono::steady_clock;
  /// The driver stored an image of this many values, by the call of this line.
  void Stored(std::string line, int32_t values, Clock::time_point start);
  /// A piece (or a frame of a bulk reply) was sent with this code and this many values; true
  /// once the image is all sent.
  bool Piece(int32_t code, int32_t values, bool bulk = false);
  /// The line of the download under way, complete or as far as it went; none without one.
  std::optional<std::string> End();

 private:
  struct Download {
    std::string line;  ///< the GetAcquiredData call, or empty for pieces of a stored image
    int32_t values = 0;
    Clock::time_point start;
    int64_t sent = 0;     ///< values sent
    int64_t refused = 0;  ///< pieces answered with an error
    bool bulk = false;    ///< sent as a bulk reply
  };
  std::optional<Download> open_;
  int32_t storedValues_ = 0;
};

class ServerLog final : public CcdLinkEvents, public ConnectionEvents {
 public:
  struct Settings {
    std::string bind;        ///< the numeric address listened on; empty: every interface
    bool allowList = false;  ///< clients are taken from the --allow list only
    bool quiet = false;      ///< no command lines
    bool verbose = false;    ///< command lines with their outputs
    bool coolerOn = true;    ///< serving starts with the cooler on
    int32_t idleTimeout = 0;
  };
  /// Logs for the serving link; a stop asked for before serving has begun ends serving as soon
  /// as it has.
  ServerLog(CcdLink& link, Settings settings, std::atomic<bool>& stop);

  /// The driver whose start of serving ends with the start message.
  void Driver(ServerDriver* driver) { driver_ = driver; }

  // The link's events.
  void Log(std::string& message) override;
  void Connected() override {}
  /// What the link did that no event tells: a client cut off by a time limit, a reply dropped.
  void Notice(const std::string& message) override;
  void Disconnected() override;
  void Busy() override;
  void Idle() override { EndRequest(); }

  /// A call of the driver.
  void DriverCalled(const DriverCall& call);

  // The connections.
  void ClientAccepted(const std::string& peer) override;
  void ClientGone(const std::string& peer) override;
  void ReplySent(std::span<const uint8_t> frame) override;
  void TurnedAway(const std::string& peer) override;
  /// A connection closed at once because its address is not on the --allow list.
  void Refused(const std::string& peer);

  /// Tells what is still untold, when serving has ended.
  void Finish();
  bool Listening() const { return listening_; }

 private:
  void Listens();
  /// A request that neither reached the driver nor was answered.
  void EndRequest();
  void EndDownload();
  void TellCounts(FloodLog::Clock::time_point now, bool all);

  CcdLink& link_;
  Settings settings_;
  std::atomic<bool>& stop_;
  ServerDriver* driver_ = nullptr;
  CommandLines lines_;
  DownloadTally download_;
  bool starting_ = true;
  bool listening_ = false;
  std::string client_;
  std::time_t since_ = 0;
  // The request being served: between Busy and the next Idle.
  bool inRequest_ = false;
  int driverCalls_ = 0;
  bool replied_ = false;
  std::string requestName_;
  FloodLog refused_;
  FloodLog turnedAway_;
};

}  // namespace ccdlink::tools
