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
  std::shared_ptr<EventPump> pump;          ///< runs the events of every wait
  std::shared_ptr<SocketComponent> answer;  ///< listening socket
  std::shared_ptr<SocketComponent> data;    ///< data connection
  std::shared_ptr<Clock> clock;             ///< the time of every time limit
  std::shared_ptr<CameraDriver> driver;     ///< what the server role calls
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
  /// A link object on the default platform parts: client role, not connected, ResponseTimeout
  /// 5, Directory "C:\\Camera\\". Raises the socket layer's error if a socket cannot be made.
  CcdLink();
  /// A link object on the given platform parts (those left empty get their defaults).
  explicit CcdLink(CcdLinkParts parts);
  /// Closes both sockets and releases everything the object holds.
  ~CcdLink();
  CcdLink(const CcdLink&) = delete;
  CcdLink& operator=(const CcdLink&) = delete;

  // Properties.
  /// The listening socket of the server role.
  std::shared_ptr<SocketComponent> mdssAnswer() const;
  /// Replaces the listening socket (the object's notifications move to the new one).
  void mdssAnswer(std::shared_ptr<SocketComponent> socket);
  /// The data connection's socket, in either role.
  std::shared_ptr<SocketComponent> mdssData() const;
  /// Replaces the data socket (the object's notifications move to the new one).
  void mdssData(std::shared_ptr<SocketComponent> socket);
  /// The role: true for client (the default), false for server.
  bool Client() const;
  /// Sets the role, with no other effect; Connect sets it to client, Serve expects server.
  void Client(bool value);
  /// True while the data connection is open.
  bool Connected() const;
  /// The directory of the driver's files that a server gives the driver's Initialize.
  std::string Directory() const;
  /// Sets the driver's directory, without leading and trailing spaces; used only when a server
  /// initialises the driver.
  void Directory(const std::string& value);
  /// Seconds that a client waits for each reply (default 5).
  int32_t ResponseTimeout() const;
  /// Sets the seconds a client waits for each reply; any value is taken (0 or less: every
  /// exchange ends with 20202 after one pass).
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
  /// Sets the piece requests kept in flight (see PipelineDepth()); raises 380 outside 1 to
  /// kMaxPipelineDepth.
  void PipelineDepth(int32_t depth);
  /// The largest PipelineDepth.
  static constexpr int32_t kMaxPipelineDepth = 256;
  /// Whether a client's GetAcquiredData takes the image in bulk (default false): one request,
  /// and the values in frames of up to 4 MiB, streamed from the server's store into the
  /// caller's array, instead of a request and a reply for every 1024 values. Only a server of
  /// this library (from this version on) sends bulk, so the client asks first, in a way any
  /// server answers as usual: command 4 goes with a mark in a header byte that the protocol
  /// sends as 0 and every receiver ignores; a server that sends bulk marks its reply. Without
  /// that mark, this download and every later one on the connection go in pieces (PipelineDepth
  /// applies), told once through CcdLinkEvents::Notice. Each frame is checked as a piece reply
  /// is (command, size, first index, count, error return); ResponseTimeout applies to each wait
  /// for more of the reply, not to the whole image. With false, the bytes on the wire are the
  /// same as in earlier versions. A server's setting has no effect: it sends bulk when asked.
  bool BulkDownload() const;
  /// Sets whether downloads go in bulk (see BulkDownload()).
  void BulkDownload(bool value);

  /// Attaches the host's event sink (one at a time; nullptr detaches). Not owned.
  void Events(CcdLinkEvents* sink);

  // Camera methods, one per command of the link (made from its command list).
