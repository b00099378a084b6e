// The link object: creation, properties, events and the extensions of the host interface.

#include "ccdlink/CcdLink.h"

#include "ccdlink/Platform.h"
#include "errors/Errors.h"
#include "link/CcdLinkImpl.h"

namespace ccdlink {

CcdLinkImpl::CcdLinkImpl(CcdLink& owner, CcdLinkParts parts) : self(owner) {
  pump = parts.pump ? std::move(parts.pump) : CreateDefaultEventPump();
  clock = parts.clock ? std::move(parts.clock) : CreateSystemClock();
  driver = parts.driver ? std::move(parts.driver) : CreateLibraryDriver();

  // 1-2. The two sockets.
  AttachAnswer(parts.answer ? std::move(parts.answer) : CreateTcpSocket(pump));
  AttachData(parts.data ? std::move(parts.data) : CreateTcpSocket(pump));
  // 3. Bytes of the data connection are delivered unchanged.
  mdssData->LineMode(false);
  // 4.
  mblnClient = kTrue;
  mblnAwaitingResponse = kFalse;
  // 5.
  mtypSendHead.bytSOM = kSOM;
  mtypSendHead.bytSOH = kSOH;
  mtypSendHead.bytEOH = kEOH;
  mtypSendHead.bytSTX = kSTX;
  mtypReceiveHead = mtypSendHead;
  // 6.
  mtypSendTail.bytETX = kETX;
  mtypSendTail.bytEOM = kEOM;
  mtypReceiveTail = mtypSendTail;
  // 7.
  mlngHeadSize = kHeadSize;
  mlngTailSize = kTailSize;
  mlngResponseTimeout = 5;
  mstrDirectory = "C:\\Camera\\";
}

CcdLinkImpl::~CcdLinkImpl() {
  // The sockets may outlive the object when the host holds them too.
  if (mdssAnswer) mdssAnswer->SetEvents(nullptr);
  if (mdssData) mdssData->SetEvents(nullptr);
}

void CcdLinkImpl::AttachAnswer(std::shared_ptr<SocketComponent> socket) {
  if (mdssAnswer) mdssAnswer->SetEvents(nullptr);
  mdssAnswer = std::move(socket);
  if (mdssAnswer) mdssAnswer->SetEvents(&answerSink);
}

void CcdLinkImpl::AttachData(std::shared_ptr<SocketComponent> socket) {
  if (mdssData) mdssData->SetEvents(nullptr);
  mdssData = std::move(socket);
  if (mdssData) mdssData->SetEvents(&dataSink);
}

void CcdLinkImpl::RaiseLog(std::string message) {
  if (events) events->Log(message);
}
void CcdLinkImpl::RaiseConnected() {
  if (events) events->Connected();
}
void CcdLinkImpl::RaiseDisconnected() {
  if (events) events->Disconnected();
}
void CcdLinkImpl::RaiseIdle() {
  if (events) events->Idle();
}
void CcdLinkImpl::RaiseBusy() {
  if (events) events->Busy();
}

void CcdLinkImpl::RaiseCode(int32_t code) { throw CodedError(code, mtypSendHead.intCommand); }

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
std::string CcdLink::Directory() const { return d->mstrDirectory; }

void CcdLink::Directory(const std::string& value) {
  // Space characters only; other white space is part of the directory.
  const auto first = value.find_first_not_of(' ');
  if (first == std::string::npos) {
    d->mstrDirectory.clear();
    return;
  }
  d->mstrDirectory = value.substr(first, value.find_last_not_of(' ') - first + 1);
}

int32_t CcdLink::ResponseTimeout() const { return d->mlngResponseTimeout; }
void CcdLink::ResponseTimeout(int32_t value) { d->mlngResponseTimeout = value; }

void CcdLink::Events(CcdLinkEvents* sink) { d->events = sink; }

void CcdLink::StopServing() {
  d->stopServing = true;
  // Wakes a pump that sleeps in the operating system.
  d->pump->Post([] {});
}

void CcdLink::AcquiredDataProgress(std::function<void(int32_t, int32_t)> callback) {
  d->progress = std::move(callback);
}

std::shared_ptr<CameraDriver> CcdLink::Driver() const { return d->driver; }
void CcdLink::Driver(std::shared_ptr<CameraDriver> driver) { d->driver = std::move(driver); }
std::shared_ptr<EventPump> CcdLink::Pump() const { return d->pump; }

}  // namespace ccdlink
