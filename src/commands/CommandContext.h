#pragma once
// What the camera methods work with: the payload and error return of the current call, the
// driver and the directory of the server role, and the parts of the link they go through.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ccdlink/CameraDriver.h"
#include "ccdlink/ReturnCodes.h"
#include "commands/ServerAbilities.h"
#include "protocol/Exchange.h"
#include "protocol/FrameReceiver.h"
#include "protocol/LinkState.h"

namespace ccdlink::commands {

/// Largest image a server stores for one acquisition unless told otherwise, in values: no limit
/// but the computer's memory, as a kinetic series of any length may need. A host that serves an
/// open network sets one (the command-line server does), since the size comes from the request.
inline constexpr int32_t kDefaultMaxImageValues = INT32_MAX;

struct CommandContext {
  CommandContext(LinkContext& l, Exchange& e, FrameReceiver& r) : link(l), exchange(e), receiver(r) {}

  LinkContext& link;
  Exchange& exchange;
  FrameReceiver& receiver;

  ByteArray mbytPayload;        ///< the request (client) or the reply (server) of the current call
  int32_t mlngErrorReturn = 0;  ///< the reply's error return (client), the driver's code (server)
  std::string mstrDirectory;    ///< what the server gives the driver's Initialize
  /// Server: the largest lngSize that command 4 stores; above it the request gets 20010.
  int32_t maxImageValues = kDefaultMaxImageValues;
  /// Server: the image store holds the image of a successful command 4.
  bool imageStoreFilled = false;
  std::shared_ptr<CameraDriver> driver;
  /// Called after each piece of a download with the values done and the total.
  std::function<void(int32_t, int32_t)> progress;
  /// Piece requests of a client's download kept in flight (1: one after the other).
  int32_t pipelineDepth = 1;
  /// Client: download in bulk where the server of the connection sends bulk (BulkDownload).
  bool bulkDownload = false;
  /// Server: a client that asks for an image in bulk gets it so (off: answered as by a server
  /// that does not know bulk).
  bool sendsBulk = true;
  /// Client: what the server of the present connection has been seen to do.
  ServerAbilities abilities;

  bool Client() const { return link.mblnClient != kFalse; }
  /// The driver the server role calls; a link without one fails like a library that cannot load.
  CameraDriver& Driver() const {
    if (!driver) throw LinkError::DllLoad();
    return *driver;
  }
  /// Raises the coded error of a code; the parameter codes take their text by the last request.
  [[noreturn]] void RaiseCode(int32_t code) const { throw CodedError(code, exchange.mtypSendHead.intCommand); }
  /// The client's exchange of mbytPayload under a code: Transact, then raise the error return
  /// unless it is success.
  void ClientExchange(int16_t code, int32_t size) {
    exchange.Transact(code, mlngErrorReturn, mbytPayload, size);
    if (mlngErrorReturn != ReturnCode::Success) RaiseCode(mlngErrorReturn);
  }
  /// Frames built while it lives carry `mark` (kMarkOffset).
  class Marked {
   public:
    Marked(Exchange& e, uint8_t mark) : e_(e), before_(e.sendMark) { e.sendMark = mark; }
    ~Marked() { e_.sendMark = before_; }
    Marked(const Marked&) = delete;
    Marked& operator=(const Marked&) = delete;

   private:
    Exchange& e_;
    uint8_t before_;
  };
  /// Answers the current request at once, without calling the driver: the code and a zero
  /// payload of `size` bytes.
  void AnswerAtOnce(int16_t command, int32_t code, int32_t size) {
    mlngErrorReturn = code;
    mbytPayload.assign(static_cast<size_t>(size), 0);
    exchange.SendReply(command, mlngErrorReturn, mbytPayload, size);
  }
};

}  // namespace ccdlink::commands