#include "ccdlink/CcdLinkCameraMethods.inc"

  // Link methods.
  /// Server role: initialises the camera through the driver (Initialize with Directory, the
  /// set point and the cooler), raises Log with "Server mode started: " and the date and time,
  /// listens on a TCP port (0: one the system chooses, see mdssAnswer()->ListeningPort()) and
  /// serves one client at a time, raising the events Disconnected, Connected, Idle and Busy.
  /// Returns only by an error before listening has begun, or after StopServing.
  ///
  /// \param intPort the TCP port, as a 16-bit value (ports above 32767 are negative)
  /// \throws LinkError 20204 when a data connection is open already; the driver loader's
  ///         48 or 453; the socket layer's error when the port cannot be listened on
  void Serve(int16_t& intPort);
  /// Serve with a port that may be a constant.
  void Serve(const int16_t& intPort) {
    auto p = intPort;
    Serve(p);
  }
  /// Client role: closes any data connection, opens one to a server and waits up to lngTimeout
  /// seconds for it; sets Client to true. A dotted IPv4 address (IsDotAddress) is used as it
  /// stands, anything else is resolved as a host name (IPv4 or IPv6).
  ///
  /// \param strAddress the server's dotted address or host name
  /// \param intPort its TCP port, as a 16-bit value
  /// \param lngTimeout seconds to wait for the connection; 0 or less: do not wait
  /// \throws LinkError 20201 when the connection is not open within the time limit; the socket
  ///         layer's error when the attempt fails at once (refused, no such host)
  void Connect(std::string& strAddress, int16_t& intPort, int32_t& lngTimeout);
  /// Connect with arguments that may be constants.
  void Connect(const std::string& strAddress, const int16_t& intPort, const int32_t& lngTimeout) {
    auto a = strAddress;
    auto p = intPort;
    auto t = lngTimeout;
    Connect(a, p, t);
  }
  /// Closes the data connection; raises nothing.
  void Disconnect();
  /// Puts raw bytes on the data connection: all of data, whatever lngMsgSize says, waiting while
  /// the socket cannot take them. Raises nothing; afterwards the object waits for a reply.
  ///
  /// \param data the bytes, from the lower bound to the upper
  /// \param lngMsgSize taken and not used
  void SendData(BoundedArray<uint8_t>& data, int32_t& lngMsgSize);
  /// True for a dotted numeric IPv4 address (four or more parts of 0 to 255, no sign, no leading
  /// zero), spaces around it allowed; false for anything else, host names included.
  ///
  /// \param szAddress the text to test, left unchanged
  bool IsDotAddress(const std::string& szAddress);

  // Extensions.
  /// GetAcquiredData into memory of the caller's, as into an array with lower bound 0 and as
  /// many elements as the span: the pieces go straight into it, with no copy in between.
  void GetAcquiredData(std::span<int32_t> lngArray, int32_t lngSize);
  /// Ends Serve: it closes both sockets and returns. Callable from the object's own handlers
  /// and from any other thread.
  void StopServing();
  /// Sets the function called after each piece of GetAcquiredData with the values done and the
  /// total (an empty function: none).
  void AcquiredDataProgress(std::function<void(int32_t done, int32_t total)> callback);
  /// GetTemperature as a reading of every temperature state: the same request (command 13) and
  /// reply, but the client takes each of the codes 20033 to 20040 as the state and writes the
  /// reply's temperature with it, so that the temperature of a camera whose cooler is off
  /// (20034) or drifting (20040) is had too. GetTemperature itself raises those two. In the
  /// server role it does what GetTemperature does.
  ///
  /// \param[out] lngTemperature degrees Celsius, as the camera reports it with that state (a
  ///        camera that answers 20039 has no temperature to report)
  /// \param[out] lngTempStatus the state, 20033 to 20040: 20034 the cooler off, 20035 not
  ///        stable yet, 20036 stable at the set point, 20037 set point not reached, 20038 out of
  ///        range, 20039 not supported, 20040 drift
  /// \throws LinkError for any other code, 20002 included, and writes nothing then: the
  ///         camera's 20075 NotInitialized "Camera was not initialized." (before Initialize or
  ///         after ShutDown), besides the link's own (see the class)
  void GetTemperatureReading(int32_t& lngTemperature, int32_t& lngTempStatus);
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
  /// Sets the frame time limit in seconds (see FrameTimeout()).
  void FrameTimeout(int32_t seconds);
  /// Server role: seconds without a complete request after which the client is cut off. 0, the
  /// default: no limit (a host program may keep a quiet connection open for hours).
  int32_t IdleTimeout() const;
  /// Sets the idle time limit in seconds (see IdleTimeout()).
  void IdleTimeout(int32_t seconds);
  /// Server role: the largest image, in values, that a request may ask the server to store (a
  /// kinetic series counts whole); a larger one is answered with 20010 at once, as is one that
  /// this computer cannot allocate, and the image stored before is dropped. 1 or more (else
  /// LinkError 380); default INT32_MAX, no limit but memory. A host serving an open network sets
  /// one: the size comes from the request.
  int32_t MaxImageValues() const;
  /// Sets the largest image a request may ask the server to store, in values.
  void MaxImageValues(int32_t values);
  /// The camera driver that the server role calls.
  std::shared_ptr<CameraDriver> Driver() const;
  /// Replaces the camera driver that the server role calls.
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
