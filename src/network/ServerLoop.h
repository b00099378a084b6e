#pragma once
// The server loop: initialises the camera, listens, takes one client at a time and dispatches
// each of its requests, through the command table, to the camera method its code names.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ccdlink/CcdLink.h"
#include "commands/ArgumentSlots.h"
#include "commands/CommandContext.h"
#include "protocol/Exchange.h"
#include "protocol/FrameReceiver.h"
#include "protocol/LinkState.h"

namespace ccdlink::network {

class ServerLoop {
 public:
  /// The requests are dispatched to the methods of `self`, in its server role.
  ServerLoop(CcdLink& self, LinkContext& link, FrameReceiver& receiver, Exchange& exchange,
             commands::CommandContext& commands)
      : self_(self), link_(link), receiver_(receiver), exchange_(exchange), commands_(commands) {}

  /// Serves until StopServing; raises only before listening has begun.
  void Serve(int16_t intPort);
  /// Waits for one request and dispatches it; returns after the dispatch, or as soon as the
  /// data connection is gone.
  void ServeRequests();
  /// Handler of the listening socket's notification of an incoming connection.
  void mdssAnswer_Accept(int16_t& SocketID);

  /// Ends the Serve under way, also one still in its start-up steps: it closes both sockets and
  /// returns. Callable from any thread. Asked while the object is not serving it does nothing:
  /// a stop is for the serving it was meant for, never for a later one or for a client's send.
  void StopServing();
  /// True from StopServing until Serve has acted on it.
  bool Stopping() const { return stopServing_; }

  commands::ArgumentSlots slots;

 private:
  /// True (having closed both sockets) when a stop was asked for.
  bool Stopped();

  CcdLink& self_;
  LinkContext& link_;
  FrameReceiver& receiver_;
  Exchange& exchange_;
  commands::CommandContext& commands_;
  /// Marks the serving under way for StopServing, from Serve's first step to its return.
  class Serving;
  std::mutex servingMutex_;
  bool serving_ = false;
  std::atomic<bool> stopServing_{false};
};

}  // namespace ccdlink::network
