// The default event pump and the registry of pending connections.

#include "platform/AsioPump.h"

#include <utility>

#include "ccdlink/Platform.h"

namespace ccdlink::platform {

int16_t PendingConnections::Add(asio::ip::tcp::socket socket) {
  // The next free identifier after the last one given; at most 32767 are held at once because
  // every connection is dropped when its announcement returns.
  int16_t id = last_;
  do {
    id = static_cast<int16_t>(id == INT16_MAX ? 1 : id + 1);
  } while (held_.count(id) != 0);
  last_ = id;
  held_.emplace(id, std::move(socket));
  return id;
}

std::optional<asio::ip::tcp::socket> PendingConnections::Take(int16_t id) {
  auto it = held_.find(id);
  if (it == held_.end()) return std::nullopt;
  std::optional<asio::ip::tcp::socket> socket(std::move(it->second));
  held_.erase(it);
  return socket;
}

void PendingConnections::Drop(int16_t id) {
  auto it = held_.find(id);
  if (it == held_.end()) return;
  asio::error_code ignored;
  it->second.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  it->second.close(ignored);
  held_.erase(it);
}

AsioPump::AsioPump(std::chrono::milliseconds idleWait, std::chrono::microseconds spin)
    : idleWait_(idleWait), spin_(spin), work_(asio::make_work_guard(io_)) {}

AsioPump::~AsioPump() = default;

std::size_t AsioPump::RunReady() {
  std::size_t n = 0;
  try {
    while (n < static_cast<std::size_t>(kMaxHandlersPerPass) && io_.poll_one() != 0) ++n;
  } catch (...) {
    ranLast_ = true;  // the handler that raised has run
    throw;
  }
  if (n != 0) ranLast_ = true;
  return n;
}

void AsioPump::DoEvents() {
  // A handler may drop the last other reference to the pump.
  const auto keep = shared_from_this();
  if (std::exchange(ranLast_, false)) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + spin_;
    do {
      if (RunReady() != 0) return;
    } while (Clock::now() < end);
    return;
  }
  // The wait returns at once with a handler that is ready already, so no poll goes before it.
  ++systemWaits_;
  std::size_t n = 0;
  try {
    n = io_.run_one_for(idleWait_);
  } catch (...) {
    ranLast_ = true;
    throw;
  }
  if (n == 0) return;
  ranLast_ = true;
  RunReady();
}

void AsioPump::Post(std::function<void()> work) { asio::post(io_, std::move(work)); }

}  // namespace ccdlink::platform

namespace ccdlink {
std::shared_ptr<EventPump> CreateDefaultEventPump() { return std::make_shared<platform::AsioPump>(); }
}  // namespace ccdlink
