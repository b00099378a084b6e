#pragma once
/// Host event processing: the one operation every wait of a CcdLink object is built on.

#include <functional>

namespace ccdlink {

class EventPump {
 public:
  virtual ~EventPump() = default;
  /// Lets all pending events run once and returns. When nothing is pending it may wait in the
  /// operating system for readiness or a posted event, for a short bound, then return; it never
  /// spins a core while nothing happens.
  virtual void DoEvents() = 0;
  /// Queues work to run on the pump's thread during a later DoEvents. Callable from any thread.
  virtual void Post(std::function<void()> work) = 0;
};

}  // namespace ccdlink
