// The properties of the C interface: a get and a set of each, over the class's accessors. A new
// property of the class is its two prototypes in ccdlink_c.h and two lines here.

#include "CApi.h"
#include "ccdlink/Platform.h"

using ccdlink::CcdLink;
namespace capi = ccdlink::capi;

namespace ccdlink::capi {
namespace {

// Get is a template parameter so that each accessor can pass its own lambda, whatever type it
// returns; the cast brings flags and counts alike to the interface's int32_t.
template <class Get>
int32_t GetNumber(ccdlink_t* link, int32_t* value, Get get) {
  return CallPlain(link, [&](CcdLink& l) { Put(value, static_cast<int32_t>(get(l))); });
}

// No range check is made here: the value reaches the setter as the caller gave it, so a property
// with limits must hold them in its own setter or in the lambda.
template <class Set>
int32_t SetNumber(ccdlink_t* link, int32_t value, Set set) {
  return CallPlain(link, [&](CcdLink& l) { set(l, value); });
}

template <class Get>
int32_t GetText(ccdlink_t* link, char* buffer, int32_t size, Get get) {
  // A text too long for the buffer is an error, yet the buffer is filled first: an ASCII text of
  // 10 bytes needs a size of 11, and with a size of 8 the caller gets 7 bytes, the closing NUL and
  // the subscript error.
  return CallPlain(link, [&](CcdLink& l) { TextOut(get(l), buffer, size); });
}

// The reference owns nothing: use it within the same call and don't keep it.
SocketComponent& Listener(CcdLink& l) {
  const auto answer = l.mdssAnswer();
  // Without a listening socket there is nothing to refer to, so the caller gets error "object not
  // set" instead of a null dereference.
  if (!answer) throw LinkError::ObjectNotSet();
  return *answer;
}

}  // namespace
}  // namespace ccdlink::capi

extern "C" {

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_Client(ccdlink_t* link, int32_t* value) {
  return capi::GetNumber(link, value, [](CcdLink& l) { return l.Client() ? 1 : 0; });
}
// ccdlink_Serve refuses to run while the link has the client role, so a server sets 0 here first.
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_Client(ccdlink_t* link, int32_t value) {
  // Any value but 0 counts as true, so 2 and -1 both choose the client role; the getter answers
  // with 1 or 0 only.
  return capi::SetNumber(link, value, [](CcdLink& l, int32_t v) { l.Client(v != 0); });
}

// This has no setter: the state follows from connecting and disconnecting.
CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_Connected(ccdlink_t* link, int32_t* value) {
  return capi::GetNumber(link, value, [](CcdLink& l) { return l.Connected() ? 1 : 0; });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_Directory(ccdlink_t* link, char* buffer, int32_t size) {
  return capi::GetText(link, buffer, size, [](CcdLink& l) { return l.Directory(); });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_Directory(ccdlink_t* link, const char* value) {
  return capi::CallPlain(link, [&](CcdLink& l) { l.Directory(capi::Text(value)); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_ResponseTimeout(ccdlink_t* link, int32_t* value) {
  return capi::GetNumber(link, value, [](CcdLink& l) { return l.ResponseTimeout(); });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_ResponseTimeout(ccdlink_t* link, int32_t value) {
  return capi::SetNumber(link, value, [](CcdLink& l, int32_t v) { l.ResponseTimeout(v); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_PipelineDepth(ccdlink_t* link, int32_t* value) {
  return capi::GetNumber(link, value, [](CcdLink& l) { return l.PipelineDepth(); });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_PipelineDepth(ccdlink_t* link, int32_t value) {
  return capi::SetNumber(link, value, [](CcdLink& l, int32_t v) { l.PipelineDepth(v); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_BulkDownload(ccdlink_t* link, int32_t* value) {
  return capi::GetNumber(link, value, [](CcdLink& l) { return l.BulkDownload() ? 1 : 0; });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_BulkDownload(ccdlink_t* link, int32_t value) {
  return capi::SetNumber(link, value, [](CcdLink& l, int32_t v) { l.BulkDownload(v != 0); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_FrameTimeout(ccdlink_t* link, int32_t* value) {
  return capi::GetNumber(link, value, [](CcdLink& l) { return l.FrameTimeout(); });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_FrameTimeout(ccdlink_t* link, int32_t value) {
  return capi::SetNumber(link, value, [](CcdLink& l, int32_t v) { l.FrameTimeout(v); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_IdleTimeout(ccdlink_t* link, int32_t* value) {
  return capi::GetNumber(link, value, [](CcdLink& l) { return l.IdleTimeout(); });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_IdleTimeout(ccdlink_t* link, int32_t value) {
  return capi::SetNumber(link, value, [](CcdLink& l, int32_t v) { l.IdleTimeout(v); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_MaxImageValues(ccdlink_t* link, int32_t* value) {
  return capi::GetNumber(link, value, [](CcdLink& l) { return l.MaxImageValues(); });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_MaxImageValues(ccdlink_t* link, int32_t value) {
  return capi::SetNumber(link, value, [](CcdLink& l, int32_t v) { l.MaxImageValues(v); });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_DriverLibrary(ccdlink_t* link, char* buffer, int32_t size) {
  // The name comes from the link, not from the class, which is handed a ready driver object; until
  // a set succeeds it is the default that the constructor stored.
  return capi::GetText(link, buffer, size, [&](CcdLink&) { return link->driverLibrary; });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_DriverLibrary(ccdlink_t* link, const char* value) {
  return capi::CallPlain(link, [&](CcdLink& l) {
    // Tested before anything changes, so a refused name leaves both driver and stored name as they
    // were. The NULL test must come first, as the second test reads the text.
    if (value == nullptr || *value == '\0') throw capi::InvalidCall("the driver library's name is empty");
    std::string library = value;
    l.Driver(ccdlink::CreateLibraryDriver(library));
    // Stored last: if creating or installing the driver throws, the getter goes on naming the
    // library set before.
    link->driverLibrary = std::move(library);
  });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_ListenAddress(ccdlink_t* link, char* buffer, int32_t size) {
  return capi::GetText(link, buffer, size, [&](CcdLink&) { return link->listenAddress; });
}
CCDLINK_API int32_t CCDLINK_CALL ccdlink_set_ListenAddress(ccdlink_t* link, const char* value) {
  return capi::CallPlain(link, [&](CcdLink& l) {
    std::string address = capi::Text(value);
    // The socket takes the address before the link notes it. If there is no listening socket or it
    // throws, the stored address stays unchanged; moving the string earlier would hand the socket
    // an emptied one.
    capi::Listener(l).LocalAddress(address);
    link->listenAddress = std::move(address);
  });
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_get_ListeningPort(ccdlink_t* link, int32_t* value) {
  // From any thread, also while the link serves on another: nothing of the link is taken.
  if (link == nullptr) return capi::kErrInvalidCall;
  // A Lease would be refused here while another thread serves, which is just when the port is
  // wanted. The Disconnected event stores the port once listening has begun, and leaving
  // ccdlink_Serve sets it back to 0; after serving on port 0, this tells which port was given.
  capi::Put(value, link->listeningPort.load());
  return 0;
}

}  // extern "C"
