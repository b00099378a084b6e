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

}  // namespace ccdlink::tools
