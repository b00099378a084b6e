/*
 * Asks the system for the host name, the interface addresses and the limit on open files. The
 * functions share no state; a failed query gives an empty result, or for the limit the number
 * asked for.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "WebPlatform.h"

namespace ccdlink::tools {

std::string ComputerName() {
  char name[256] = {};
  // One byte less is offered than the array holds, so the text ends in a zero even if a long name
  // is cut off.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<std::string> ComputerAddresses() {
  std::vector<std::string> found, loopback;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || !(i->ifa_flags & IFF_UP)) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if (family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) continue;
    }
    char text[NI_MAXHOST] = {};
    const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (::getnameinfo(i->ifa_addr, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    std::vector<std::string>& into = (i->ifa_flags & IFF_LOOPBACK) ? loopback : found;
    if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(text);
  }
  ::freeifaddrs(list);
  found.insert(found.end(), loopback.begin(), loopback.end());
  return found;
}

std::size_t RoomForConnections(std::size_t wanted) {
  constexpr rlim_t kKept = 64;  // the program's own files, the camera link, the listening sockets
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return wanted;
  // With 4096 wanted, need is 4160. A soft limit of 1024 under a hard one of 2048 is raised to
  // 2048, which leaves room for 2048 - 64 = 1984.
  const rlim_t need = static_cast<rlim_t>(wanted) + kKept;
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < need) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max == RLIM_INFINITY ? need : std::min(need, r.rlim_max);
    // r changes only if the system took the new limit, so the answer below rests on the one in
    // force.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= need) return wanted;
  return r.rlim_cur > kKept * 2 ? static_cast<std::size_t>(r.rlim_cur - kKept) : static_cast<std::size_t>(kKept);
}

}  // namespace ccdlink::tools
