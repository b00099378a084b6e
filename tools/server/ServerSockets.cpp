#include "ServerSockets.h"

#include <utility>

namespace ccdlink::tools {

void DataSocketWatch::Gone() {
  if (!open_) return;
  open_ = false;
  const std::string peer = std::move(peer_);
  peer_.clear();
  if (events_) events_->ClientGone(peer);
}

void DataSocketWatch::Close() {
  Gone();
  Inner().Close();
}

void DataSocketWatch::Accept(int16_t SocketID) {
  Inner().Accept(SocketID);
  ++accepts_;
  // A connection that the socket held until now has ended with this.
  Gone();
  peer_ = Inner().PeerAddress();
  if (peer_.empty()) peer_ = announced_;
  open_ = true;
  if (events_) events_->ClientAccepted(peer_);
}

void DataSocketWatch::Send(std::span<const uint8_t> data) {
  Inner().Send(data);  // a refusal (21035) leaves here: nothing was taken
  if (events_) events_->ReplySent(data);
}

void DataSocketWatch::Close(int32_t ErrorCode, const std::string& ErrorDesc) {
  Gone();
  ForwardingSocket::Close(ErrorCode, ErrorDesc);
}

ListeningSocketWatch::ListeningSocketWatch(std::shared_ptr<SocketComponent> inner,
                                           std::shared_ptr<DataSocketWatch> data)
    : ForwardingSocket(std::move(inner)), data_(std::move(data)) {
  // The real socket asks this filter about every incoming connection, right before it
  // announces one that passes.
  Inner().AcceptFilter([this](const std::string& peer) {
    announced_ = peer;
    return !filter_ || filter_(peer);
  });
}

ListeningSocketWatch::~ListeningSocketWatch() { Inner().AcceptFilter(nullptr); }

void ListeningSocketWatch::Accept(int16_t& SocketID) {
  // The link takes the connection onto the data socket from inside this notification, or
  // leaves it, and then the real socket closes it.
  const uint64_t before = data_->Accepts();
  data_->Announced(announced_);
  if (Sink()) Sink()->Accept(SocketID);
  if (data_->Accepts() == before && events_) events_->TurnedAway(announced_);
}

}  // namespace ccdlink::tools
