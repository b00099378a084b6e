/*
 * Decides who may use the page, by token and by the host name a request is addressed to, and how
 * long a client must wait after wrong tokens. Names and addresses are brought to one spelling both
 * when the lists are built and when a request is looked up, so that exact comparison is enough.
 * Malformed options throw UsageError, while the checks made for a request answer with a result.
 * The throttle reads no clock itself: the caller passes the time.
 */
#include "WebAccess.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cctype>
#include <random>

#include "Options.h"

namespace ccdlink::tools {
namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values that a plain
// char can have.
std::string Lower(std::string_view s) {
  std::string t(s);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// An address in one spelling for comparing: an IPv4-mapped IPv6 address as its IPv4 address.
std::string AddressText(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// Reports bad text by its result, without throwing. out is overwritten on failure too, so use it
// only after true.
bool ParseAddress(std::string_view text, asio::ip::address& out) {
  asio::error_code ec;
  out = asio::ip::make_address(std::string(text), ec);
  return !ec;
}

// No upper case here: callers pass the text through Lower first. A colon is refused, which keeps
// out ports and bare IPv6 addresses.
bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

// Names are not resolved: one other than localhost counts as not loopback, even if it leads to
// this computer, and so falls under the stricter token rules.
bool ListenAddress::Loopback() const {
  if (host == "localhost") return true;
  asio::ip::address a;
  return ParseAddress(host, a) && a.is_loopback() && (a.is_v6() || host.rfind("127.", 0) == 0);
}

bool ListenAddress::Everywhere() const {
  asio::ip::address a;
  return ParseAddress(host, a) && a.is_unspecified();
}

// Brackets keep the colons of an IPv6 address apart from the one before the port: ::1 becomes
// [::1].
std::string UrlHostOf(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

std::string ListenAddress::UrlHost() const { return UrlHostOf(host); }

// Splits at the last colon, so [::1]:8080 gives host ::1, stored without brackets, and port 8080.
// An unbracketed ::1:8080 is refused, since its last group could be either.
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
  // An empty host, as in :8080, keeps the default host of ListenAddress.
  if (!host.empty()) a.host = host;
  a.port = ParsePort(text.substr(colon + 1));
  return a;
}

// requireToken only cancels the loopback exemption. Together with publicView, viewing stays open
// and control needs the token.
bool AccessRules::TokenNeeded(Need need) const {
  if (loopback && !requireToken) return false;
  return need == Need::Control || !publicView;
}

// An empty token must refuse here: TokensEqual finds two empty texts equal, so a request without a
// token would pass.
bool AccessRules::Allows(Need need, std::string_view given) const {
  if (!TokenNeeded(need)) return true;
  return !token.empty() && TokensEqual(given, token);
}

bool TokensEqual(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at, whatever the first difference.
  const std::size_t n = std::max(a.size(), b.size());
  // Unequal lengths count as a difference from the start; the zero padding below would otherwise
  // match a text that ends in zero bytes.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= x ^ y;
  }
  return diff == 0;
}

// Eight 32-bit words of eight hex digits each make 64 characters, 256 bits, within what CheckToken
// accepts.
std::string NewToken() {
  std::random_device source;  // the system's random source (getrandom on Linux, rand_s on Windows)
  static const char* digits = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = source();
    // Lowest four bits first: the word 0x1234abcd is written dcba4321.
    for (int k = 0; k < 8; ++k) token += digits[(word >> (4 * k)) & 0xF];
  }
  return token;
}

void CheckToken(const std::string& token) {
  // 16 characters of 66 are over 96 bits: beyond guessing, even unslowed.
  if (token.size() < 16 || token.size() > 256) {
    throw UsageError("--token: give 16 to 256 characters (without --token a random one is made)");
  }
  for (char c : token) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (!plain) throw UsageError("--token: use letters, digits and - . _ ~ only");
  }
}

// Returns the spelling that HostNames compares with: Lab-PC.Example.org. becomes
// lab-pc.example.org. A bracketed IPv6 address keeps its brackets, while an IPv4 address passes as
// a name.
std::string CheckAllowedHost(const std::string& text) {
  std::string name = Lower(text);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    asio::ip::address a;
    if (ParseAddress(name.substr(1, name.size() - 2), a) && a.is_v6()) return name;
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253 || !std::all_of(name.begin(), name.end(), NameCharacter)) {
    throw UsageError("--allowed-host: '" + text +
                     "' is not a host name or address as a browser's address bar has it, e.g. lab-pc.example.org");
  }
  return name;
}

