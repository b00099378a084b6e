// Handlers of the socket notifications that change the connection state.

#include "link/CcdLinkImpl.h"

namespace ccdlink {

void CcdLinkImpl::mdssAnswer_Accept(int16_t& SocketID) {
  // One client at a time: a connection announced while one is served is left alone.
  if (mblnConnected != kFalse) return;
  mdssData->Accept(SocketID);
  mblnConnected = kTrue;
  // Bytes of a frame that a departed client left unfinished would swallow the new client's first
  // request; a new connection starts a new frame. A complete request still pending is kept.
  mlngReceivedCount = 0;
}

void CcdLinkImpl::mdssData_Connect() { mblnConnected = kTrue; }

void CcdLinkImpl::mdssData_Close(int32_t ErrorCode, const std::string& ErrorDesc) {
  (void)ErrorCode;
  (void)ErrorDesc;
  mblnConnected = kFalse;
}

void CcdLinkImpl::mdssData_SendReady() { mblnSendReady = kTrue; }

}  // namespace ccdlink
