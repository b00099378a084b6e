#pragma once
/// CcdLink: drive a cooled CCD camera on this computer or on another one over TCP/IP.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ccdlink/BoundedArray.h"
#include "ccdlink/CameraDriver.h"
#include "ccdlink/CcdLinkEvents.h"
#include "ccdlink/Clock.h"
#include "ccdlink/EventPump.h"
#include "ccdlink/LinkError.h"
#include "ccdlink/ReturnCodes.h"
#include "ccdlink/SocketComponent.h"

namespace ccdlink {

struct CcdLinkImpl;
namespace commands {
struct CommandContext;
struct Dispatch;
}  // namespace commands

/// The platform parts of a link object. Any part left empty gets its real default: the default
/// event pump, TCP sockets on it, the system clock, and the driver library "atmcd32d.dll".
struct CcdLinkParts {
  std::shared_ptr<EventPump> pump;
  std::shared_ptr<SocketComponent> answer;  ///< listening socket
  std::shared_ptr<SocketComponent> data;    ///< data connection
  std::shared_ptr<Clock> clock;
  std::shared_ptr<CameraDriver> driver;
};

/// One end of a camera link. In the client role (the default) every camera method is a remote
/// call to a server; in the server role (Client(false), then Serve) the object runs the camera
/// through its driver and answers one client at a time. Failures are raised as LinkError.
///
/// A camera method raises the camera's codes that its documentation lists and, in the client
/// role, the link's own: 20202 (no reply within ResponseTimeout, or the connection is gone),
/// 20203 (a reply of the wrong size or command; downloading, also a reply too many) and,
/// downloading, 20205 (a piece outside the image the server stores). The link's other two are
/// Connect's 20201 (no connection within its time limit) and Serve's 20204 (a data connection
/// is open already). A request larger than a server takes (a frame above 64 MiB) raises
/// LinkError 5 before anything is sent.
///
/// A reply that does not come within ResponseTimeout is owed for one more ResponseTimeout: if it
/// comes, it is recognised by its request's command and size and dropped, never taken for a
/// later request's; a request that it could not be told from waits for it (at most that long)
/// before it is sent.
///
/// An object belongs to one thread at a time. Every wait lets the pump's events run.
class CcdLink {
 public:
  CcdLink();
  explicit CcdLink(CcdLinkParts parts);
  ~CcdLink();
  CcdLink(const CcdLink&) = delete;
  CcdLink& operator=(const CcdLink&) = delete;

  // Properties.
  std::shared_ptr<SocketComponent> mdssAnswer() const;
  void mdssAnswer(std::shared_ptr<SocketComponent> socket);
  std::shared_ptr<SocketComponent> mdssData() const;
  void mdssData(std::shared_ptr<SocketComponent> socket);
  bool Client() const;
  void Client(bool value);
  bool Connected() const;
  std::string Directory() const;
  void Directory(const std::string& value);
  int32_t ResponseTimeout() const;
  void ResponseTimeout(int32_t value);
  /// Piece requests of GetAcquiredData that a client keeps in flight, 1 to kMaxPipelineDepth
  /// (else LinkError 380). 1, the default, asks for each piece once the one before has come,
  /// as every server does; a higher depth sends requests ahead of the replies, on the same
  /// wire, to a server that answers each whole request in order (this library's, from this
  /// version on). The first such download on a connection finds out whether the server does
  /// (two pieces at once, then a check piece of another size); with one that does not, it and
  /// every later download on the connection go one piece after the other, told once through
  /// CcdLinkEvents::Notice. Over a link with a round trip of RTT a download then takes about
  /// pieces x RTT / depth instead of pieces x RTT.
  int32_t PipelineDepth() const;
  void PipelineDepth(int32_t depth);
  static constexpr int32_t kMaxPipelineDepth = 256;

  /// Attaches the host's event sink (one at a time; nullptr detaches). Not owned.
  void Events(CcdLinkEvents* sink);

