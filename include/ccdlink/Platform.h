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
/// CreateDefaultEventPump (any other pump raises an error: the sockets run on its Asio loop).
///
/// A host with an event loop of its own keeps real sockets this way: it creates the default
/// pump, makes both sockets on it, and gives the link a pump of its own whose DoEvents calls the
/// default pump's DoEvents and then lets the host's own pending events run:
///
///   auto sockets = CreateDefaultEventPump();
///   CcdLinkParts parts;
///   parts.pump = std::make_shared<MyPump>(sockets);  // DoEvents: sockets->DoEvents(); my events
///   parts.answer = CreateTcpSocket(sockets);
///   parts.data = CreateTcpSocket(sockets);
///
/// Every wait of the link then runs both; the default pump's DoEvents may wait in the operating
/// system for a short bound when nothing is pending (see AsioPump), so the host's events wait
/// at most that long, unless the host posts to the default pump to wake it. A pump that also
/// passes on DoEventsUntil (sockets->DoEventsUntil(done); my events) lets the default pump end
/// a pass as soon as the wait is over and learn how long it may spin; one that does not still
/// works, spinning briefly after every active pass where more than one processor is usable.
std::shared_ptr<SocketComponent> CreateTcpSocket(const std::shared_ptr<EventPump>& pump);

/// The operating system's text for one of its error numbers (an errno value, or a Windows or
/// Winsock code), as the errors of these sockets carry it: a socket's LinkError of that number
/// has this description.
std::string SystemErrorText(int32_t number);

/// The system's local wall clock, with the regional date and time texts of the user's locale.
std::shared_ptr<Clock> CreateSystemClock();

/// The driver library, loaded by name or path at the first call of any function; each function
/// is looked up by name at its first call. Failures raise LinkError 48 or 453.
std::shared_ptr<CameraDriver> CreateLibraryDriver(const std::string& library = kDefaultDriverLibrary);

/// Loads the driver library at once and releases it again, so that a host can tell before it
/// starts why a library cannot be loaded. Returns the empty text when it loads, else the system
/// loader's reason (the file is missing, a library it needs is missing, ...), which error 48
/// does not carry.
std::string DriverLibraryLoadFailure(const std::string& library = kDefaultDriverLibrary);

}  // namespace ccdlink
