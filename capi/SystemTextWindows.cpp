// A Windows or WinSock error's message from the system, as the sockets' errors (Asio's) carry
// it: without the line end.

#include <windows.h>

#include "SystemText.h"

namespace ccdlink::capi {

std::string SystemErrorText(int32_t number) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(number), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return "Unknown error " + std::to_string(number);
  std::string message(text, n);
  ::LocalFree(text);
  if (!message.empty() && message.back() == '\n') message.pop_back();
  if (!message.empty() && message.back() == '\r') message.pop_back();
  return message;
}

}  // namespace ccdlink::capi
