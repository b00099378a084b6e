// The link methods of the C interface (connecting, serving, letting events run) and the
// callbacks of its events.

#include <chrono>

#include "CApi.h"
#include "LinkParts.h"
#include "ccdlink/Platform.h"
#include "ccdlink/ReturnCodes.h"

using ccdlink::CcdLink;
using ccdlink::LinkError;
namespace capi = ccdlink::capi;

namespace ccdlink::capi {

void ConnectWatch::Open() {
  opening_ = true;
  opened_ = false;
  refusedNumber_ = 0;
  refusedText_.clear();
  ForwardingSocket::Open();
}

void ConnectWatch::Connect() {
  if (opening_) opened_ = true;
  opening_ = false;
  ForwardingSocket::Connect();
}

void ConnectWatch::Close(int32_t ErrorCode, const std::string& ErrorDesc) {
  // A close without an error while opening is no refusal: the wait goes on to its limit.
  if (opening_ && ErrorCode != 0) {
    refusedNumber_ = ErrorCode;
    refusedText_ = ErrorDesc;
  }
  opening_ = false;
  ForwardingSocket::Close(ErrorCode, ErrorDesc);
}

void EventBridge::Log(std::string& Message) { Raise(log, Message); }
void EventBridge::Notice(const std::string& Message) { Raise(notice, Message); }

void EventBridge::Disconnected() {
  // Raised once listening has begun (and after each client): the port is known from here on.
  if (const auto answer = link_.object->mdssAnswer()) link_.listeningPort.store(answer->ListeningPort());
  Raise(disconnected);
}

namespace {

/// A TCP port of the caller's as the class takes it: the 16-bit value, read as unsigned.
int16_t WirePort(int32_t port, int32_t lowest, const char* name) {
  if (port < lowest || port > 65535) {
    throw InvalidCall(std::string(name) + " is " + std::to_string(port) + ": a port is " + std::to_string(lowest) +
                      " to 65535");
  }
  return static_cast<int16_t>(static_cast<uint16_t>(port));
}

template <class Handler, class Callback>
int32_t SetHandler(ccdlink_t* link, Handler EventBridge::*handler, Callback callback, void* user) {
  return CallPlain(link, [&](CcdLink&) { link->events.get()->*handler = Handler{callback, user}; });
}

}  // namespace
}  // namespace ccdlink::capi

extern "C" {

CCDLINK_API int32_t CCDLINK_CALL ccdlink_Connect(ccdlink_t* link, const char* strAddress, int32_t intPort,
                                                 int32_t lngTimeout) {
  return capi::Call(link, [&](CcdLink& l) {
    if (strAddress == nullptr) throw capi::InvalidCall("strAddress is NULL");
    const int16_t port = capi::WirePort(intPort, 1, "intPort");
    // Opened without the class's wait, then waited for here: a refused connection ends the wait
    // at once instead of at the time limit.
    l.Connect(std::string(strAddress), port, 0);
    if (lngTimeout <= 0) return;
    capi::ConnectWatch& watch = *link->data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lngTimeout);
    const auto done = [&] { return l.Connected() || watch.Opened() || watch.Refused(); };
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        l.Disconnect();
        throw ccdlink::CodedError(ccdlink::ReturnCode::ConnectTimeout);
      }
      l.Pump()->DoEventsUntil(done);
    }
    if (watch.Refused()) {
      // A system error keeps its number, which ccdlink_error_text names as the socket did; any
      // other (a name the resolver knows no address of, on Linux) has no number of its own.
      const int32_t number = watch.RefusedNumber();
      const std::string text = watch.RefusedText();
      l.Disconnect();
      if (text == ccdlink::SystemErrorText(number)) throw LinkError(number, text);
      throw capi::InvalidCall("no connection to \"" + std::string(strAddress) + "\": " + text);
    }
  });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_Disconnect(ccdlink_t* link) {
  return capi::CallPlain(link, [](CcdLink& l) { l.Disconnect(); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_IsDotAddress(ccdlink_t* link, const char* szAddress, int32_t* result) {
  return capi::CallPlain(link, [&](CcdLink& l) {
    if (szAddress == nullptr) throw capi::InvalidCall("szAddress is NULL");
    capi::Put(result, l.IsDotAddress(szAddress) ? 1 : 0);
  });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_Serve(ccdlink_t* link, int32_t intPort) {
  return capi::Call(link, [&](CcdLink& l) {
    const int16_t port = capi::WirePort(intPort, 0, "intPort");
    // In the client role the serving loop's methods would send requests of their own.
    if (l.Client()) throw capi::InvalidCall("ccdlink_Serve needs the server role: ccdlink_set_Client(link, 0) first");
    struct Serving {
      ccdlink_link& link;
      explicit Serving(ccdlink_link& k) : link(k) { link.serving.store(true); }
      ~Serving() {
        link.serving.store(false);
        link.listeningPort.store(0);
      }
    } serving(*link);
    l.Serve(port);
  });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_StopServing(ccdlink_t* link) {
  // From any thread: the class's StopServing is, and nothing of the link is taken.
  if (link == nullptr) return capi::kErrInvalidCall;
  try {
    link->object->StopServing();
    return 0;
  } catch (...) {
    return capi::Failed(*link, std::current_exception());
  }
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_DoEvents(ccdlink_t* link) {
  return capi::Call(link, [](CcdLink& l) { l.Pump()->DoEvents(); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Log(ccdlink_t* link, ccdlink_message_fn callback, void* user) {
  return capi::SetHandler(link, &capi::EventBridge::log, callback, user);
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Connected(ccdlink_t* link, ccdlink_event_fn callback, void* user) {
  return capi::SetHandler(link, &capi::EventBridge::connected, callback, user);
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Disconnected(ccdlink_t* link, ccdlink_event_fn callback, void* user) {
  return capi::SetHandler(link, &capi::EventBridge::disconnected, callback, user);
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Idle(ccdlink_t* link, ccdlink_event_fn callback, void* user) {
  return capi::SetHandler(link, &capi::EventBridge::idle, callback, user);
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Busy(ccdlink_t* link, ccdlink_event_fn callback, void* user) {
  return capi::SetHandler(link, &capi::EventBridge::busy, callback, user);
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_Notice(ccdlink_t* link, ccdlink_message_fn callback, void* user) {
  return capi::SetHandler(link, &capi::EventBridge::notice, callback, user);
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_on_AcquiredDataProgress(ccdlink_t* link, ccdlink_progress_fn callback,
                                                                 void* user) {
  return capi::CallPlain(link, [&](CcdLink& l) {
    if (callback == nullptr) {
      l.AcquiredDataProgress(nullptr);
      return;
    }
    l.AcquiredDataProgress([callback, user](int32_t done, int32_t total) { callback(user, done, total); });
  });
}

}  // extern "C"
