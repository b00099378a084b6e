// In this order: the socket headers before the adapters' (iptypes.h needs them).
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on
#include <windows.h>

#include <algorithm>
#include <vector>

#include "WebPlatform.h"

namespace ccdlink::tools {

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH * 4 + 1] = {};
  DWORD size = sizeof name;
  // The DNS host name, as other computers of the network would look it up.
  if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
  return std::string(name, size);
}

std::vector<std::string> ComputerAddresses() {
  std::vector<std::string> found, loopback;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result =
        ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                               nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return found;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    const bool isLoopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = adapter->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* a = u->Address.lpSockaddr;
      if (a == nullptr || (a->sa_family != AF_INET && a->sa_family != AF_INET6)) continue;
      if (a->sa_family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr))
        continue;
      char text[NI_MAXHOST] = {};
      if (::getnameinfo(a, u->Address.iSockaddrLength, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
      std::vector<std::string>& into = isLoopback ? loopback : found;
      if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(text);
    }
  }
  found.insert(found.end(), loopback.begin(), loopback.end());
  return found;
}

std::size_t RoomForConnections(std::size_t wanted) {
  // Sockets are not counted against a limit of open files on Windows.
  return wanted;
}

}  // namespace ccdlink::tools
