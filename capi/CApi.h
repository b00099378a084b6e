#pragma once
// What every function of the C interface shares: the link behind a handle, the discipline of a
// call (one thread at a time, the serving thread's while it serves, only waitless calls from a
// callback), the error that a failing call leaves, and the checks of the caller's pointers and
// lengths. Nothing here throws out of a C function: Call and CallPlain catch everything.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ccdlink/CcdLink.h"
#include "ccdlink/ccdlink_c.h"

namespace ccdlink::capi {

class ConnectWatch;
class EventBridge;

/// The numbers of the C interface's own errors, with their texts.
inline constexpr int32_t kErrInvalidCall = CCDLINK_ERR_INVALID_CALL;
inline constexpr int32_t kErrOutOfMemory = CCDLINK_ERR_OUT_OF_MEMORY;
inline constexpr int32_t kErrInternal = CCDLINK_ERR_INTERNAL;
inline constexpr const char* kInvalidCallText = "Invalid procedure call or argument";
inline constexpr const char* kOutOfMemoryText = "Out of memory";
inline constexpr const char* kInternalText = "Internal error";

// The header's numbers are the class's.
static_assert(CCDLINK_CODED_ERROR_BASE == kCodedErrorBase);
static_assert(CCDLINK_ERR_OVERFLOW == kErrOverflow && CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE == kErrSubscriptOutOfRange);
static_assert(CCDLINK_ERR_DLL_LOAD == kErrDllLoad && CCDLINK_ERR_OBJECT_NOT_SET == kErrObjectNotSet);
static_assert(CCDLINK_ERR_INVALID_PROPERTY_VALUE == kErrInvalidPropertyValue);
static_assert(CCDLINK_ERR_DLL_ENTRY_POINT == kErrDllEntryPoint);

/// A caller's argument that the function cannot take: error 5 with a text that names it.
LinkError InvalidCall(const std::string& why);

/// What a call may do, for the discipline of the link.
enum class Kind {
  Plain,     ///< waits for nothing: properties, callback setters, Disconnect; allowed from a callback
  Exchange,  ///< may wait and run the link's events: camera methods, Connect, Serve, DoEvents
};

}  // namespace ccdlink::capi

/// The link behind a ccdlink_t handle.
struct ccdlink_link {
  ccdlink_link();
  ~ccdlink_link();
  ccdlink_link(const ccdlink_link&) = delete;
  ccdlink_link& operator=(const ccdlink_link&) = delete;

  /// Keeps the text as the last error and returns the number.
  int32_t Fail(int32_t number, std::string text) noexcept;
  /// The last error's text.
  std::string LastErrorText();

  std::shared_ptr<ccdlink::capi::ConnectWatch> data;
  std::unique_ptr<ccdlink::capi::EventBridge> events;
  std::unique_ptr<ccdlink::CcdLink> object;

  /// Held by the thread whose call is under way; owner names it.
  std::timed_mutex busy;
  std::atomic<std::thread::id> owner{};
  /// Set by Serve while it runs; then calls from other threads are refused at once.
  std::atomic<bool> serving{false};
  /// The port Serve listens on, once it listens; readable from any thread.
  std::atomic<int32_t> listeningPort{0};

  // Texts kept for their getters (the class keeps the driver and the socket, not their names).
  std::string driverLibrary;
  std::string listenAddress;

 private:
  std::mutex errorMutex_;  // the last error is read from any thread
  std::string errorText_;
};

namespace ccdlink::capi {

/// Takes the link for the calling thread for one call, or says why it cannot.
class Lease {
 public:
  Lease(ccdlink_link& link, Kind kind);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  /// Empty when the call may go on; else why not (error 5).
  const std::string& Refusal() const { return refusal_; }

 private:
  ccdlink_link& link_;
  bool owned_ = false;
  std::string refusal_;
};

/// The number and text of whatever a call raised, kept as the link's last error.
int32_t Failed(ccdlink_link& link, std::exception_ptr error) noexcept;

/// Runs body(link's object) as one call of the given kind; 0, or the error's number.
template <class Body>
int32_t Run(ccdlink_t* link, Kind kind, Body&& body) noexcept {
  if (link == nullptr) return kErrInvalidCall;
  try {
    Lease lease(*link, kind);
    if (!lease.Refusal().empty())
      return link->Fail(kErrInvalidCall, std::string(kInvalidCallText) + ": " + lease.Refusal());
    body(*link->object);
    return 0;
  } catch (...) {
    return Failed(*link, std::current_exception());
  }
}

/// A camera method or another call that may wait.
template <class Body>
int32_t Call(ccdlink_t* link, Body&& body) noexcept {
  return Run(link, Kind::Exchange, std::forward<Body>(body));
}

/// A call that waits for nothing.
template <class Body>
int32_t CallPlain(ccdlink_t* link, Body&& body) noexcept {
  return Run(link, Kind::Plain, std::forward<Body>(body));
}

/// Writes an output the caller wants (a NULL pointer: not wanted).
template <class T>
void Put(T* out, T value) noexcept {
  if (out != nullptr) *out = value;
}

/// A text input: NULL is the empty text.
inline std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

/// Writes a text into a caller's buffer, NUL-terminated, cut to what fits (before a UTF-8
/// character, not inside one); 0, or 9 when cut, or 5 for no buffer.
int32_t PutText(const std::string& text, char* buffer, int32_t size) noexcept;
/// PutText for a property's value: raises its 5 or 9 with a text that says why.
void TextOut(const std::string& text, char* buffer, int32_t size);

/// Checks a caller's array and its length: 5 for a negative length, or NULL with a length.
void CheckArray(const void* data, int32_t length, const char* name);

/// An input array as the class takes it: a copy of the caller's elements from index 0; never
/// dimensioned when it has none (which the class refuses with 9 before sending anything).
template <class T>
BoundedArray<T> ArrayIn(const T* data, int32_t length, const char* name) {
  CheckArray(data, length, name);
  BoundedArray<T> array;
  if (length > 0) array = BoundedArray<T>(0, std::vector<T>(data, data + length));
  return array;
}

/// Room for an output array of the caller's length (never dimensioned when it has none).
template <class T>
BoundedArray<T> ArrayRoom(const T* data, int32_t length, const char* name) {
  CheckArray(data, length, name);
  BoundedArray<T> array;
  if (length > 0) array.ReDim(0, length - 1);
  return array;
}

/// Copies an output array back into the caller's, as long as it is.
template <class T>
void CopyOut(const BoundedArray<T>& array, T* data) noexcept {
  if (array.size() > 0) std::memcpy(data, array.data(), array.size() * sizeof(T));
}

/// The caller's memory for an array fetched in pieces, checked against the count first: 5 for
/// a count below 1, 9 for an array shorter than the count, before anything is sent.
std::span<int32_t> PiecesRoom(int32_t* data, int32_t length, const char* name, int32_t count, const char* countName);

}  // namespace ccdlink::capi
