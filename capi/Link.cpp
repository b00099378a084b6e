// The handle of the C interface: making and freeing a link, the discipline of its calls, its
// last error, the texts of error numbers, and the checks of what a caller hands in.

#include <chrono>
#include <new>

#include "CApi.h"
#include "LinkParts.h"
#include "ccdlink/Platform.h"
#include "ccdlink/ReturnCodes.h"

#ifndef CCDLINK_C_VERSION
#error "the build defines CCDLINK_C_VERSION, the library's version"
#endif

using ccdlink::LinkError;

ccdlink_link::ccdlink_link() {
  ccdlink::CcdLinkParts parts;
  parts.pump = ccdlink::CreateDefaultEventPump();
  data = std::make_shared<ccdlink::capi::ConnectWatch>(ccdlink::CreateTcpSocket(parts.pump));
  parts.data = data;
  driverLibrary = ccdlink::kDefaultDriverLibrary;
  parts.driver = ccdlink::CreateLibraryDriver(driverLibrary);
  object = std::make_unique<ccdlink::CcdLink>(std::move(parts));
  events = std::make_unique<ccdlink::capi::EventBridge>(*this);
  object->Events(events.get());
}

ccdlink_link::~ccdlink_link() {
  object->Events(nullptr);
  object->AcquiredDataProgress(nullptr);
  try {
    object->Disconnect();
  } catch (...) {
    // Disconnect tolerates every failing step; the sockets close with the object regardless.
  }
}

int32_t ccdlink_link::Fail(int32_t number, std::string text) noexcept {
  try {
    std::lock_guard<std::mutex> lock(errorMutex_);
    errorText_ = std::move(text);
  } catch (...) {
    // Out of memory for the text: the number still tells what failed.
  }
  return number;
}

std::string ccdlink_link::LastErrorText() {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return errorText_;
}

namespace ccdlink::capi {
namespace {

constexpr auto kRetry = std::chrono::milliseconds(50);

constexpr const char* kFromCallback =
    "a callback of this link may only make calls that wait for nothing (properties, callback setters, "
    "ccdlink_Disconnect, ccdlink_StopServing)";
constexpr const char* kServing =
    "the link serves on another thread: until ccdlink_Serve returns, only ccdlink_StopServing, "
    "ccdlink_get_ListeningPort and ccdlink_last_error may be called";

/// The texts of the standard numbers, as the class raises them.
std::string StandardText(int32_t number) {
  switch (number) {
    case kErrInvalidCall: return kInvalidCallText;
    case kErrOverflow: return LinkError::Overflow().Description();
    case kErrOutOfMemory: return kOutOfMemoryText;
    case kErrSubscriptOutOfRange: return LinkError::SubscriptOutOfRange().Description();
    case kErrDllLoad: return LinkError::DllLoad().Description();
    case kErrInternal: return kInternalText;
    case kErrObjectNotSet: return LinkError::ObjectNotSet().Description();
    case kErrInvalidPropertyValue: return LinkError::InvalidPropertyValue().Description();
    case kErrDllEntryPoint: return "Can't find DLL entry point";
    default: return {};
  }
}

std::string ErrorText(int32_t number) {
  if (number == 0) return {};
  // Every negative number is a coded one: code + 0x80040000 (codes without a text give theirs).
  if (number < 0) return ReturnCodeText(static_cast<int32_t>(static_cast<int64_t>(number) - kCodedErrorBase));
  // Else a number of the system, with the message that the sockets' errors carry.
  std::string text = StandardText(number);
  return text.empty() ? SystemErrorText(number) : text;
}

}  // namespace

LinkError InvalidCall(const std::string& why) { return {kErrInvalidCall, std::string(kInvalidCallText) + ": " + why}; }

Lease::Lease(ccdlink_link& link, Kind kind) : link_(link) {
  const auto me = std::this_thread::get_id();
  if (link.owner.load() == me) {
    // A callback of the call under way on this thread.
    if (kind != Kind::Plain) refusal_ = kFromCallback;
    return;
  }
  while (link.serving.load() || !link.busy.try_lock_for(kRetry)) {
    if (link.serving.load()) {
      refusal_ = kServing;
      return;
    }
  }
  link.owner.store(me);
  owned_ = true;
}

Lease::~Lease() {
  if (!owned_) return;
  link_.owner.store(std::thread::id());
  link_.busy.unlock();
}

int32_t Failed(ccdlink_link& link, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const LinkError& e) {
    // A number of 0 would read as success.
    return e.Number() != 0 ? link.Fail(e.Number(), e.Description()) : link.Fail(kErrInternal, e.Description());
  } catch (const std::bad_alloc&) {
    return link.Fail(kErrOutOfMemory, kOutOfMemoryText);
  } catch (const std::exception& e) {
    return link.Fail(kErrInternal, std::string(kInternalText) + ": " + e.what());
  } catch (...) {
    return link.Fail(kErrInternal, kInternalText);
  }
}

