#include "AddressFilter.h"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/network_v4.hpp>
#include <asio/ip/network_v6.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "Options.h"

namespace ccdlink::tools {
namespace {

constexpr int kMappedPrefix = 96;  // bits in front of an IPv4 address in its mapped IPv6 form

std::string Unbracketed(const std::string& text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}

asio::ip::address_v6 AsV6(const asio::ip::address& a) {
  return a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()) : a.to_v6();
}

/// Digits only, no sign, no leading zero: "8" and "0" but not "+8", "08", "0x8" or "-0".
bool PlainDecimal(const std::string& s) {
  if (s.empty() || s.size() > 3) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return false;
  return s.size() == 1 || s[0] != '0';
}

/// An address in its numeric form. An IPv4 address must have four plain decimal parts of 0 to
/// 255: the Windows parser also takes the old short and hexadecimal forms ("10.1.2" for
/// 10.1.0.2), which would let a range name another network than it seems to.
asio::ip::address MakeAddress(const std::string& text, asio::error_code& ec) {
  if (text.find(':') == std::string::npos) {
    int parts = 0;
    for (std::size_t at = 0; at <= text.size(); ++parts) {
      const auto dot = std::min(text.find('.', at), text.size());
      const std::string part = text.substr(at, dot - at);
      if (!PlainDecimal(part) || std::stoi(part) > 255) parts = 5;
      at = dot + 1;
    }
    if (parts != 4) {
      ec = asio::error::invalid_argument;
      return {};
    }
  }
  return asio::ip::make_address(text, ec);
}

}  // namespace

AddressRange ParseAddressRange(const std::string& text) {
  const auto slash = text.find('/');
  const std::string address = Unbracketed(text.substr(0, slash));
  AddressRange range;
  range.text = text;
  asio::error_code ec;
  const asio::ip::address a = MakeAddress(address, ec);
  if (ec) throw UsageError("--allow: '" + text + "' is not a numeric address or ADDR/PREFIX");
  if (slash == std::string::npos) {
    const asio::ip::address_v6 v6 = AsV6(a);
    range.bytes = v6.to_bytes();
    range.scope = v6.scope_id();
    range.prefix = 128;
    return range;
  }
  // The network types take "+8" as 8 and "08" as 8 too: only plain decimal digits pass here.
  const std::string prefix = text.substr(slash + 1);
  const std::string most = a.is_v4() ? "32" : "128";
  const std::string network = address + "/" + prefix;
  if (PlainDecimal(prefix)) {
    if (a.is_v4()) {
      const auto net = asio::ip::make_network_v4(network, ec);
      if (!ec) {
        range.bytes = AsV6(net.address()).to_bytes();
        range.prefix = kMappedPrefix + net.prefix_length();
        return range;
      }
    } else {
      const auto net = asio::ip::make_network_v6(network, ec);
      if (!ec) {
        range.bytes = net.address().to_bytes();
        range.scope = net.address().scope_id();
        range.prefix = net.prefix_length();
        return range;
      }
    }
  }
  throw UsageError("--allow: '" + text + "': the prefix must be a decimal number from 0 to " + most);
}

bool AddressAllowed(const std::vector<AddressRange>& ranges, const std::string& peer) {
  asio::error_code ec;
  const asio::ip::address a = MakeAddress(Unbracketed(peer), ec);
  if (ec) return false;
  const asio::ip::address_v6 v6 = AsV6(a);
  // Compared without the scope, which is checked on its own.
  const asio::ip::address_v6 bare(v6.to_bytes());
  for (const auto& r : ranges) {
    if (r.scope != 0 && r.scope != v6.scope_id()) continue;
    const auto p = static_cast<unsigned short>(r.prefix);
    if (asio::ip::network_v6(bare, p).network() == asio::ip::network_v6(asio::ip::address_v6(r.bytes), p).network()) {
      return true;
    }
  }
  return false;
}

bool IsWildcardAddress(const std::string& address) {
  if (address.empty()) return true;
  asio::error_code ec;
  const asio::ip::address a = MakeAddress(Unbracketed(address), ec);
  return !ec && a.is_unspecified();
}

std::string ResolveLocalAddress(const std::string& name) {
  asio::error_code ec;
  const std::string bare = Unbracketed(name);
  if (bare.empty()) return bare;
  const asio::ip::address numeric = MakeAddress(bare, ec);
  if (!ec) return numeric.to_string();
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(bare, "0", asio::ip::tcp::resolver::numeric_service, ec);
  if (ec) throw std::runtime_error(ec.message());
  // IPv4 first: clients most often connect to a name's IPv4 address (and ccdlink's default
  // host is 127.0.0.1), while the listening socket takes one address only.
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) return r.endpoint().address().to_string();
  }
  if (results.empty()) throw std::runtime_error("the name has no address");
  return results.begin()->endpoint().address().to_string();
}

}  // namespace ccdlink::tools
