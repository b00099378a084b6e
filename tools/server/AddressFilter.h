#pragma once
// Allow-lists of numeric addresses and networks, for the server's --allow option.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ccdlink::tools {

/// One address or network, ADDR or ADDR/PREFIX, IPv4 or IPv6. IPv4 is held in its IPv4-mapped
/// IPv6 form (::ffff:a.b.c.d, the prefix 96 bits longer), so that one comparison serves both.
struct AddressRange {
  std::array<uint8_t, 16> bytes{};
  int prefix = 0;      ///< number of leading bits that must match, 0 to 128
  uint32_t scope = 0;  ///< interface of a scoped IPv6 address (fe80::1%eth0); 0: any
  std::string text;
};

/// Parses "ADDR" or "ADDR/PREFIX" (IPv6 also as [ADDR]); the prefix is decimal digits without a
/// sign or leading zero. Throws UsageError when the text is not of that form.
AddressRange ParseAddressRange(const std::string& text);

/// True when the numeric peer address, as a socket reports it (IPv4, IPv6, IPv4-mapped IPv6, or
/// scoped IPv6 such as fe80::1%eth0), lies in one of the ranges. An IPv4 peer also lies in an IPv6
/// network that holds its IPv4-mapped form (::ffff:0:0/96 holds every IPv4 address).
bool AddressAllowed(const std::vector<AddressRange>& ranges, const std::string& peer);

/// True for an address that stands for every local interface (empty, 0.0.0.0, ::).
bool IsWildcardAddress(const std::string& address);

/// The numeric address to listen on for --bind: a numeric address as it is (empty for all
/// interfaces), a host name resolved to its first IPv4 address, else its first IPv6 address.
/// Throws std::runtime_error with the resolver's reason when the name has no address.
std::string ResolveLocalAddress(const std::string& name);

}  // namespace ccdlink::tools