int32_t PutText(const std::string& text, char* buffer, int32_t size) noexcept {
  if (buffer == nullptr || size < 1) return kErrInvalidCall;
  size_t n = text.size();
  const bool cut = n > static_cast<size_t>(size) - 1;
  if (cut) {
    n = static_cast<size_t>(size) - 1;
    // Not inside a UTF-8 character: back to the first byte of the one that does not fit.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return cut ? kErrSubscriptOutOfRange : 0;
}

void TextOut(const std::string& text, char* buffer, int32_t size) {
  switch (PutText(text, buffer, size)) {
    case 0: return;
    case kErrInvalidCall: throw InvalidCall(buffer == nullptr ? "the buffer is NULL" : "the buffer's size is below 1");
    default:
      throw LinkError(kErrSubscriptOutOfRange, LinkError::SubscriptOutOfRange().Description() + ": the text needs " +
                                                   std::to_string(text.size() + 1) + " bytes, the buffer holds " +
                                                   std::to_string(size));
  }
}

void CheckArray(const void* data, int32_t length, const char* name) {
  if (length < 0) throw InvalidCall(std::string(name) + "Length is " + std::to_string(length));
  if (data == nullptr && length > 0)
    throw InvalidCall(std::string(name) + " is NULL with a length of " + std::to_string(length));
}

std::span<int32_t> PiecesRoom(int32_t* data, int32_t length, const char* name, int32_t count, const char* countName) {
  CheckArray(data, length, name);
  if (count < 1) throw InvalidCall(std::string(countName) + " is " + std::to_string(count) + ": at least 1 value");
  if (length < count) {
    throw LinkError(kErrSubscriptOutOfRange, LinkError::SubscriptOutOfRange().Description() + ": " + name + " holds " +
                                                 std::to_string(length) + " values, fewer than " + countName + " (" +
                                                 std::to_string(count) + ")");
  }
  return {data, static_cast<size_t>(length)};
}

}  // namespace ccdlink::capi

namespace capi = ccdlink::capi;

extern "C" {

CCDLINK_API const char* CCDLINK_CALL ccdlink_version(void) { return CCDLINK_C_VERSION; }

CCDLINK_API int32_t CCDLINK_CALL ccdlink_error_text(int32_t number, char* buffer, int32_t size) {
  try {
    return capi::PutText(capi::ErrorText(number), buffer, size);
  } catch (...) {
    capi::PutText(capi::kOutOfMemoryText, buffer, size);
    return capi::kErrOutOfMemory;
  }
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_create(ccdlink_t** link) {
  if (link == nullptr) return capi::kErrInvalidCall;
  *link = nullptr;
  try {
    *link = new ccdlink_link();
    return 0;
  } catch (const LinkError& e) {
    return e.Number() != 0 ? e.Number() : capi::kErrInternal;
  } catch (const std::bad_alloc&) {
    return capi::kErrOutOfMemory;
  } catch (...) {
    return capi::kErrInternal;
  }
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_destroy(ccdlink_t* link) {
  if (link == nullptr) return 0;
  try {
    {
      // Taken and given back: no call of another thread is under way any more.
      capi::Lease lease(*link, capi::Kind::Exchange);
      if (!lease.Refusal().empty()) {
        return link->Fail(capi::kErrInvalidCall,
                          std::string(capi::kInvalidCallText) + ": the link cannot be freed now: " + lease.Refusal());
      }
    }
    delete link;
    return 0;
  } catch (...) {
    return capi::Failed(*link, std::current_exception());
  }
}

CCDLINK_API int32_t CCDLINK_CALL ccdlink_last_error(ccdlink_t* link, char* buffer, int32_t size) {
  if (link == nullptr) return capi::kErrInvalidCall;
  try {
    return capi::PutText(link->LastErrorText(), buffer, size);
  } catch (...) {
    return capi::kErrOutOfMemory;
  }
}

}  // extern "C"
