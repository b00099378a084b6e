#include "ServerSockets.h"

#include <utility>

namespace ccdlink::tools {

DataSocketWatch::DataSocketWatch(std::shared_ptr<SocketComponent> inner) : inner_(std::move(inner)) {
  inner_->SetEvents(this);
}

DataSocketWatch::~DataSocketWatch() { inner_->SetEvents(nullptr); }

void DataSocketWatch::Gone() {
  if (!open_) return;
  open_ = false;
  const std::string peer = std::move(peer_);
  peer_.clear();
  if (events_) events_->ClientGone(peer);
}

void DataSocketWatch::Close() {
  Gone();
  inner_->Close();
}

void DataSocketWatch::Accept(int16_t SocketID) {
  inner_->Accept(SocketID);
  ++accepts_;
  // A connection that the socket held until now has ended with this.
  Gone();
  peer_ = inner_->PeerAddress();
  if (peer_.empty()) peer_ = announced_;
  open_ = true;
  if (events_) events_->ClientAccepted(peer_);
}

void DataSocketWatch::Send(std::span<const uint8_t> data) {
  inner_->Send(data);  // a refusal (21035) leaves here: nothing was taken
  if (events_) events_->ReplySent(data);
}

void DataSocketWatch::Accept(int16_t& SocketID) {
  if (sink_) sink_->Accept(SocketID);
}
void DataSocketWatch::Connect() {
  if (sink_) sink_->Connect();
}
void DataSocketWatch::Close(int32_t ErrorCode, const std::string& ErrorDesc) {
  Gone();
  if (sink_) sink_->Close(ErrorCode, ErrorDesc);
}
void DataSocketWatch::Receive(std::span<const uint8_t> ReceiveData) {
  if (sink_) sink_->Receive(ReceiveData);
}
void DataSocketWatch::SendReady() {
  if (sink_) sink_->SendReady();
}

ListeningSocketWatch::ListeningSocketWatch(std::shared_ptr<SocketComponent> inner,
                                           std::shared_ptr<DataSocketWatch> data)
    : inner_(std::move(inner)), data_(std::move(data)) {
  inner_->SetEvents(this);
  // The real socket asks this filter about every incoming connection, right before it
  // announces one that passes.
  inner_->AcceptFilter([this](const std::string& peer) {
    announced_ = peer;
    return !filter_ || filter_(peer);
  });
}

ListeningSocketWatch::~ListeningSocketWatch() {
  inner_->AcceptFilter(nullptr);
  inner_->SetEvents(nullptr);
}

void ListeningSocketWatch::Accept(int16_t& SocketID) {
  // The link takes the connection onto the data socket from inside this notification, or
  // leaves it, and then the real socket closes it.
  const uint64_t before = data_->Accepts();
  data_->Announced(announced_);
  if (sink_) sink_->Accept(SocketID);
  if (data_->Accepts() == before && events_) events_->TurnedAway(announced_);
}
void ListeningSocketWatch::Connect() {
  if (sink_) sink_->Connect();
}
void ListeningSocketWatch::Close(int32_t ErrorCode, const std::string& ErrorDesc) {
  if (sink_) sink_->Close(ErrorCode, ErrorDesc);
}
void ListeningSocketWatch::Receive(std::span<const uint8_t> ReceiveData) {
  if (sink_) sink_->Receive(ReceiveData);
}
void ListeningSocketWatch::SendReady() {
  if (sink_) sink_->SendReady();
}

}  // namespace ccdlink::tools
