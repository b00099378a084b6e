#pragma once
// Allow-lists of numeric addresses and networks, for the server's --allow option.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ccdlink::tools {

/// One address or network, ADDR or ADDR/PREFIX, IPv4 or IPv6.
struct AddressRange {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  int prefix = 0;  ///< number of leading bits that must match
  std::string text;
};

/// Parses "ADDR" or "ADDR/PREFIX"; throws UsageError when it is not a numeric address.
AddressRange ParseAddressRange(const std::string& text);

/// True when the numeric peer address (as a socket reports it, IPv4, IPv6 or IPv4-mapped IPv6)
/// lies in one of the ranges.
bool AddressAllowed(const std::vector<AddressRange>& ranges, const std::string& peer);

/// True for an address that stands for every local interface (empty, 0.0.0.0, ::).
bool IsWildcardAddress(const std::string& address);

}  // namespace ccdlink::tools
