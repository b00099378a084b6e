/*
 * Implements the scripted clock, pump, socket and event recorder, and builds wire frames byte by
 * byte. Tests set fields and hooks beforehand, then drive the link through DoEvents and the
 * Deliver methods, and read back what was recorded. The pump and the recorder lock their queues
 * but run callbacks unlocked.
 */
#include "support/StandIns.h"

#include <cstring>

namespace ccdlink::test {

// Days since the epoch: the default start of 1,800,000,000 gives "date20833".
std::string FakeClock::ShortDate(LocalTime t) { return "date" + std::to_string(t / 86400); }
std::string FakeClock::LongTime(LocalTime t) { return "time" + std::to_string(SecondsOfDay(t)); }

void ScriptPump::DoEvents() {
  ++passes;
  std::deque<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out under the lock and run outside it, so work may itself call Post; what it posts
    // waits for the next pass.
    work.swap(posted_);
  }
  for (auto& w : work) w();
  if (onPass) onPass();
}

void ScriptPump::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back(std::move(work));
}

void ScriptSocket::Open() {
  calls.push_back("Open");
  if (openError != 0) throw LinkError(openError, "open failed");
}

void ScriptSocket::Send(std::span<const uint8_t> data) {
  ++sendAttempts;
  // Refusals come before sendError: with refuseSends = 2, two calls would block and the third goes
  // on. A call that throws leaves sent unchanged.
  if (refuseSends > 0) {
    --refuseSends;
    throw LinkError(kErrWouldBlock, "would block");
  }
  if (sendError != 0) throw LinkError(sendError, "send failed");
  sent.emplace_back(data.begin(), data.end());
  if (onSend) onSend(sent.back());
}

void ScriptSocket::DeliverAccept(int16_t id) {
  // Without an attached sink the notification is dropped, as in the other Deliver methods.
  if (sink_) sink_->Accept(id);
}
void ScriptSocket::DeliverConnect() {
  if (sink_) sink_->Connect();
}
void ScriptSocket::DeliverClose() {
  if (sink_) sink_->Close(0, "");
}
void ScriptSocket::DeliverReceive(std::span<const uint8_t> bytes) {
  if (sink_) sink_->Receive(bytes);
}
void ScriptSocket::DeliverSendReady() {
  if (sink_) sink_->SendReady();
}

Bytes LE(int32_t v) {
  // Unsigned, so the shifts bring in zeros: 1025 gives 1, 4, 0, 0.
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

Bytes LE(float v) {
  uint32_t u = 0;
  // Copies the bits without converting the value: 1.0f gives 0, 0, 0x80, 0x3F.
  std::memcpy(&u, &v, 4);
  return LE(static_cast<int32_t>(u));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes MakeFrame(int16_t command, int32_t errorReturn, const Bytes& payload) {
  const auto n = static_cast<int32_t>(payload.size());
  const auto c = static_cast<uint16_t>(command);
  // The header takes 24 bytes and the trailer 2, hence n + 26: a 4-byte payload makes a frame of
  // 30. The command lies at offsets 10 and 11, low byte first.
  Bytes f = Concat({{0xAA, 0, 0, 0},
                    LE(n + 26),
                    {0xAB, 0, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)},
                    LE(errorReturn),
                    LE(n),
                    {0xAC, 0xAD, 0, 0},
                    payload,
                    {0xAE, 0xAF}});
  return f;
}

void EventRecorder::Add(std::string e) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  // Called after the lock is released, so the hook may call Take or Snapshot.
  if (onEvent) onEvent(e);
}

std::vector<std::string> EventRecorder::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.swap(events_);
  return out;
}

std::vector<std::string> EventRecorder::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

}  // namespace ccdlink::test