HostNames::HostNames(const ListenAddress& listen, const std::vector<std::string>& allowed, const std::string& computer,
                     const std::vector<std::string>& addresses) {
  names_.insert("localhost");  // browsers resolve it to this computer themselves
  for (const std::string& a : allowed) {
    asio::ip::address address;
    // CheckAllowedHost lets an opening bracket through only with a closing one at the end, so
    // cutting both ends is enough.
    const std::string bare = a.size() >= 2 && a.front() == '[' ? a.substr(1, a.size() - 2) : a;
    if (ParseAddress(bare, address))
      addresses_.insert(AddressText(address));
    else
      names_.insert(a);
  }
  asio::ip::address address;
  if (ParseAddress(listen.host, address)) {
    // An unspecified address stands for all of them and is not listed; the computer's own
    // addresses are added below instead.
    if (!address.is_unspecified()) addresses_.insert(AddressText(address));
  } else {
    names_.insert(Lower(listen.host));
  }
  if (!listen.Loopback()) {
    // The computer's own name, as the local network's name service or mDNS has it.
    std::string own = Lower(computer);
    while (!own.empty() && own.back() == '.') own.pop_back();
    if (!own.empty() && std::all_of(own.begin(), own.end(), NameCharacter)) {
      names_.insert(own);
      // lab-pc.example.org is thus taken in full, as lab-pc and as lab-pc.local.
      const std::string first = own.substr(0, own.find('.'));
      names_.insert(first);
      names_.insert(first + ".local");
    }
    for (const std::string& a : addresses) {
      if (ParseAddress(a, address)) addresses_.insert(AddressText(address));
    }
  }
}

// host may carry a port, which is ignored; local is the address at which the request arrived.
// [::1]:8080 is looked up as ::1 and Lab-PC:8080 as lab-pc.
bool HostNames::Allows(std::string_view host, std::string_view local) const {
  std::string name = Lower(host);
  if (!name.empty() && name.front() == '[') {
    const auto close = name.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = name.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    name = name.substr(1, close - 1);
  } else if (const auto colon = name.find(':'); colon != std::string::npos) {
    name = name.substr(0, colon);
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  // Also refuses an unbracketed ::1, which the cut at its first colon leaves empty.
  if (name.empty()) return false;

  asio::ip::address address;
  if (ParseAddress(name, address)) {
    // Only an address-literal Host of this computer: the browser reached the page by it.
    if (address.is_loopback()) return true;
    const std::string text = AddressText(address);
    asio::ip::address reached;
    // Accepts an address that the computer got after the list was built, as long as the connection
    // came in on it.
    if (ParseAddress(local, reached) && AddressText(reached) == text) return true;
    return addresses_.count(text) > 0;
  }
  return names_.count(name) > 0;
}

// The constructor puts localhost in names_, so a name precedes the addresses and each can start
// with a comma.
std::string HostNames::Listed() const {
  std::string s;
  for (const std::string& n : names_) s += (s.empty() ? "" : ", ") + n;
  for (const std::string& a : addresses_) s += ", " + UrlHostOf(a);
  return s;
}

// Zero means that the key may try now; asking creates no record.
TokenThrottle::Clock::duration TokenThrottle::Wait(const std::string& key, Clock::time_point now) const {
  const auto it = records_.find(key);
  if (it == records_.end() || it->second.lockedUntil <= now) return Clock::duration::zero();
  return it->second.lockedUntil - now;
}

void TokenThrottle::Failed(const std::string& key, Clock::time_point now) {
  auto it = records_.find(key);
  // The count starts afresh once kMemory has passed since the last failure, not since the first.
  if (it != records_.end() && now - it->second.last > kMemory) {
    records_.erase(it);
    it = records_.end();
  }
  if (it == records_.end()) {
    // Keeps the table bounded: a new key displaces the one whose last failure is longest ago, and
    // that one's count and lock go with it.
    if (records_.size() >= kAddresses) {
      auto oldest = std::min_element(records_.begin(), records_.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      records_.erase(oldest);
    }
    it = records_.emplace(key, Record{}).first;
  }
  Record& r = it->second;
  ++r.failures;
  r.last = now;
  if (r.failures > kFreeFailures) {
    // The first failure beyond kFreeFailures locks for kFirstLock, the next for twice and the
    // third for four times that, up to kLongestLock. The limit of 16 keeps the shift within an int
    // however many failures follow.
    const int doublings = std::min(r.failures - kFreeFailures - 1, 16);
    const auto lock = std::min<Clock::duration>(kFirstLock * (1 << doublings), kLongestLock);
    r.lockedUntil = now + lock;
  }
}

}  // namespace ccdlink::tools
