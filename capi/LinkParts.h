#pragma once
// The parts that a C link adds to its object: a watch on the data socket, so that a refused
// connection ends ccdlink_Connect's wait at once, and the sink that passes the object's events
// on to the C callbacks.

#include <cstdint>
#include <memory>
#include <string>

#include "ccdlink/CcdLinkEvents.h"
#include "ccdlink/SocketComponent.h"
#include "ccdlink/ccdlink_c.h"

struct ccdlink_link;

namespace ccdlink::capi {

/// The data connection's socket, passed through, noting the fate of the last attempt to open
/// it: made (a Connect notification came), or refused (a Close with the system's error came
/// before it).
class ConnectWatch final : public ForwardingSocket {
 public:
  using ForwardingSocket::Close;
  using ForwardingSocket::ForwardingSocket;

  void Open() override;
  bool Opened() const { return opened_; }
  bool Refused() const { return refusedNumber_ != 0; }
  int32_t RefusedNumber() const { return refusedNumber_; }
  const std::string& RefusedText() const { return refusedText_; }

 protected:
  void Connect() override;
  void Close(int32_t ErrorCode, const std::string& ErrorDesc) override;

 private:
  bool opening_ = false;
  bool opened_ = false;
  int32_t refusedNumber_ = 0;
  std::string refusedText_;
};

/// Passes the object's events on to the C callbacks that are set (each read once per event, so
/// that a callback may replace or remove itself), and notes the port that Serve listens on.
class EventBridge final : public CcdLinkEvents {
 public:
  struct Plain {
    ccdlink_event_fn callback = nullptr;
    void* user = nullptr;
  };
  struct Message {
    ccdlink_message_fn callback = nullptr;
    void* user = nullptr;
  };

  explicit EventBridge(ccdlink_link& link) : link_(link) {}

  Message log, notice;
  Plain connected, disconnected, idle, busy;

  void Log(std::string& Message) override;
  void Connected() override { Raise(connected); }
  void Idle() override { Raise(idle); }
  void Busy() override { Raise(busy); }
  void Disconnected() override;
  void Notice(const std::string& Message) override;

 private:
  static void Raise(Plain handler) {
    if (handler.callback != nullptr) handler.callback(handler.user);
  }
  static void Raise(Message handler, const std::string& text) {
    if (handler.callback != nullptr) handler.callback(handler.user, text.c_str());
  }
  ccdlink_link& link_;
};

}  // namespace ccdlink::capi
