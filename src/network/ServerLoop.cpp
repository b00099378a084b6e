// Server mode: initialise the camera, listen, take one client at a time and dispatch each of
// its requests to the camera method that its command code names.

#include "network/ServerLoop.h"

#include <string>

#include "ccdlink/ReturnCodes.h"
#include "commands/CommandTable.h"
#include "protocol/Wait.h"

namespace ccdlink::network {
namespace {

/// The set point a server gives a camera that has initialised.
constexpr int32_t kStartTemperature = -40;

}  // namespace

void ServerLoop::mdssAnswer_Accept(int16_t& SocketID) {
  if (!link_.mdssData) return;
  // A close of the held connection that has already come is taken in first: a client that
  // reconnects at once is not turned away for its own earlier connection.
  if (link_.mblnConnected != kFalse) Tolerate([this] { link_.mdssData->TakeWaitingClose(); });
  // One client at a time: a connection announced while one is served is left alone.
  if (link_.mblnConnected != kFalse) return;
  link_.mdssData->Accept(SocketID);
  link_.mblnConnected = kTrue;
  // Bytes of a frame that a departed client left unfinished would swallow the new client's first
  // request; a new connection starts a new frame. A complete request still pending is kept.
  receiver_.NewConnection();
  // Kept whatever the limits are now: a limit switched on while this client is served counts
  // from its last request, not from some earlier time.
  lastRequestAt_ = link_.clock->Microseconds();
}

bool ServerLoop::CutOffIfOverdue() {
  if (frameTimeout <= 0 && idleTimeout <= 0) return false;
  const int64_t now = link_.clock->Microseconds();
  std::string why;
  if (frameTimeout > 0 && receiver_.mlngReceivedCount > 0) {
    // The frame's start is taken from the first pass that sees it under way.
    if (receiver_.framesBegun != frameSeen_) {
      frameSeen_ = receiver_.framesBegun;
      frameStartedAt_ = now;
    } else if (now - frameStartedAt_ >= int64_t{frameTimeout} * 1'000'000) {
      why = "a frame begun " + std::to_string(frameTimeout) + " s ago is not complete";
    }
  }
  if (why.empty() && idleTimeout > 0 && now - lastRequestAt_ >= int64_t{idleTimeout} * 1'000'000) {
    why = "no request for " + std::to_string(idleTimeout) + " s";
  }
  if (why.empty()) return false;
  CutOff(why);
  return true;
}

void ServerLoop::CutOff(const std::string& why) {
  // The host hears of it while the client is still there to be named.
  Tolerate([&] { link_.RaiseNotice("client cut off: " + why); });
  if (const auto data = link_.mdssData) Tolerate([&] { data->Close(); });
  link_.mblnConnected = kFalse;
}

bool ServerLoop::AbandonSend(int64_t waitBegan) {
  if (stopServing_) return true;
  // serving_ is written on this thread only (the one that serves), so it is read without the lock.
  if (!serving_ || link_.mblnClient != kFalse || link_.mblnConnected == kFalse) return false;
  if (CutOffIfFlooding()) return true;
  if (frameTimeout <= 0) return false;
  if (link_.clock->Microseconds() - waitBegan < int64_t{frameTimeout} * 1'000'000) return false;
  CutOff("a reply not taken within " + std::to_string(frameTimeout) + " s");
  return true;
}

void ServerLoop::ReleaseAfterClient() {
  // Buffers that grew for large frames go; the usual few KiB stay allocated. A frame under way
  // is a next client's (accepted in the pass that saw this one go) and stays.
  constexpr size_t kKeep = 1024 * 1024;
  const auto release = [](ByteArray& a) {
    if (a.capacity() > kKeep) ByteArray().swap(a);
  };
  if (receiver_.mlngReceivedCount == 0) release(receiver_.mbytReceiveBuffer);
  release(receiver_.mbytChunk);
  release(receiver_.mbytReceivedData);
  release(exchange_.mbytSendBuffer);
  release(commands_.mbytPayload);
  slots.mbytArgDataArray.Erase();
  slots.mlngArgTrackArray.Erase();
  slots.mlngArgImageArray.Erase();
  if (!commands_.imageStoreFilled) slots.mlngArgDataArray.Erase();
}

void ServerLoop::TakeClient() { served_ = receiver_.connection; }

void ServerLoop::AfterClient() {
  RunDepartedRequests();
  if (!stopServing_) ReleaseAfterClient();
}

bool ServerLoop::ServedConnectionGone() const {
  return link_.mblnConnected == kFalse || receiver_.connection != served_;
}

void ServerLoop::ServeRequests() {
  // A host handler that raises is a step that fails: it is skipped, and the wait goes on.
  Tolerate([this] { link_.RaiseIdle(); });
  LetEventsRunUntil(*link_.pump, [this] {
    return ServedConnectionGone() || stopServing_ || CutOffIfFlooding() || link_.mblnRequestPending != kFalse ||
           CutOffIfOverdue();
  });
  if (ServedConnectionGone() || stopServing_) return;
  Dispatch(receiver_.TakeRequest());
}

const commands::CommandRow* ServerLoop::Dispatch(uint64_t from) {
  lastRequestAt_ = link_.clock->Microseconds();
  Tolerate([this] { link_.RaiseBusy(); });
  // A code that names no command calls nothing, and no reply is sent.
  const commands::CommandRow* row = commands::FindCommand(receiver_.mtypReceiveHead.intCommand);
  if (row == nullptr) return nullptr;
  // A request whose connection has gone is still executed, but its reply goes nowhere: no
  // client connected now asked for it.
  exchange_.dropReplies = link_.mblnConnected == kFalse || from != receiver_.connection;
  struct Restore {
    Exchange& e;
    ~Restore() { e.dropReplies = false; }
  } restore{exchange_};
  row->invoke(self_, slots);
  return row;
}

void ServerLoop::RunDepartedRequests() {
  // Requests that came whole before their client went are executed now, before any client
  // that comes next is served, and their replies dropped; the host is told once.
  int64_t dropped = 0;
  const char* last = nullptr;
  while (!stopServing_ && !receiver_.requests.empty() && receiver_.requests.front().connection == served_) {
    Tolerate([&] {
      if (const commands::CommandRow* row = Dispatch(receiver_.TakeRequest())) {
        ++dropped;
        last = row->method;
      }
    });
  }
  if (dropped == 0) return;
  Tolerate([&] {
    std::string notice;
    if (dropped == 1) {
      notice = "reply to ";
      notice += last;
      notice += " dropped: its client had gone";
    } else {
      notice = "replies to " + std::to_string(dropped) + " requests dropped (the last to ";
      notice += last;
      notice += "): their client had gone";
    }
    link_.RaiseNotice(notice);
  });
}

bool ServerLoop::CutOffIfFlooding() {
  if (receiver_.requestsDropped == 0 || ServedConnectionGone()) return false;
  // No client that waits for its replies sends this many ahead of them (a pipelined download
  // keeps at most 256 in flight): what it sends next would be dropped as well.
  CutOff("it sent more than " + std::to_string(FrameReceiver::kMaxQueuedRequests) + " requests, or " +
         std::to_string(FrameReceiver::kMaxQueuedBytes / (1024 * 1024)) + " MiB of them, ahead of their replies (" +
         std::to_string(receiver_.requestsDropped) + " dropped)");
  return true;
}

bool ServerLoop::Stopped() {
  if (!stopServing_) return false;
  if (const auto data = link_.mdssData) Tolerate([&] { data->Close(); });
  if (const auto answer = link_.mdssAnswer) Tolerate([&] { answer->Close(); });
  link_.mblnConnected = kFalse;
  return true;
}

class ServerLoop::Serving {
 public:
  explicit Serving(ServerLoop& loop) : loop_(loop) { Mark(true); }
  ~Serving() { Mark(false); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  // A stop asked before this serving began, or left over by it, is for no other serving.
  void Mark(bool serving) {
    std::lock_guard<std::mutex> lock(loop_.servingMutex_);
    loop_.serving_ = serving;
    loop_.stopServing_ = false;
  }
  ServerLoop& loop_;
};

void ServerLoop::StopServing() {
  std::lock_guard<std::mutex> lock(servingMutex_);
  if (serving_) stopServing_ = true;
}

void ServerLoop::Serve(int16_t intPort) {
  if (link_.mblnConnected != kFalse) throw CodedError(ReturnCode::ConnectionOpen);
  const Serving serving(*this);

  // Only a camera that initialised gets its set point and cooler; their codes are not kept.
  CameraDriver& drv = commands_.Driver();
  if (drv.Initialize(commands_.mstrDirectory.c_str()) == ReturnCode::Success) {
    drv.SetTemperature(kStartTemperature);
    drv.CoolerON();
  }

  // Short date and long time in the regional format; at exactly midnight the time is left out.
  // (Appended piece by piece: GCC 12 at -O3 sees an overlap in operator+ that is not there.)
  const LocalTime now = link_.clock->Now();
  std::string message = "Server mode started: ";
  message += link_.clock->ShortDate(now);
  if (SecondsOfDay(now) != 0) {
    message += ' ';
    message += link_.clock->LongTime(now);
  }
  link_.RaiseLog(std::move(message));

  if (!link_.mdssAnswer) throw LinkError::ObjectNotSet();
  link_.mdssAnswer->LocalPort(intPort);
  link_.mdssAnswer->Listen();

  // From here on no failure ends serving: a failing step (a host handler or socket that raises,
  // a request whose method raises) is skipped and the loop goes on. Every wait also watches for
  // StopServing.
  const auto connectedOrStopping = [this] { return link_.mblnConnected != kFalse || stopServing_; };
  for (;;) {
    Tolerate([this] { link_.RaiseDisconnected(); });
    while (link_.mblnConnected == kFalse) {
      if (Stopped()) return;
      Tolerate([&] { LetEventsRunUntil(*link_.pump, connectedOrStopping); });
    }
    if (Stopped()) return;
    TakeClient();
    Tolerate([this] { link_.RaiseConnected(); });
    do {
      Tolerate([this] { ServeRequests(); });
      if (Stopped()) return;
    } while (!ServedConnectionGone());
    AfterClient();
    if (Stopped()) return;
  }
}

}  // namespace ccdlink::network
