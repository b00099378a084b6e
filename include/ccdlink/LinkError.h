#pragma once
/// Errors that leave a CcdLink object: a number and a description.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ccdlink {

/// Base added to a return code to form the number of a coded error (0x80040000).
inline constexpr int32_t kCodedErrorBase = static_cast<int32_t>(0x80040000u);

/// Numbers of the standard runtime errors that the library raises.
inline constexpr int32_t kErrInvalidCall = 5;  ///< a call that cannot be made with these arguments
inline constexpr int32_t kErrOverflow = 6;
inline constexpr int32_t kErrSubscriptOutOfRange = 9;
inline constexpr int32_t kErrDllLoad = 48;
inline constexpr int32_t kErrObjectNotSet = 91;  ///< a socket that was replaced by none
inline constexpr int32_t kErrInvalidPropertyValue = 380;
inline constexpr int32_t kErrDllEntryPoint = 453;

/// Error number with which a socket refuses data it cannot take at the moment.
inline constexpr int32_t kErrWouldBlock = 21035;

/// An error raised to the host. Coded errors carry code + 0x80040000 and the code's text;
/// standard runtime errors keep their usual numbers; socket errors carry the OS error number.
class LinkError : public std::runtime_error {
 public:
  LinkError(int32_t number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  int32_t Number() const noexcept { return number_; }
  const std::string& Description() const noexcept { return description_; }

  /// The return code of a coded error (Number() - 0x80040000), meaningful for coded errors only.
  int32_t Code() const noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(number_) - static_cast<uint32_t>(kCodedErrorBase));
  }

  static LinkError Overflow() { return {kErrOverflow, "Overflow"}; }
  static LinkError SubscriptOutOfRange() { return {kErrSubscriptOutOfRange, "Subscript out of range"}; }
  static LinkError DllLoad() { return {kErrDllLoad, "Error in loading DLL"}; }
  static LinkError ObjectNotSet() { return {kErrObjectNotSet, "Object variable or With block variable not set"}; }
  static LinkError InvalidPropertyValue() { return {kErrInvalidPropertyValue, "Invalid property value"}; }
  static LinkError DllEntryPoint(const std::string& name, const std::string& library) {
    return {kErrDllEntryPoint, "Can't find DLL entry point " + name + " in " + library};
  }

 private:
  int32_t number_;
  std::string description_;
};

}  // namespace ccdlink
