// Placeholders until the real socket layer and driver loader land: they fail at once.

#include <deque>
#include <mutex>

#include "ccdlink/LinkError.h"
#include "ccdlink/Platform.h"

namespace ccdlink {
namespace {
class QueuePump final : public EventPump {
 public:
  void DoEvents() override {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work.swap(queue_);
    }
    for (auto& w : work) w();
  }
  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};
}  // namespace

std::shared_ptr<EventPump> CreateDefaultEventPump() { return std::make_shared<QueuePump>(); }
std::shared_ptr<SocketComponent> CreateTcpSocket(const std::shared_ptr<EventPump>&) {
  throw LinkError(-1, "TCP sockets are not available");
}

}  // namespace ccdlink
