#pragma once
// Who may view and who may control through the web page: the listen address, the names the
// page answers to, the token and the settings that ask for it, and the slowing of guesses.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ccdlink::tools {

/// Where the page is served: a host (an IPv4 or IPv6 address, or a name) and a port.
struct ListenAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  /// True for 127.0.0.0/8, ::1 and "localhost": only this computer can reach the page.
  bool Loopback() const;
  /// True for 0.0.0.0 and :: (every address of the computer).
  bool Everywhere() const;
  /// The host as a URL writes it: an IPv6 address in brackets.
  std::string UrlHost() const;
};

/// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (the default host); throws UsageError.
ListenAddress ParseListenAddress(const std::string& text);

/// A host as a URL writes it: an IPv6 address in brackets, anything else as it is.
std::string UrlHostOf(const std::string& host);

/// What a request wants to do.
enum class Need { View, Control };

struct AccessRules {
  bool loopback = true;       ///< the page listens on a loopback address
  bool requireToken = false;  ///< ask for the token on loopback too
  bool publicView = false;    ///< anyone may view; controls still need the token
  std::string token;

  /// Whether a request of this kind must carry the token. On loopback everyone on the
  /// computer may view and control unless requireToken; elsewhere (and on loopback with
  /// requireToken) everything needs it, viewing excepted with publicView.
  bool TokenNeeded(Need need) const;
  /// Whether any request needs the token (so that one must exist and be told).
  bool AnyTokenNeeded() const { return TokenNeeded(Need::View) || TokenNeeded(Need::Control); }
  /// Whether a request that carries `given` (empty: none) may do what it needs.
  bool Allows(Need need, std::string_view given) const;
};

/// Equal texts, compared in a time that does not depend on where they differ.
bool TokensEqual(std::string_view a, std::string_view b);

/// A new token: 32 random bytes in hexadecimal, from the system's random source.
std::string NewToken();

/// A token given with --token: 16 to 256 letters, digits and - . _ ~ (which travel unchanged
/// in an address, a header and a cookie); throws UsageError.
void CheckToken(const std::string& token);

/// The names a request may be addressed to (its Host header). A page of another site whose
/// name has been made to point at this computer (DNS rebinding) sends its own name, and is
/// refused; so is any name not given.
class HostNames {
 public:
  /// `listen`: where the page is served; `allowed`: the names given with --allowed-host (each
  /// checked by CheckAllowedHost); `computer`: this computer's own name, and `addresses` its
  /// own addresses, as the system tells them.
  HostNames(const ListenAddress& listen, const std::vector<std::string>& allowed, const std::string& computer,
            const std::vector<std::string>& addresses);

  /// Whether a Host header ("name", "name:port", "[v6]:port") names this page. `local` is the
  /// address on this computer that the connection reached: an address written as the Host is
  /// taken when it is that one, a loopback address, or another of the computer's own. The port
  /// is not looked at: a tunnel or a forwarded port changes it.
  bool Allows(std::string_view host, std::string_view local) const;
  /// The names taken, for the text of a refusal.
  std::string Listed() const;

 private:
  std::set<std::string> names_;
  std::set<std::string> addresses_;
};

/// A name or address for --allowed-host, as the Host header writes it (letters, digits, - and .,
/// or an IPv6 address in brackets); lower case. Throws UsageError.
std::string CheckAllowedHost(const std::string& text);

/// Slows the guessing of the token, per address (a PeerKey): a few wrong tokens are free, then
/// each further one locks the address out for twice as long as the last, up to kLongestLock.
/// The time is given by the caller.
class TokenThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstLock{1};
  static constexpr std::chrono::seconds kLongestLock{30};
  /// Failures are forgotten this long after the last one.
  static constexpr std::chrono::minutes kMemory{15};
  /// Addresses remembered; beyond it the one whose last failure is oldest is forgotten.
  static constexpr std::size_t kAddresses = 4096;

  /// Zero when the address may present a token now, else how long it must still wait.
  Clock::duration Wait(const std::string& key, Clock::time_point now) const;
  /// A wrong token from the address. A right one clears nothing: a peer behind the same
  /// address would otherwise win more free guesses with every request of a viewer's page.
  void Failed(const std::string& key, Clock::time_point now);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last{};
    Clock::time_point lockedUntil{};
  };
  std::unordered_map<std::string, Record> records_;
};

}  // namespace ccdlink::tools
