#pragma once
/// The camera driver's functions as an interface, and a driver that passes calls on to another.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <variant>

#include "ccdlink/DriverFunctions.h"
#include "ccdlink/LinkError.h"

namespace ccdlink {

/// The driver's functions under its own names and argument order, each returning the driver's
/// 32-bit code (the list of them: DriverFunctions.h).
class CameraDriver {
 public:
  virtual ~CameraDriver() = default;

#include "ccdlink/CameraDriverFunctions.inc"
};

/// Passes every call on to another driver; a subclass overrides the functions it changes.
class ForwardingDriver : public CameraDriver {
 public:
  /// A driver that passes every call on to `inner`.
  explicit ForwardingDriver(std::shared_ptr<CameraDriver> inner) : inner_(std::move(inner)) {}
  /// The driver the calls go on to.
  CameraDriver& Inner() const { return *inner_; }

#define CCDLINK_DRIVER_FORWARD(Name, Params, Args) \
  int32_t Name Params override { return inner_->Name Args; }
  CCDLINK_DRIVER_FUNCTIONS(CCDLINK_DRIVER_FORWARD)
#undef CCDLINK_DRIVER_FORWARD

 private:
  std::shared_ptr<CameraDriver> inner_;
};

/// One argument of a driver call as an observer sees it: a value, or the address the driver
/// wrote through (read it after the call for the driver's output).
using DriverArgument = std::variant<int32_t, float, uint8_t, const char*, int32_t*, float*, uint8_t*>;

/// Passes every call on and then tells the observer the function's name, its arguments and its
/// return code, or the error it raised instead (which then goes on to the caller); for logging or
/// counting the calls that a server makes.
class ObservedDriver : public CameraDriver {
 public:
  /// Told of each call after it: the function's name, its arguments in the driver's order, its
  /// code, and the error it raised instead (nullptr when it returned).
  using Observer = std::function<void(const char* function, std::initializer_list<DriverArgument> arguments,
                                      int32_t code, const LinkError* error)>;
  /// A driver that passes every call on to `inner` and then tells `observer`.
  ObservedDriver(std::shared_ptr<CameraDriver> inner, Observer observer)
      : inner_(std::move(inner)), observer_(std::move(observer)) {}

#define CCDLINK_DRIVER_OBSERVE(Name, Params, Args)          \
  int32_t Name Params override {                            \
    int32_t code = 0;                                       \
    try {                                                   \
      code = inner_->Name Args;                             \
    } catch (const LinkError& e) {                          \
      observer_(#Name, {CCDLINK_UNWRAP Args}, 0, &e);       \
      throw;                                                \
    }                                                       \
    observer_(#Name, {CCDLINK_UNWRAP Args}, code, nullptr); \
    return code;                                            \
  }
  CCDLINK_DRIVER_FUNCTIONS(CCDLINK_DRIVER_OBSERVE)
#undef CCDLINK_DRIVER_OBSERVE

 private:
  std::shared_ptr<CameraDriver> inner_;
  Observer observer_;
};

}  // namespace ccdlink
