#pragma once
/// Host event processing: the one operation every wait of a CcdLink object is built on.

#include <functional>

namespace ccdlink {

/// Lets the host's pending events run, once per pass of a wait; a host with an event loop of
/// its own gives the link a pump that runs its events as well (see Platform.h).
class EventPump {
 public:
  virtual ~EventPump() = default;
  /// Lets all pending events run once and returns. When nothing is pending it may wait in the
  /// operating system for readiness or a posted event, for a short bound, then return; it never
  /// spins a core while nothing happens.
  virtual void DoEvents() = 0;
  /// One pass of a wait that tests `done` after every pass. Lets pending events run like
  /// DoEvents, but may end the pass as soon as done() holds after a handler has run (handlers
  /// still ready then run in the next pass), and need neither spin nor wait when done() holds
  /// when the pass begins. The default is DoEvents().
  virtual void DoEventsUntil(const std::function<bool()>& done) {
    (void)done;
    DoEvents();
  }
  /// Queues work to run on the pump's thread during a later DoEvents. Callable from any thread.
  virtual void Post(std::function<void()> work) = 0;
};

}  // namespace ccdlink
