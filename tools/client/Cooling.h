#pragma once
// Cooling the sensor to a set point.

#include <cstdint>

#include "Cancellation.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

/// Sets the target and turns the cooler on; with wait, shows the temperature on one line until
/// it is stable (or the time limit, 0 for none, passes: returns false). Throws Interrupted when
/// the wait is cancelled.
bool Cool(CcdLink& link, int32_t target, bool wait, double timeoutSeconds, bool liveLine, const Cancellation& cancel);

/// Below this a sensor is warmed gently before the cooler goes off (degrees C), as the server
/// does before it shuts the camera down.
inline constexpr int32_t kWarmTarget = -20;

/// Turns the cooler off. With wait, warms the sensor gently first: the set point goes to the
/// camera's highest and the cooler brings the sensor up (a cooler that is off reports no
/// temperature), shown on one line until it is at target or above; then the cooler goes off.
/// Returns false when the time limit (0 for none) passed first; the cooler is off either way.
/// Throws Interrupted when the wait is cancelled (the cooler is then turned off too).
bool Warm(CcdLink& link, bool wait, int32_t target, double timeoutSeconds, bool liveLine, const Cancellation& cancel);

}  // namespace ccdlink::tools
