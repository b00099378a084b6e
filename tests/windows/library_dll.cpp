// The library's DLL as a host program links it, through the public interface alone: a serving
// object and a client object of the DLL over loopback, the driver found by its name, and errors
// raised inside the DLL caught by the program.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ccdlink/CcdLink.h"
#include "ccdlink/LinkError.h"
#include "ccdlink/Platform.h"

namespace {

using namespace ccdlink;

/// Tells the port once the serving object listens (its first Disconnected).
class Listening final : public CcdLinkEvents {
 public:
  Listening(CcdLink& link, std::promise<int16_t>& port) : link_(link), port_(port) {}
  void Log(std::string&) override {}
  void Connected() override {}
  void Idle() override {}
  void Busy() override {}
  void Disconnected() override {
    if (!told_) port_.set_value(static_cast<int16_t>(link_.mdssAnswer()->ListeningPort()));
    told_ = true;
  }

 private:
  CcdLink& link_;
  std::promise<int16_t>& port_;
  bool told_ = false;
};

TEST(LibraryDll, ServesAndIsServedThroughThePublicInterface) {
  std::promise<int16_t> portPromise;
  auto portFuture = portPromise.get_future();
  std::atomic<CcdLink*> serving{nullptr};
  std::thread server([&] {
    CcdLink link;  // the driver: atmcd32d.dll by name
    link.Client(false);
    link.mdssAnswer()->LocalAddress("127.0.0.1");
    Listening events(link, portPromise);
    link.Events(&events);
    serving = &link;
    try {
      link.Serve(int16_t{0});
    } catch (const LinkError&) {
    }
    link.Events(nullptr);
  });
  ASSERT_EQ(portFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const int16_t port = portFuture.get();

  {
    CcdLink client;
    client.Connect("127.0.0.1", port, 5);
    ASSERT_TRUE(client.Connected());
    int32_t width = 0, height = 0;
    client.GetDetector(width, height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 256);
    // A driver code raised inside the DLL, caught here.
    try {
      client.SetTemperature(-500);
      ADD_FAILURE() << "no error";
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), kCodedErrorBase + ReturnCode::Parameter1Invalid);
      EXPECT_FALSE(e.Description().empty());
    }
    client.Disconnect();
  }
  serving.load()->StopServing();
  server.join();

  int32_t status = 0;
  EXPECT_THROW(CreateLibraryDriver("no-such-driver.dll")->GetStatus(&status), LinkError);
}

}  // namespace
