// The tools' client connection over loopback: a camera that says no leaves the connection
// standing, a server that goes away is told apart from it, and one that cannot be reached is
// named.

#include <gtest/gtest.h>

#include "Cancellation.h"
#include "Connection.h"
#include "support/FakeDriver.h"
#include "support/ServerRig.h"

namespace ccdlink::tools {
namespace {

Endpoint At(int16_t port) {
  Endpoint e;
  e.port = static_cast<uint16_t>(port);
  e.responseTimeout = 2;
  return e;
}

TEST(ToolsConnection, ARefusalIsTheCamerasAGoneServerIsALostConnection) {
  auto driver = std::make_shared<test::FakeDriver>();
  driver->resultFor["SetReadMode"] = ReturnCode::Parameter1Invalid;
  test::ServerRig rig(driver);
  ASSERT_NE(rig.Port(), 0) << rig.error;
  Cancellation cancel;
  ClientSession session(At(rig.Port()), cancel);
  try {
    session.Link().SetReadMode(9);
    FAIL() << "accepted";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), ReturnCode::Parameter1Invalid);
    EXPECT_FALSE(session.Lost(e));
  }
  rig.Stop();
  try {
    int32_t status = 0;
    session.Link().GetStatus(status);
    FAIL() << "answered by a stopped server";
  } catch (const LinkError& e) {
    EXPECT_TRUE(session.Lost(e)) << e.Number() << " " << e.Description();
  }
}

TEST(ToolsConnection, AServerThatIsNotThereIsNamed) {
  int16_t port = 0;
  {
    test::ServerRig rig(std::make_shared<test::FakeDriver>());
    port = rig.Port();
  }
  ASSERT_NE(port, 0);
  Cancellation cancel;
  try {
    ClientSession session(At(port), cancel);
    FAIL() << "connected";
  } catch (const ConnectError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot connect to 127.0.0.1:" + std::to_string(static_cast<uint16_t>(port))),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace ccdlink::tools
