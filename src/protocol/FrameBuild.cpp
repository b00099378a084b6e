// Building an outgoing frame, the same steps for a request and a reply.

#include <cstring>

#include "link/CcdLinkImpl.h"

namespace ccdlink {

void CcdLinkImpl::BuildFrame(int16_t intCommand, int32_t lngErrorReturn, const ByteArray& bytPayload,
                             int32_t lngDataSize) {
  const int32_t messageSize = CheckedAdd(CheckedAdd(mlngHeadSize, lngDataSize), mlngTailSize);
  // A frame is never built from bytes beyond the payload array.
  if (lngDataSize < 0 || static_cast<size_t>(lngDataSize) > bytPayload.size()) throw LinkError::SubscriptOutOfRange();
  mtypSendHead.intCommand = intCommand;
  mtypSendHead.lngErrorReturn = lngErrorReturn;
  mtypSendHead.lngDataSize = lngDataSize;
  mtypSendHead.lngMessageSize = messageSize;
  mbytSendBuffer.resize(static_cast<size_t>(mtypSendHead.lngMessageSize));
  WriteHead(mtypSendHead, mbytSendBuffer.data());
  if (lngDataSize > 0) std::memcpy(mbytSendBuffer.data() + kHeadSize, bytPayload.data(), static_cast<size_t>(lngDataSize));
  WriteTail(mtypSendTail, mbytSendBuffer.data() + kHeadSize + lngDataSize);
}

int32_t CcdLinkImpl::ByteArrayLength(const ByteArray& arr) {
  if (arr.size() > static_cast<size_t>(INT32_MAX)) throw LinkError::Overflow();
  return static_cast<int32_t>(arr.size());
}

}  // namespace ccdlink
