#pragma once
// The fuzz client's calls (kClientCalls, made from the command list): one per camera method of
// the public interface, reading its inputs from the fuzz input and writing its scalar outputs
// into Outputs, and what they share. The client fuzz target runs them; the corpus generator
// writes seeds for them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::fuzz {

inline constexpr int32_t kUnset = 0x5A5A5A5A;

/// Where the calls write their scalar outputs; a call that raises must leave them unset.
struct Outputs {
  int32_t l[6] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  float f[3] = {-1.5f, -1.5f, -1.5f};
  bool Unset() const {
    return std::all_of(std::begin(l), std::end(l), [](int32_t v) { return v == kUnset; }) &&
           std::all_of(std::begin(f), std::end(f), [](float v) { return v == -1.5f; });
  }
};

/// The error returns of the replies a byte picks: success, the accepted codes, failures.
inline constexpr int32_t kReplyCodes[] = {ReturnCode::Success,
                                          ReturnCode::Success,
                                          ReturnCode::Success,
                                          ReturnCode::Idle,
                                          ReturnCode::TemperatureNotStabilized,
                                          ReturnCode::TemperatureStabilized,
                                          ReturnCode::TemperatureNotReached,
                                          ReturnCode::CoolerOff,
                                          ReturnCode::DataAccessError,
                                          ReturnCode::Success - 1};  // a code without a text

struct ClientCall {
  int16_t code;
  void (*call)(CcdLink&, Reader&, Outputs&);
};

/// A 32-bit argument: the next 4 bytes, little-endian (fewer at the end of the input).
inline int32_t Arg(Reader& in) {
  const auto s = in.Take(4);
  uint8_t b[4] = {0, 0, 0, 0};
  std::copy(s.begin(), s.end(), b);
  return GetLong(b);
}

/// An array with the lower bound (-128 to 127) and the element count (1 to 64) of two bytes.
template <class T>
BoundedArray<T> SomeArray(Reader& in) {
  const int32_t lower = static_cast<int8_t>(in.Byte());
  BoundedArray<T> a;
  a.ReDim(lower, lower + in.Byte() % 64);
  return a;
}
inline BoundedArray<int32_t> SomeLongs(Reader& in) { return SomeArray<int32_t>(in); }
inline BoundedArray<uint8_t> SomeBytes(Reader& in) { return SomeArray<uint8_t>(in); }

/// Inputs that the driver writes in the server role, held in the integer outputs for the call:
/// a client must leave them as given, whether the call returns or raises.
class KeptInputs {
 public:
  KeptInputs(Outputs& o, std::initializer_list<std::pair<int, int32_t>> given) : o_(o), given_(given) {
    for (const auto& [slot, value] : given_) o_.l[slot] = value;
  }
  ~KeptInputs() {
    for (const auto& [slot, value] : given_) {
      FUZZ_CHECK(o_.l[slot] == value, slot);
      o_.l[slot] = kUnset;
    }
  }
  KeptInputs(const KeptInputs&) = delete;
  KeptInputs& operator=(const KeptInputs&) = delete;

 private:
  Outputs& o_;
  std::vector<std::pair<int, int32_t>> given_;
};

/// GetAcquiredData, whose binding is written out: a size of 1 to 3000 values (2 bytes) into an
/// array whose lower bound (a byte) is odd at times and which is one value longer at others.
inline void FuzzGetAcquiredData(CcdLink& c, Reader& in, Outputs&) {
  const int32_t n = 1 + in.Word() % 3000;
  const int32_t lower = static_cast<int8_t>(in.Byte());
  BoundedArray<int32_t> a;
  a.ReDim(lower, lower + n - 1 + in.Byte() % 2);
  c.GetAcquiredData(a, n);
}

#include "ClientCalls.inc"

}  // namespace ccdlink::fuzz