  // Camera methods, one per command of the link (made from its command list).
#include "ccdlink/CcdLinkCameraMethods.inc"

  // Link methods.
  /// Serves the camera on a TCP port. Returns only by an error before listening has begun, or
  /// after StopServing.
  void Serve(int16_t& intPort);
  void Serve(const int16_t& intPort) {
    auto p = intPort;
    Serve(p);
  }
  void Connect(std::string& strAddress, int16_t& intPort, int32_t& lngTimeout);
  void Connect(const std::string& strAddress, const int16_t& intPort, const int32_t& lngTimeout) {
    auto a = strAddress;
    auto p = intPort;
    auto t = lngTimeout;
    Connect(a, p, t);
  }
  void Disconnect();
  /// Puts raw bytes on the data connection: all of data, whatever lngMsgSize says.
  void SendData(BoundedArray<uint8_t>& data, int32_t& lngMsgSize);
  bool IsDotAddress(const std::string& szAddress);

  // Extensions.
  /// GetAcquiredData into memory of the caller's, as into an array with lower bound 0 and as
  /// many elements as the span: the pieces go straight into it, with no copy in between.
  void GetAcquiredData(std::span<int32_t> lngArray, int32_t lngSize);
  /// Ends Serve: it closes both sockets and returns. Callable from the object's own handlers
  /// and from any other thread.
  void StopServing();
  /// Called after each piece of GetAcquiredData with the values done and the total.
  void AcquiredDataProgress(std::function<void(int32_t done, int32_t total)> callback);
  /// Client role: after a camera method whose wait for its reply the pump's DoEvents ended by
  /// raising (a host interrupted by its user, for example), lets events run until no reply is
  /// owed any more, so that none of them is taken later for the answer to another request: the
  /// reply to the last request, and those of the pieces a download had asked for ahead. Waits
  /// at most until the time limit of the wait that ended (ResponseTimeout seconds after it
  /// began), and not past the end of the connection. Returns true when none is owed (at once
  /// when none was, and always in the server role); false when one still is, which a
  /// Disconnect makes sure never arrives. Exceptions of the pump leave it.
  bool AwaitRepliesOwed();
  /// Server role: seconds within which a frame that has begun must be complete, else the client
  /// is cut off (its connection closed, the host told through CcdLinkEvents::Notice), so that a
  /// peer that sends a part of a frame and then stalls cannot hold the one client slot. 0, the
  /// default: no limit.
  int32_t FrameTimeout() const;
  void FrameTimeout(int32_t seconds);
  /// Server role: seconds without a complete request after which the client is cut off. 0, the
  /// default: no limit (a host program may keep a quiet connection open for hours).
  int32_t IdleTimeout() const;
  void IdleTimeout(int32_t seconds);
  /// Server role: the largest image, in values, that a request may ask the server to store (a
  /// kinetic series counts whole); a larger one is answered with 20010 at once, as is one that
  /// this computer cannot allocate, and the image stored before is dropped. 1 or more (else
  /// LinkError 380); default INT32_MAX, no limit but memory. A host serving an open network sets
  /// one: the size comes from the request.
  int32_t MaxImageValues() const;
  void MaxImageValues(int32_t values);
  /// The camera driver that the server role calls.
  std::shared_ptr<CameraDriver> Driver() const;
  void Driver(std::shared_ptr<CameraDriver> driver);
  /// The pump that every wait of the object runs.
  std::shared_ptr<EventPump> Pump() const;

 private:
  friend struct CcdLinkImpl;
  friend struct commands::Dispatch;
  friend class CcdLinkTestPeer;
  /// Server side of GetAcquiredData: one piece of the image store, by first index and count.
  void SendAcquiredData(int32_t& lngFirst, int32_t& lngCount, BoundedArray<int32_t>& lngImage);
  commands::CommandContext& Commands();
  /// The server role's image store (the argument slot that command 4 fills).
  BoundedArray<int32_t>& ImageStore();
  std::unique_ptr<CcdLinkImpl> d;
};

}  // namespace ccdlink
