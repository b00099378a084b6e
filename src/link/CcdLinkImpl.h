#pragma once
// A link object's private core: the shared flags, platform parts and sockets, and the parts
// composed on them (frame receiver, exchange, camera commands, client connection, server loop).

#include <memory>
#include <span>
#include <string>

#include "ccdlink/CcdLink.h"
#include "commands/CommandContext.h"
#include "network/ClientConnection.h"
#include "network/ServerLoop.h"
#include "protocol/Exchange.h"
#include "protocol/FrameReceiver.h"
#include "protocol/LinkState.h"

namespace ccdlink {

struct CcdLinkImpl : LinkContext {
  CcdLinkImpl(CcdLink& owner, CcdLinkParts parts);
  ~CcdLinkImpl();
  CcdLinkImpl(const CcdLinkImpl&) = delete;
  CcdLinkImpl& operator=(const CcdLinkImpl&) = delete;

  FrameReceiver receiver{*this};
  Exchange exchange{*this, receiver};
  commands::CommandContext commands{*this, exchange, receiver};
  network::ClientConnection connection{*this};
  network::ServerLoop server;

  /// Replaces a socket: the old one stops notifying this object, the new one starts.
  void AttachAnswer(std::shared_ptr<SocketComponent> socket);
  void AttachData(std::shared_ptr<SocketComponent> socket);

 private:
  // Socket notifications: one adapter per socket, so that each handler knows its socket.
  struct AnswerSink : SocketEvents {
    CcdLinkImpl& d;
    explicit AnswerSink(CcdLinkImpl& o) : d(o) {}
    void Accept(int16_t& SocketID) override { d.server.mdssAnswer_Accept(SocketID); }
  };
  struct DataSink : SocketEvents {
    CcdLinkImpl& d;
    explicit DataSink(CcdLinkImpl& o) : d(o) {}
    void Connect() override {
      // Nothing of the connection before (a frame under way, replies still owed, what its server
      // was seen to do) carries over.
      d.receiver.NewConnection();
      d.commands.abilities = {};
      d.connection.mdssData_Connect();
    }
    void Close(int32_t ErrorCode, const std::string& ErrorDesc) override {
      d.exchange.ConnectionClosed();
      d.connection.mdssData_Close(ErrorCode, ErrorDesc);
    }
    void Receive(std::span<const uint8_t> ReceiveData) override { d.receiver.mdssData_ReceiveByte(ReceiveData); }
    void SendReady() override { d.exchange.mdssData_SendReady(); }
  };
  AnswerSink answerSink_{*this};
  DataSink dataSink_{*this};
};

}  // namespace ccdlink
