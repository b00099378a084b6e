#pragma once
// Who may view and who may control through the web page: the listen address, the token and
// the settings that ask for it.

#include <cstdint>
#include <string>
#include <string_view>

namespace ccdlink::tools {

/// Where the page is served: a host (an IPv4 or IPv6 address, or a name) and a port.
struct ListenAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  /// True for 127.0.0.0/8, ::1 and "localhost": only this computer can reach the page.
  bool Loopback() const;
  /// The host as a URL writes it: an IPv6 address in brackets.
  std::string UrlHost() const;
};

/// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (the default host); throws UsageError.
ListenAddress ParseListenAddress(const std::string& text);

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

}  // namespace ccdlink::tools
