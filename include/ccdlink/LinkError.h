#pragma once
/// Errors that leave a CcdLink object: a number and a description.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ccdlink {

/// Base added to a return code to form the number of a coded error (0x80040000).
inline constexpr int32_t kCodedErrorBase = static_cast<int32_t>(0x80040000u);

/// Numbers of the standard runtime errors that the library raises.
inline constexpr int32_t kErrInvalidCall = 5;                ///< a call that cannot be made with these arguments
inline constexpr int32_t kErrOverflow = 6;                ///< a 32-bit length or count overflowed
inline constexpr int32_t kErrSubscriptOutOfRange = 9;     ///< an array accessed outside its bounds
inline constexpr int32_t kErrDllLoad = 48;                ///< the driver library cannot be loaded
inline constexpr int32_t kErrObjectNotSet = 91;           ///< a socket that was replaced by none
inline constexpr int32_t kErrInvalidPropertyValue = 380;  ///< a setting outside its range
inline constexpr int32_t kErrDllEntryPoint = 453;         ///< a function missing from the driver library

/// Error number with which a socket refuses data it cannot take at the moment.
inline constexpr int32_t kErrWouldBlock = 21035;

/// An error raised to the host. Coded errors carry code + 0x80040000 and the code's text;
/// standard runtime errors keep their usual numbers; socket errors carry the OS error number.
class LinkError : public std::runtime_error {
 public:
  /// An error of the given number and description.
  LinkError(int32_t number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  /// The error's number: code + 0x80040000 for a coded error, else the runtime error's or the
  /// operating system's number.
  int32_t Number() const noexcept { return number_; }
  /// The error's text.
  const std::string& Description() const noexcept { return description_; }

  /// The return code of a coded error (Number() - 0x80040000), meaningful for coded errors only.
  int32_t Code() const noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(number_) - static_cast<uint32_t>(kCodedErrorBase));
  }

  /// Error 6, "Overflow".
  static LinkError Overflow() { return {kErrOverflow, "Overflow"}; }
  /// Error 9, "Subscript out of range".
  static LinkError SubscriptOutOfRange() { return {kErrSubscriptOutOfRange, "Subscript out of range"}; }
  /// Error 48, "Error in loading DLL".
  static LinkError DllLoad() { return {kErrDllLoad, "Error in loading DLL"}; }
  /// Error 91, "Object variable or With block variable not set".
  static LinkError ObjectNotSet() { return {kErrObjectNotSet, "Object variable or With block variable not set"}; }
  /// Error 380, "Invalid property value".
  static LinkError InvalidPropertyValue() { return {kErrInvalidPropertyValue, "Invalid property value"}; }
  /// Error 453, "Can't find DLL entry point NAME in LIBRARY".
  static LinkError DllEntryPoint(const std::string& name, const std::string& library) {
    return {kErrDllEntryPoint, "Can't find DLL entry point " + name + " in " + library};
  }

 private:
  int32_t number_;
  std::string description_;
};

}  // namespace ccdlink
