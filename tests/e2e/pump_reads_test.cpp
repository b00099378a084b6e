// When the default pump reads a connection, counted: a serving object and a client object on
// one processor over loopback, with the pump's counters of reads, passes and waits.

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "ccdlink/CcdLink.h"
#include "ccdlink/SimulatedCamera.h"
#include "platform/AsioPump.h"

namespace ccdlink::test {
namespace {

using namespace std::chrono_literals;

/// Passes of a pump that waits this long while idle end only by readiness or posted work, so
/// that the counts do not depend on how the machine schedules the two threads.
constexpr auto kLongIdle = 10s;

/// A serving object with the simulated camera on a thread of its own, on its own pump.
class Server : CcdLinkEvents {
 public:
  Server() {
    auto ready = started_.get_future();
    thread_ = std::thread([this] {
      CcdLinkParts parts;
      parts.pump = pump_;
      parts.driver = std::make_shared<sim::SimulatedCamera>();
      CcdLink link(parts);
      link.Client(false);
      link.mdssAnswer()->LocalAddress("127.0.0.1");
      link.Events(this);
      link_ = &link;
      link.Serve(int16_t{0});
      link.Events(nullptr);
    });
    port_ = ready.wait_for(5s) == std::future_status::ready ? ready.get() : 0;
  }
  ~Server() override { Stop(); }

  int16_t Port() const { return port_; }
  /// Ends serving and joins the thread; the pump's counters are then safe to read.
  void Stop() {
    if (!thread_.joinable()) return;
    if (port_ != 0) link_->StopServing();
    thread_.join();
  }
  const platform::AsioPump& Pump() const { return *pump_; }

 private:
  void Log(std::string&) override {}
  void Connected() override {}
  void Idle() override {}
  void Busy() override {}
  void Disconnected() override {
    if (published_) return;
    published_ = true;
    started_.set_value(static_cast<int16_t>(link_->mdssAnswer()->ListeningPort()));
  }

  std::shared_ptr<platform::AsioPump> pump_ = std::make_shared<platform::AsioPump>(kLongIdle);
  std::promise<int16_t> started_;
  bool published_ = false;
  CcdLink* link_ = nullptr;
  std::thread thread_;
  int16_t port_ = 0;
};

// On one processor a spin would only keep the peer from answering, so every wait goes from the
// send straight into the system's wait, and from the wake-up straight to the read: no read
// finds nothing, on either end, and each exchange costs the client one pass, one wait and one
// read.
TEST(PumpReads, OnOneProcessorNoReadComesBeforeTheWaitReportsData) {
#if !defined(__linux__)
  GTEST_SKIP() << "sets the affinity of the threads";
#else
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  struct Restore {
    cpu_set_t mask;
    ~Restore() { sched_setaffinity(0, sizeof mask, &mask); }
  } restore{saved};
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);

  Server server;  // its thread inherits the one processor
  ASSERT_NE(server.Port(), 0);
  auto pump = std::make_shared<platform::AsioPump>(kLongIdle);
  ASSERT_EQ(pump->UsableCpus(), 1);
  CcdLinkParts parts;
  parts.pump = pump;
  CcdLink client(parts);
  client.Connect("127.0.0.1", server.Port(), 5);
  int32_t status = 0;
  client.GetStatus(status);  // the connection settles

  constexpr uint64_t kExchanges = 300;
  const uint64_t passes = pump->Passes(), waits = pump->SystemWaits(), reads = pump->ReadAttempts();
  for (uint64_t i = 0; i < kExchanges; ++i) client.GetStatus(status);
  EXPECT_EQ(status, ReturnCode::Idle);
  EXPECT_EQ(pump->EmptyReads(), 0u);
  EXPECT_EQ(pump->ReadAttempts() - reads, kExchanges);
  EXPECT_EQ(pump->Passes() - passes, kExchanges);
  EXPECT_EQ(pump->SystemWaits() - waits, kExchanges);
  EXPECT_EQ(pump->SpinPolls(), 0u);

  client.Disconnect();
  server.Stop();
  EXPECT_EQ(server.Pump().EmptyReads(), 0u);
  EXPECT_GE(server.Pump().ReadAttempts(), kExchanges + 1);  // and the first request
  EXPECT_EQ(server.Pump().SpinPolls(), 0u);
#endif
}

}  // namespace
}  // namespace ccdlink::test
