#pragma once
// What each peer holds of the web program: its connections, in which state, and its event
// streams. The table decides who is let in and who gives way; the HTTP side does what it says.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "WebLimits.h"

namespace ccdlink::tools {

/// The address that limits are counted by: an IPv4 address (also one written IPv4-mapped), or
/// the /64 network of an IPv6 address, which one host usually has whole.
std::string PeerKey(const std::string& address);

class PeerTable {
 public:
  explicit PeerTable(const WebLimits& limits);

  struct Admission {
    bool accepted = false;
    std::vector<uint64_t> evicted;  ///< connections to close to make room (already removed)
  };
  /// A new connection from an address (a PeerKey), waiting for its first request. To make
  /// room, the address's longest-waiting connection gives way when it has too many waiting,
  /// and the longest-waiting of all when too many are open; refused only when every open
  /// connection is being answered or streaming.
  Admission Open(uint64_t id, const std::string& key);
  /// The connection waits for its next request (it may give way from now on).
  void Waiting(uint64_t id);
  /// A request has come whole and is being answered. False when the address already has
  /// too many being answered (the request is refused; the connection stays waiting).
  bool Busy(uint64_t id);

  enum class Stream { Granted, AddressFull, AllFull };
  /// The connection becomes an event stream; `token`: its request carried the token.
  Stream ClaimStream(uint64_t id, bool token);
  void Close(uint64_t id);

  std::size_t Connections() const { return connections_.size(); }
  std::size_t WaitingOf(const std::string& key) const;
  std::size_t StreamsOf(const std::string& key, bool token) const;

 private:
  enum class State { Waiting, Busy, Stream, TokenStream };
  struct Connection {
    std::string key;
    State state = State::Waiting;
    uint64_t since = 0;  ///< order in which it began to wait
  };
  struct Address {
    std::size_t waiting = 0, busy = 0, streams = 0, tokenStreams = 0;
    std::map<uint64_t, uint64_t> waitingOrder;  ///< since -> id
  };
  void Leave(uint64_t id, Connection& c);
  void Enter(uint64_t id, Connection& c, State state);
  /// The longest-waiting connection of an address, or of all (key null); 0 for none.
  uint64_t Oldest(const std::string* key) const;

  WebLimits limits_;
  std::unordered_map<uint64_t, Connection> connections_;
  std::unordered_map<std::string, Address> addresses_;
  std::map<uint64_t, uint64_t> waitingOrder_;  ///< since -> id, all addresses
  std::size_t streams_ = 0, tokenStreams_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace ccdlink::tools
