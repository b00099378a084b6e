#include "System.h"

namespace ccdlink::tools {

const char* StopRequestName(StopRequest request) {
  switch (request) {
    case StopRequest::Interrupt: return "interrupt";
    case StopRequest::Terminate: return "terminate";
    case StopRequest::Hangup: return "hangup";
    case StopRequest::Close: return "console closed";
  }
  return "stop";
}

}  // namespace ccdlink::tools
