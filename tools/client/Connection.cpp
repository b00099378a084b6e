#include "Connection.h"

#include <chrono>

#include "ErrorText.h"
#include "ccdlink/Platform.h"

namespace ccdlink::tools {
namespace {

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

}  // namespace

// Passes everything on between the link and the real socket, and notes what the connection
// did: made, heard from, closed and why.
class ClientSession::Watch final : public ForwardingSocket {
 public:
  using ForwardingSocket::Close;
  using ForwardingSocket::ForwardingSocket;

  bool closed = false;
  bool heard = false;   ///< anything received on the connection
  bool opened = false;  ///< the connection was made (and may have been closed since)
  std::string closeText;

 protected:
  void Connect() override {
    closed = false;
    opened = true;
    ForwardingSocket::Connect();
  }
  void Close(int32_t code, const std::string& text) override {
    closed = true;
    closeText = text;
    ForwardingSocket::Close(code, text);
  }
  void Receive(std::span<const uint8_t> data) override {
    heard = heard || !data.empty();
    ForwardingSocket::Receive(data);
  }
};

ClientSession::ClientSession(const Endpoint& endpoint, const Cancellation& cancel) {
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  CcdLinkParts parts;
  parts.pump = CreateDefaultEventPump();
  parts.driver = nullptr;
  watch_ = std::make_shared<Watch>(CreateTcpSocket(parts.pump));
  parts.data = watch_;
  link_ = std::make_unique<CcdLink>(std::move(parts));
  link_->ResponseTimeout(endpoint.responseTimeout);
  // Connect without its own wait, then wait here: a refused connection ends the wait at once
  // instead of at the time limit.
  try {
    link_->Connect(endpoint.host, static_cast<int16_t>(endpoint.port), 0);
  } catch (const LinkError& e) {
    throw ConnectError("cannot connect to " + where + ": " + FormatError(e));
  }
  const auto start = Steady::now();
  const double limit = endpoint.connectTimeout > 0 ? endpoint.connectTimeout : 5;
  while (!link_->Connected()) {
    link_->Pump()->DoEvents();
    if (link_->Connected()) break;
    if (watch_->closed) {
      // Made and closed at once: the server turned this client away.
      if (watch_->opened) throw ConnectError(ClosedText());
      throw ConnectError("cannot connect to " + where + ": " +
                         (watch_->closeText.empty() ? "connection refused" : watch_->closeText));
    }
    if (cancel.Requested()) throw Interrupted();
    if (SecondsSince(start) >= limit) {
      throw ConnectError("cannot connect to " + where + ": " + FormatError(CodedError(ReturnCode::ConnectTimeout, 0)));
    }
  }
}

ClientSession::~ClientSession() {
  if (link_) link_->Disconnect();
}

bool ClientSession::ClosedByPeer() const { return watch_->closed; }

bool ClientSession::Lost(const LinkError& e) const {
  if (ClosedByPeer() || e.Number() >= 0) return true;
  const int32_t code = e.Code();
  return code == ReturnCode::ConnectTimeout || code == ReturnCode::NoResponse || code == ReturnCode::BadResponse ||
         code == ReturnCode::ConnectionOpen || code == ReturnCode::DataAccessError;
}

std::string ClientSession::ClosedText() const {
  // A server that is busy with another client, or that does not allow this address, closes a
  // connection before it has answered anything on it.
  return watch_->heard ? "the server closed the connection" : TurnedAwayText();
}

}  // namespace ccdlink::tools
