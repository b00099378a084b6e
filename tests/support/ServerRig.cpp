/*
 * Runs a serving link on a background thread and turns its callbacks into a list of strings that
 * tests can wait on. The constructor starts the thread and returns once the port is known, the
 * thread has ended, or 5 seconds have passed. The thread and the test share the event list, the
 * link pointer and the flags under one mutex, with a condition variable signalling changes.
 */
#include "support/ServerRig.h"

#include <algorithm>

namespace ccdlink::test {
namespace {

// Forwards each callback as one string, with the message appended for Log.
class Sink : public CcdLinkEvents {
 public:
  explicit Sink(std::function<void(std::string)> add) : add_(std::move(add)) {}
  void Log(std::string& m) override { add_("Log:" + m); }
  void Connected() override { add_("Connected"); }
  void Disconnected() override { add_("Disconnected"); }
  void Idle() override { add_("Idle"); }
  void Busy() override { add_("Busy"); }
  std::function<void(std::string)> add_;
};

}  // namespace

ServerRig::ServerRig(std::shared_ptr<CameraDriver> driver, std::function<void(CcdLink&)> setup, int16_t port) {
  thread_ = std::thread([this, driver, setup, port] {
    try {
      CcdLinkParts parts;
      parts.driver = driver;
      CcdLink link(parts);
      link.Client(false);
      link.mdssAnswer()->LocalAddress("127.0.0.1");
      Sink sink([this, &link](std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Listening has begun by the first Disconnected.
        if (!started_ && e == "Disconnected") {
          port_ = static_cast<int16_t>(link.mdssAnswer()->ListeningPort());
          started_ = true;
        }
        events_.push_back(std::move(e));
        changed_.notify_all();
      });
      link.Events(&sink);
      // Runs before link_ is published, so Stop cannot reach the link during setup.
      if (setup) setup(link);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        link_ = &link;
      }
      link.Serve(port);
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared while the link still exists, so a later Stop finds null and not a pointer to a
      // local that is gone.
      link_ = nullptr;
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      error = e.what();
      link_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after a failure as well, so a constructor still waiting wakes without its full 5
    // seconds.
    done_ = true;
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return started_ || done_; });
}

ServerRig::~ServerRig() { Stop(); }

void ServerRig::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Called under the lock, which the thread needs to clear link_ after Serve returns.
    if (link_) link_->StopServing();
  }
  // The check lets the destructor follow an explicit Stop.
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ServerRig::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> ServerRig::TakeEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.swap(events_);
  return out;
}

bool ServerRig::WaitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition runs with mutex_ held, so it must not call Events or TakeEvents, which lock it
  // again.
  return changed_.wait_for(lock, std::chrono::seconds(2), [&] { return done(events_); });
}

bool ServerRig::WaitForCount(const std::string& event, size_t count) {
  return WaitFor([&](const std::vector<std::string>& e) {
    // Counts what the list holds now; events removed by TakeEvents no longer count.
    return static_cast<size_t>(std::count(e.begin(), e.end(), event)) >= count;
  });
}

std::unique_ptr<CcdLink> ConnectedClient(const ServerRig& rig) {
  auto client = std::make_unique<CcdLink>();
  client->Connect("127.0.0.1", rig.Port(), 2);
  return client;
}

}  // namespace ccdlink::test
