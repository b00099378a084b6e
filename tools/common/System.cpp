/*
 * Names stop requests and tells which of them leave no time to wait, by plain switches over the
 * enumeration.
 */
#include "System.h"

namespace ccdlink::tools {

const char* StopRequestName(StopRequest request) {
  switch (request) {
    case StopRequest::Interrupt: return "interrupt";
    case StopRequest::Terminate: return "terminate";
    case StopRequest::Hangup: return "hangup";
    case StopRequest::Close: return "console closed";
    case StopRequest::ServiceStop: return "service stopped";
    case StopRequest::ServiceShutdown: return "system shutting down";
  }
  return "stop";
}

bool LeavesNoTime(StopRequest request) {
  switch (request) {
    case StopRequest::Interrupt:
    case StopRequest::Terminate:
    case StopRequest::Hangup:
    case StopRequest::ServiceStop: return false;
    case StopRequest::Close:
    case StopRequest::ServiceShutdown: return true;
  }
  // Reached only by a value outside the enumeration, which is taken as urgent rather than as one
  // that allows waiting.
  return true;
}

}  // namespace ccdlink::tools
