#pragma once
/// The real platform parts: TCP sockets, the default event pump, the system clock and the
/// driver library loader.

#include <memory>
#include <string>

#include "ccdlink/CameraDriver.h"
#include "ccdlink/Clock.h"
#include "ccdlink/EventPump.h"
#include "ccdlink/SocketComponent.h"

namespace ccdlink {

/// Default name of the camera driver library.
inline constexpr const char* kDefaultDriverLibrary = "atmcd32d.dll";

/// The default pump: runs the socket notifications of the sockets made on it and the work
/// posted to it. Sleeps in the operating system while nothing is pending.
std::shared_ptr<EventPump> CreateDefaultEventPump();

/// A TCP socket whose notifications run in the given pump, which must come from
/// CreateDefaultEventPump.
std::shared_ptr<SocketComponent> CreateTcpSocket(const std::shared_ptr<EventPump>& pump);

/// The system's local wall clock, with the regional date and time texts of the user's locale.
std::shared_ptr<Clock> CreateSystemClock();

/// The driver library, loaded by name or path at the first call of any function; each function
/// is looked up by name at its first call. Failures raise LinkError 48 or 453.
std::shared_ptr<CameraDriver> CreateLibraryDriver(const std::string& library = kDefaultDriverLibrary);

}  // namespace ccdlink
