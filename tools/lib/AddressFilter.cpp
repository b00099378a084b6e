/*
 * Decides whether a peer's numeric address lies in a list of allowed addresses and networks.
 * ParseAddressRange turns each text into bytes and a prefix length, and AddressAllowed compares a
 * peer's leading bits with them. Both read addresses through ParseNumeric, so an IPv4 peer matches
 * in plain and in IPv4-mapped form.
 */
#include "AddressFilter.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>

#include "Options.h"

namespace ccdlink::tools {
namespace {

// Numeric address into 16 bytes; IPv4-mapped IPv6 addresses count as IPv4.
bool ParseNumeric(std::string text, bool& v6, std::array<uint8_t, 16>& bytes) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // An IPv4 address fills only the first 4 bytes; the other 12 stay 0, which IsWildcardAddress
  // relies on when it tests all 16.
  bytes.fill(0);
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    v6 = false;
    std::memcpy(bytes.data(), &a4, 4);
    return true;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(&a6, kMapped, 12) == 0) {
      v6 = false;
      std::memcpy(bytes.data(), reinterpret_cast<const uint8_t*>(&a6) + 12, 4);
    } else {
      v6 = true;
      std::memcpy(bytes.data(), &a6, 16);
    }
    return true;
  }
  return false;
}

}  // namespace

AddressRange ParseAddressRange(const std::string& text) {
  AddressRange range;
  range.text = text;
  const auto slash = text.find('/');
  const std::string address = text.substr(0, slash);
  if (!ParseNumeric(address, range.v6, range.bytes)) {
    throw UsageError("--allow: '" + text + "' is not a numeric address or ADDR/PREFIX");
  }
  // A mapped address has already become IPv4 here, so its prefix counts within 32 bits, not 128.
  const int maxPrefix = range.v6 ? 128 : 32;
  range.prefix = slash == std::string::npos
                     ? maxPrefix
                     : static_cast<int>(ParseInteger(text.substr(slash + 1), 0, maxPrefix, "--allow prefix"));
  return range;
}

// A peer that is not a numeric address is refused, and an empty list admits nobody.
bool AddressAllowed(const std::vector<AddressRange>& ranges, const std::string& peer) {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  if (!ParseNumeric(peer, v6, bytes)) return false;
  for (const auto& r : ranges) {
    if (r.v6 != v6) continue;
    const int full = r.prefix / 8;
    const int rest = r.prefix % 8;
    if (std::memcmp(r.bytes.data(), bytes.data(), static_cast<std::size_t>(full)) != 0) continue;
    // Compares the bits of a partly covered byte: prefix 20 means 2 full bytes and 4 bits under
    // mask 0xf0. With prefix 128 there is no rest, and the byte past the array is not touched.
    if (rest != 0) {
      const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
      if ((r.bytes[static_cast<std::size_t>(full)] & mask) != (bytes[static_cast<std::size_t>(full)] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool IsWildcardAddress(const std::string& address) {
  if (address.empty()) return true;
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  if (!ParseNumeric(address, v6, bytes)) return false;
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace ccdlink::tools
