// The link object: creation, properties, events, the link methods and the extensions of the
// host interface. The work is the parts'.

#include "ccdlink/CcdLink.h"

#include "ccdlink/Platform.h"
#include "link/CcdLinkImpl.h"

namespace ccdlink {

CcdLinkImpl::CcdLinkImpl(CcdLink& owner, CcdLinkParts parts) : server(owner, *this, receiver, exchange, commands) {
  pump = parts.pump ? std::move(parts.pump) : CreateDefaultEventPump();
  clock = parts.clock ? std::move(parts.clock) : CreateSystemClock();
  commands.driver = parts.driver ? std::move(parts.driver) : CreateLibraryDriver();

  // The two sockets; a socket that cannot be created fails the creation with its error.
  AttachAnswer(parts.answer ? std::move(parts.answer) : CreateTcpSocket(pump));
  AttachData(parts.data ? std::move(parts.data) : CreateTcpSocket(pump));
  // The bytes of the data connection are delivered unchanged.
  mdssData->LineMode(false);

  mblnClient = kTrue;
  mblnAwaitingResponse = kFalse;
  // The markers of every outgoing frame, set once; the receive records start as copies.
  exchange.mtypSendHead.bytSOM = kSOM;
  exchange.mtypSendHead.bytSOH = kSOH;
  exchange.mtypSendHead.bytEOH = kEOH;
  exchange.mtypSendHead.bytSTX = kSTX;
  receiver.mtypReceiveHead = exchange.mtypSendHead;
  exchange.mtypSendTail.bytETX = kETX;
  exchange.mtypSendTail.bytEOM = kEOM;
  receiver.mtypReceiveTail = exchange.mtypSendTail;
  exchange.mlngHeadSize = kHeadSize;
  exchange.mlngTailSize = kTailSize;
  exchange.mlngResponseTimeout = 5;
  commands.mstrDirectory = "C:\\Camera\\";

  // A sender waiting for room gives up when the host ends serving, or when the server cuts off
  // a client that does not take its reply.
  exchange.abandonSend = [this](int64_t waitBegan) { return server.AbandonSend(waitBegan); };
}

CcdLinkImpl::~CcdLinkImpl() {
  // The sockets may outlive the object when the host holds them too.
  if (mdssAnswer) mdssAnswer->SetEvents(nullptr);
  if (mdssData) mdssData->SetEvents(nullptr);
}

void CcdLinkImpl::AttachAnswer(std::shared_ptr<SocketComponent> socket) {
  if (mdssAnswer) mdssAnswer->SetEvents(nullptr);
  mdssAnswer = std::move(socket);
  if (mdssAnswer) mdssAnswer->SetEvents(&answerSink_);
}

void CcdLinkImpl::AttachData(std::shared_ptr<SocketComponent> socket) {
  if (mdssData) mdssData->SetEvents(nullptr);
  mdssData = std::move(socket);
  if (mdssData) mdssData->SetEvents(&dataSink_);
}

CcdLink::CcdLink() : CcdLink(CcdLinkParts{}) {}
CcdLink::CcdLink(CcdLinkParts parts) : d(std::make_unique<CcdLinkImpl>(*this, std::move(parts))) {}
CcdLink::~CcdLink() = default;

std::shared_ptr<SocketComponent> CcdLink::mdssAnswer() const { return d->mdssAnswer; }
void CcdLink::mdssAnswer(std::shared_ptr<SocketComponent> socket) { d->AttachAnswer(std::move(socket)); }
std::shared_ptr<SocketComponent> CcdLink::mdssData() const { return d->mdssData; }
void CcdLink::mdssData(std::shared_ptr<SocketComponent> socket) { d->AttachData(std::move(socket)); }

bool CcdLink::Client() const { return d->mblnClient != kFalse; }
void CcdLink::Client(bool value) { d->mblnClient = ToVBool(value); }
bool CcdLink::Connected() const { return d->mblnConnected != kFalse; }
std::string CcdLink::Directory() const { return d->commands.mstrDirectory; }

void CcdLink::Directory(const std::string& value) {
  // Space characters only; other white space is part of the directory.
  const auto first = value.find_first_not_of(' ');
  if (first == std::string::npos) {
    d->commands.mstrDirectory.clear();
    return;
  }
  d->commands.mstrDirectory = value.substr(first, value.find_last_not_of(' ') - first + 1);
}

int32_t CcdLink::ResponseTimeout() const { return d->exchange.mlngResponseTimeout; }
void CcdLink::ResponseTimeout(int32_t value) { d->exchange.mlngResponseTimeout = value; }

int32_t CcdLink::PipelineDepth() const { return d->commands.pipelineDepth; }
void CcdLink::PipelineDepth(int32_t depth) {
  if (depth < 1 || depth > kMaxPipelineDepth) throw LinkError::InvalidPropertyValue();
  d->commands.pipelineDepth = depth;
}

void CcdLink::Events(CcdLinkEvents* sink) { d->events = sink; }

bool CcdLink::BulkDownload() const { return d->commands.bulkDownload; }
void CcdLink::BulkDownload(bool value) { d->commands.bulkDownload = value; }
void CcdLink::Serve(int16_t& intPort) { d->server.Serve(intPort); }
void CcdLink::Connect(std::string& strAddress, int16_t& intPort, int32_t& lngTimeout) {
  d->connection.Connect(strAddress, intPort, lngTimeout);
}
void CcdLink::Disconnect() { d->connection.Disconnect(); }
bool CcdLink::IsDotAddress(const std::string& szAddress) { return network::ClientConnection::IsDotAddress(szAddress); }

void CcdLink::SendData(BoundedArray<uint8_t>& data, int32_t& lngMsgSize) {
  (void)lngMsgSize;  // accepted and not used: all of data is sent
  // An array never dimensioned has no elements: nothing is handed over, and the object is left
  // in the state that follows a send.
  d->exchange.SendData(std::span<const uint8_t>(data.data(), data.size()));
}

void CcdLink::StopServing() {
  d->server.StopServing();
  // Wakes a pump that sleeps in the operating system.
  d->pump->Post([] {});
}

void CcdLink::AcquiredDataProgress(std::function<void(int32_t, int32_t)> callback) {
  d->commands.progress = std::move(callback);
}

bool CcdLink::AwaitRepliesOwed() { return d->exchange.AwaitRepliesOwed(); }

int32_t CcdLink::FrameTimeout() const { return d->server.frameTimeout; }
void CcdLink::FrameTimeout(int32_t seconds) { d->server.frameTimeout = seconds; }
int32_t CcdLink::IdleTimeout() const { return d->server.idleTimeout; }
void CcdLink::IdleTimeout(int32_t seconds) { d->server.idleTimeout = seconds; }
int32_t CcdLink::MaxImageValues() const { return d->commands.maxImageValues; }
void CcdLink::MaxImageValues(int32_t values) {
  if (values < 1) throw LinkError::InvalidPropertyValue();
  d->commands.maxImageValues = values;
}

std::shared_ptr<CameraDriver> CcdLink::Driver() const { return d->commands.driver; }
void CcdLink::Driver(std::shared_ptr<CameraDriver> driver) { d->commands.driver = std::move(driver); }
std::shared_ptr<EventPump> CcdLink::Pump() const { return d->pump; }

commands::CommandContext& CcdLink::Commands() { return d->commands; }
BoundedArray<int32_t>& CcdLink::ImageStore() { return d->server.slots.mlngArgDataArray; }

}  // namespace ccdlink
