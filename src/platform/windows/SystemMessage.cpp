// The system's texts for its error codes, on Windows.

#include "platform/windows/SystemMessage.h"

#include <windows.h>

namespace ccdlink::platform {
namespace {

/// Texts for the Winsock codes that a connection, a name or a listening port meets, for a
/// system that has none of its own.
const char* WinsockText(unsigned long code) {
  switch (code) {
    case 10004: return "Interrupted call (WSAEINTR)";
    case 10013: return "Access to the socket's address is denied (WSAEACCES)";
    case 10022: return "Invalid argument (WSAEINVAL)";
    case 10024: return "Too many open sockets (WSAEMFILE)";
    case 10035: return "The operation would block (WSAEWOULDBLOCK)";
    case 10038: return "Not a socket (WSAENOTSOCK)";
    case 10047: return "Address family not supported (WSAEAFNOSUPPORT)";
    case 10048: return "The address and port are in use already (WSAEADDRINUSE)";
    case 10049: return "The address is not one of this computer's (WSAEADDRNOTAVAIL)";
    case 10050: return "The network is down (WSAENETDOWN)";
    case 10051: return "The network cannot be reached (WSAENETUNREACH)";
    case 10052: return "The network dropped the connection (WSAENETRESET)";
    case 10053: return "The connection was aborted by this computer (WSAECONNABORTED)";
    case 10054: return "The connection was reset by the peer (WSAECONNRESET)";
    case 10055: return "No buffer space available (WSAENOBUFS)";
    case 10056: return "The socket is connected already (WSAEISCONN)";
    case 10057: return "The socket is not connected (WSAENOTCONN)";
    case 10058: return "The socket has been shut down (WSAESHUTDOWN)";
    case 10060: return "The connection timed out (WSAETIMEDOUT)";
    case 10061: return "The connection was refused (WSAECONNREFUSED)";
    case 10064: return "The host is down (WSAEHOSTDOWN)";
    case 10065: return "The host cannot be reached (WSAEHOSTUNREACH)";
    case 10093: return "Winsock is not initialised (WSANOTINITIALISED)";
    case 11001: return "No such host is known (WSAHOST_NOT_FOUND)";
    case 11002: return "The name server did not answer; try again (WSATRY_AGAIN)";
    case 11003: return "The name server failed (WSANO_RECOVERY)";
    case 11004: return "The name has no address (WSANO_DATA)";
    default: return nullptr;
  }
}

}  // namespace

std::string SystemMessage(unsigned long code, const std::string& insert) {
  // The inserts are filled here rather than by FormatMessage, which would read each one as an
  // argument of the type that the message's own format names.
  char* text = nullptr;
  const DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) {
    const char* own = WinsockText(code);
    return own != nullptr ? own : std::string();
  }
  for (std::size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at)) {
    if (at + 2 < message.size() && message[at + 2] >= '0' && message[at + 2] <= '9') {
      at += 2;  // %10 and beyond are other inserts
      continue;
    }
    message.replace(at, 2, insert);
    at += insert.size();
  }
  return message;
}

}  // namespace ccdlink::platform
