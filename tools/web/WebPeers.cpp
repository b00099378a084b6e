/*
 * Counts what each address holds and picks the waiting connection that is dropped when room runs
 * out. A connection is in one state at a time; a change runs Leave and then Enter, which keep the
 * counts and both waiting orders in step. Open adds a connection as waiting, and Close takes it
 * out. Nothing here locks, so calls must not overlap.
 */
#include "WebPeers.h"

#include <asio/ip/address.hpp>
#include <cstdio>

namespace ccdlink::tools {

// Text that does not parse as an address is its own key. An IPv6 key is built from the first four
// 16-bit groups: 2001:db8:1:2::5 gives "2001:db8:1:2:" and then ":/64", so 2001:db8:1:2::/64.
std::string PeerKey(const std::string& address) {
  asio::error_code ec;
  const asio::ip::address a = asio::ip::make_address(address, ec);
  if (ec) return address;
  if (a.is_v4()) return a.to_string();
  const asio::ip::address_v6 v6 = a.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  const auto bytes = v6.to_bytes();
  std::string key;
  char part[8];
  for (int i = 0; i < 8; i += 2) {
    std::snprintf(part, sizeof part, "%x:", (bytes[i] << 8) | bytes[i + 1]);
    key += part;
  }
  return key + ":/64";
}

PeerTable::PeerTable(const WebLimits& limits) : limits_(limits) {}

// The orders are sorted by since, so the first entry has waited longest. As 0 stands for none, no
// connection may have the id 0.
uint64_t PeerTable::Oldest(const std::string* key) const {
  const std::map<uint64_t, uint64_t>* order = &waitingOrder_;
  if (key) {
    const auto a = addresses_.find(*key);
    if (a == addresses_.end()) return 0;
    order = &a->second.waitingOrder;
  }
  return order->empty() ? 0 : order->begin()->second;
}

// Must run before Enter, which overwrites the state and since that tell what to take back here.
void PeerTable::Leave(uint64_t, Connection& c) {
  Address& a = addresses_[c.key];
  switch (c.state) {
    case State::Waiting:
      --a.waiting;
      a.waitingOrder.erase(c.since);
      waitingOrder_.erase(c.since);
      break;
    case State::Busy: --a.busy; break;
    case State::Stream:
      --a.streams;
      --streams_;
      break;
    case State::TokenStream:
      --a.tokenStreams;
      --tokenStreams_;
      break;
  }
}

void PeerTable::Enter(uint64_t id, Connection& c, State state) {
  Address& a = addresses_[c.key];
  c.state = state;
  switch (state) {
    case State::Waiting:
      c.since = ++clock_;
      ++a.waiting;
      a.waitingOrder.emplace(c.since, id);
      waitingOrder_.emplace(c.since, id);
      break;
    case State::Busy: ++a.busy; break;
    case State::Stream:
      ++a.streams;
      ++streams_;
      break;
    case State::TokenStream:
      ++a.tokenStreams;
      ++tokenStreams_;
      break;
  }
}

// The id must not be in the table yet, since Enter counts it without a Leave.
PeerTable::Admission PeerTable::Open(uint64_t id, const std::string& key) {
  Admission result;
  const auto a = addresses_.find(key);
  if (a != addresses_.end() && a->second.waiting >= limits_.waitingPerAddress) {
    const uint64_t old = Oldest(&key);
    if (old != 0) {
      Close(old);
      result.evicted.push_back(old);
    }
  }
  // Tested after the address's own eviction: with 4096 open of 4096 allowed, dropping one above
  // leaves 4095, and no second connection has to go.
  if (connections_.size() >= limits_.connections) {
    const uint64_t old = Oldest(nullptr);
    if (old == 0) return result;  // everything open is being answered: nothing may give way
    Close(old);
    result.evicted.push_back(old);
  }
  Connection& c = connections_[id];
  c.key = key;
  Enter(id, c, State::Waiting);
  result.accepted = true;
  return result;
}

void PeerTable::Waiting(uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end() || it->second.state == State::Waiting) return;
  Leave(id, it->second);
  Enter(id, it->second, State::Waiting);
}

bool PeerTable::Busy(uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  if (it->second.state == State::Busy) return true;
  // Checked before Leave, so a refusal keeps the connection's state and its place in the waiting
  // order.
  if (addresses_[it->second.key].busy >= limits_.busyPerAddress) return false;
  Leave(id, it->second);
  Enter(id, it->second, State::Busy);
  return true;
}

PeerTable::Stream PeerTable::ClaimStream(uint64_t id, bool token) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return Stream::AllFull;
  const Address& a = addresses_[it->second.key];
  if (token) {
    if (a.tokenStreams >= limits_.tokenStreamsPerAddress) return Stream::AddressFull;
    if (tokenStreams_ >= limits_.tokenStreams) return Stream::AllFull;
  } else {
    if (a.streams >= limits_.streamsPerAddress) return Stream::AddressFull;
    if (streams_ >= limits_.streams) return Stream::AllFull;
  }
  Leave(id, it->second);
  Enter(id, it->second, token ? State::TokenStream : State::Stream);
  return Stream::Granted;
}

void PeerTable::Close(uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // A copy, as erasing the connection destroys its key, which is still needed to find the address.
  const std::string key = it->second.key;
  Leave(id, it->second);
  connections_.erase(it);
  const auto a = addresses_.find(key);
  // The last connection of an address takes the entry along, so the map does not grow with every
  // address seen.
  if (a != addresses_.end() && a->second.waiting + a->second.busy + a->second.streams + a->second.tokenStreams == 0) {
    addresses_.erase(a);
  }
}

std::size_t PeerTable::WaitingOf(const std::string& key) const {
  const auto a = addresses_.find(key);
  return a == addresses_.end() ? 0 : a->second.waiting;
}

std::size_t PeerTable::StreamsOf(const std::string& key, bool token) const {
  const auto a = addresses_.find(key);
  if (a == addresses_.end()) return 0;
  return token ? a->second.tokenStreams : a->second.streams;
}

}  // namespace ccdlink::tools
