#pragma once
// Stand-ins for the platform: a scriptable socket, a scripted pump, a fake clock, and the test
// peer that reaches the private members of a link object.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ccdlink/CcdLink.h"
#include "link/CcdLinkImpl.h"

namespace ccdlink {

class CcdLinkTestPeer {
 public:
  static CcdLinkImpl& Of(CcdLink& link) { return *link.d; }
};

namespace test {

using Bytes = std::vector<uint8_t>;

/// A clock that moves only when told, to the microsecond.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime start = 1'800'000'000) : micros_(start * 1'000'000) {}
  LocalTime Now() override { return micros_ / 1'000'000; }
  int64_t Microseconds() override { return micros_; }
  std::string ShortDate(LocalTime t) override;
  std::string LongTime(LocalTime t) override;
  void Advance(int64_t seconds) { micros_ += seconds * 1'000'000; }
  void AdvanceMicroseconds(int64_t micros) { micros_ += micros; }
  void Set(LocalTime t) { micros_ = t * 1'000'000; }

 private:
  int64_t micros_;
};

/// A pump that runs posted work and then a per-pass hook, counting its passes.
class ScriptPump : public EventPump {
 public:
  void DoEvents() override;
  void Post(std::function<void()> work) override;
  /// Runs at the end of every pass.
  std::function<void()> onPass;
  int passes = 0;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

/// A socket that records what is asked of it and delivers notifications when a test says so.
class ScriptSocket : public SocketComponent {
 public:
  void SetEvents(SocketEvents* sink) override { sink_ = sink; }
  void Close() override { calls.push_back("Close"); }
  void LocalPort(int16_t port) override { calls.push_back("LocalPort " + std::to_string(port)); }
  void Listen() override { calls.push_back("Listen"); }
  void Accept(int16_t id) override { calls.push_back("Accept " + std::to_string(id)); }
  void RemoteDotAddr(const std::string& a) override { calls.push_back("RemoteDotAddr " + a); }
  void RemoteHost(const std::string& h) override { calls.push_back("RemoteHost " + h); }
  void RemotePort(int16_t port) override { calls.push_back("RemotePort " + std::to_string(port)); }
  void Open() override;
  void Send(std::span<const uint8_t> data) override;
  void LineMode(bool on) override { calls.push_back(std::string("LineMode ") + (on ? "1" : "0")); }
  void SendReadyNotify(bool on) override { calls.push_back(std::string("SendReadyNotify ") + (on ? "1" : "0")); }
  void TakeWaitingClose() override {
    calls.push_back("TakeWaitingClose");
    if (onTakeWaitingClose) onTakeWaitingClose();
  }
  void AcknowledgeNow() override {
    ++acknowledgements;
    if (onAcknowledgeNow) onAcknowledgeNow();
  }

  // What the socket was asked.
  std::vector<std::string> calls;
  /// Every buffer that Send took, whole.
  std::vector<Bytes> sent;
  /// Number of Send calls, refused ones included.
  int sendAttempts = 0;

  // Script.
  /// The next this many Send calls are refused with 21035.
  int refuseSends = 0;
  /// Send raises this error number (other than 21035) when not 0.
  int32_t sendError = 0;
  /// Open raises this error number when not 0.
  int32_t openError = 0;
  /// Called with every buffer that Send takes.
  std::function<void(const Bytes&)> onSend;
  /// What TakeWaitingClose delivers (a close that the system holds already, say).
  std::function<void()> onTakeWaitingClose;
  /// AcknowledgeNow calls, and what the peer sends once acknowledged.
  int acknowledgements = 0;
  std::function<void()> onAcknowledgeNow;

  // Notifications, delivered at once to the attached sink.
  void DeliverAccept(int16_t id);
  void DeliverConnect();
  void DeliverClose();
  void DeliverReceive(std::span<const uint8_t> bytes);
  void DeliverSendReady();
  SocketEvents* sink() const { return sink_; }

 private:
  SocketEvents* sink_ = nullptr;
};

/// The stand-in parts of one link object.
struct StandIns {
  std::shared_ptr<ScriptPump> pump = std::make_shared<ScriptPump>();
  std::shared_ptr<ScriptSocket> answer = std::make_shared<ScriptSocket>();
  std::shared_ptr<ScriptSocket> data = std::make_shared<ScriptSocket>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<CameraDriver> driver;  ///< empty: none
  CcdLinkParts Parts() const { return CcdLinkParts{pump, answer, data, clock, driver}; }
};

/// A frame typed byte by byte: header with gaps zero, payload, trailer.
Bytes MakeFrame(int16_t command, int32_t errorReturn, const Bytes& payload);
/// Little-endian bytes of a 32-bit value, and of a single's raw bits.
Bytes LE(int32_t v);
Bytes LE(float v);
Bytes Concat(std::initializer_list<Bytes> parts);

/// Records the events a link raises, as text ("Log:GetStatus", "Busy", ...).
class EventRecorder : public CcdLinkEvents {
 public:
  void Log(std::string& Message) override { Add("Log:" + Message); }
  void Connected() override { Add("Connected"); }
  void Idle() override { Add("Idle"); }
  void Busy() override { Add("Busy"); }
  void Disconnected() override { Add("Disconnected"); }
  void Notice(const std::string& Message) override { Add("Notice:" + Message); }
  std::vector<std::string> Take();
  std::vector<std::string> Snapshot();
  /// Called after each event is recorded (on the object's thread).
  std::function<void(const std::string&)> onEvent;

 private:
  void Add(std::string e);
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace test
}  // namespace ccdlink
