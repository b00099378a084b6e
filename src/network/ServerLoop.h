#pragma once
// The server loop: initialises the camera, listens, takes one client at a time and dispatches
// each of its requests, through the command table, to the camera method its code names.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ccdlink/CcdLink.h"
#include "commands/ArgumentSlots.h"
#include "commands/CommandContext.h"
#include "protocol/Exchange.h"
#include "protocol/FrameReceiver.h"
#include "protocol/LinkState.h"

namespace ccdlink::commands {
struct CommandRow;
}  // namespace ccdlink::commands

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
  /// The connection just accepted is the one served from now on.
  void TakeClient();
  /// Once the connection served has gone (closed, cut off, or replaced by the next client's in
  /// the pass that saw it close): runs the requests that it brought whole and that were not yet
  /// executed, their replies dropped, and releases what it made the object hold. Serve calls it
  /// before it serves a next client.
  void AfterClient();

  /// Ends the Serve under way, also one still in its start-up steps: it closes both sockets and
  /// returns. Callable from any thread. Asked while the object is not serving it does nothing:
  /// a stop is for the serving it was meant for, never for a later one or for a client's send.
  void StopServing();
  /// True from StopServing until Serve has acted on it.
  bool Stopping() const { return stopServing_; }
  /// Asked while a frame waits for the data socket to take it, since waitBegan (microseconds on
  /// the link's clock): true to give it up. It is, once a stop is asked; and, while serving, once
  /// the client has not taken a reply within the frame time limit, which cuts it off: a peer
  /// that sends and never reads cannot hold the one client slot.
  bool AbandonSend(int64_t waitBegan);

  commands::ArgumentSlots slots;

  /// Seconds within which a frame that has begun must be complete, and seconds without a
  /// complete request, after which the client is cut off (its connection closed, the host told
  /// through Notice). 0: no limit (the default).
  int32_t frameTimeout = 0;
  int32_t idleTimeout = 0;

 private:
  /// True (having closed both sockets) when a stop was asked for.
  bool Stopped();
  /// Cuts the client off when it has passed a time limit; true when it did.
  bool CutOffIfOverdue();
  /// Tells the host why, closes the connection served and marks it gone.
  void CutOff(const std::string& why);
  /// What a departed client left: the buffers and argument slots grown for its requests, and
  /// an image store that no successful command 4 filled. What a next client may still fetch
  /// stays: the store of a successful command 4.
  void ReleaseAfterClient();
  /// The connection served has closed, been cut off, or been replaced by the next client's.
  bool ServedConnectionGone() const;
  /// Executes the request just taken, which came on connection `from`; its reply is dropped when
  /// that connection is no longer open. Returns the row executed, nullptr for a code that names
  /// no command.
  const commands::CommandRow* Dispatch(uint64_t from);
  /// The requests that the departed client's connection brought whole and that were not yet
  /// executed: executed now, before a next client is served, their replies dropped.
  void RunDepartedRequests();
  /// Cuts the client off when it has sent more requests ahead of their replies than its
  /// connection may have waiting (some were dropped); true when it did.
  bool CutOffIfFlooding();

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
  // The time limits, on the link's clock in microseconds.
  int64_t lastRequestAt_ = 0;
  /// The receiver's serial of the connection being served.
  uint64_t served_ = 0;
  int64_t frameStartedAt_ = 0;
  uint64_t frameSeen_ = 0;
};

}  // namespace ccdlink::network
