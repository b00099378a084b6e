#pragma once
// One link object on the stand-ins, with the recording driver and an event recorder attached:
// the common ground of the command and server tests.

#include <cstdint>
#include <memory>

#include "support/FakeDriver.h"
#include "support/StandIns.h"

namespace ccdlink::test {

struct LinkRig {
  LinkRig();

  StandIns parts;
  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  EventRecorder events;
  std::unique_ptr<CcdLink> link;
  CcdLinkImpl* d = nullptr;

  /// Client role: every request is answered on the next pass with this frame.
  void ReplyWith(Bytes frame);
  /// Server role: delivers one request and dispatches it; returns the reply, or nothing.
  Bytes Serve(int16_t code, const Bytes& payload);
};

}  // namespace ccdlink::test
