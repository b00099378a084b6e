#include "WebAccess.h"

#include <algorithm>
#include <random>

#include "Options.h"

namespace ccdlink::tools {

bool ListenAddress::Loopback() const {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted address.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

std::string ListenAddress::UrlHost() const { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

ListenAddress ParseListenAddress(const std::string& text) {
  ListenAddress a;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos)
    throw UsageError("--listen: '" + text + "' is not of the form ADDR:PORT, e.g. 127.0.0.1:8080");
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    throw UsageError("--listen: an IPv6 address is written in brackets, e.g. [::1]:8080");
  }
  if (!host.empty()) a.host = host;
  a.port = ParsePort(text.substr(colon + 1));
  return a;
}

bool AccessRules::TokenNeeded(Need need) const {
  if (loopback && !requireToken) return false;
  return need == Need::Control || !publicView;
}

bool AccessRules::Allows(Need need, std::string_view given) const {
  if (!TokenNeeded(need)) return true;
  return !token.empty() && TokensEqual(given, token);
}

bool TokensEqual(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at, whatever the first difference.
  const std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

std::string NewToken() {
  std::random_device source;  // the system's random source (getrandom on Linux)
  static const char* digits = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = source();
    for (int k = 0; k < 8; ++k) token += digits[(word >> (4 * k)) & 0xF];
  }
  return token;
}

}  // namespace ccdlink::tools
