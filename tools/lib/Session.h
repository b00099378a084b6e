#pragma once
// A client link to a server, and the steps the client program is made of (info, cooling,
// acquisition), shared by its commands and its demo.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Writers.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

/// The port that the server listens on and the client connects to unless told otherwise.
inline constexpr uint16_t kDefaultPort = 4100;

struct Endpoint {
  std::string host = "127.0.0.1";
  uint16_t port = kDefaultPort;
  int32_t connectTimeout = 5;   ///< seconds
  int32_t responseTimeout = 5;  ///< seconds
};

/// A failure to connect, with a message that names the host and port.
class ConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// "error 0x80044E42: The cooler is turned off." for a raised error.
std::string FormatError(const LinkError& error);

/// The text of a driver or link code, as the library gives it.
std::string CodeText(int32_t code);

/// A connected client link. Its data socket is watched, so that a refused or closed
/// connection is told apart from a slow one.
class ClientSession {
 public:
  /// Connects; throws ConnectError when the server cannot be reached within the time limit or
  /// refuses the connection.
  explicit ClientSession(const Endpoint& endpoint);
  ~ClientSession();
  CcdLink& Link() { return *link_; }
  /// True once the server has closed the connection.
  bool ClosedByPeer() const;

 private:
  struct Watch;
  std::shared_ptr<Watch> watch_;
  std::unique_ptr<CcdLink> link_;
};

/// Read modes as the driver numbers them.
enum class ReadMode : int32_t { Fvb = 0, MultiTrack = 1, RandomTrack = 2, SingleTrack = 3, Image = 4 };

/// "fvb", "multi-track", "single-track", "image".
std::string ReadModeName(ReadMode mode);
ReadMode ParseReadMode(const std::string& text);

struct AcquireSettings {
  double exposure = 0.1;  ///< seconds
  ReadMode mode = ReadMode::Image;
  int32_t hbin = 1;
  int32_t vbin = 1;
  int32_t accumulations = 1;
  int32_t tracks = 2;         ///< multi-track: number of tracks
  int32_t trackHeight = 0;    ///< single and multi-track; 0: a sensible default for the detector
  int32_t trackCenter = 0;    ///< single track: centre row (1-based); 0: the middle
  int32_t trackOffset = 0;    ///< multi-track
};

/// Values per row and rows that an acquisition delivers for a detector of width x height.
std::pair<int32_t, int32_t> DataShape(const AcquireSettings& settings, int32_t width, int32_t height);

/// Set when the user interrupts (Ctrl-C); the long waits look at it.
extern std::atomic<bool> gInterrupted;

/// Thrown when a wait is ended by the user.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

/// Sets up the camera, exposes, waits for it to be idle, reads the temperature and timings and
/// downloads the data (with a progress bar on stderr when it is a terminal). Throws LinkError,
/// Interrupted (after aborting the acquisition) or std::runtime_error.
Frame Acquire(CcdLink& link, const AcquireSettings& settings, bool progressBar);

/// Sets the target and turns the cooler on; with wait, shows the temperature on one line until
/// it is stable (or the time limit, 0 for none, passes: returns false).
bool Cool(CcdLink& link, int32_t target, bool wait, double timeoutSeconds, bool liveLine);

/// What "ccdlink info" prints, readable or as JSON.
std::string InfoText(CcdLink& link, bool json);

}  // namespace ccdlink::tools
