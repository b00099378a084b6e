// The frame receiver: handler of the data socket's receive notification.

#include "link/CcdLinkImpl.h"

namespace ccdlink {

void CcdLinkImpl::mdssData_ReceiveByte(std::span<const uint8_t> ReceiveData) {
  (void)ReceiveData;  // reassembly comes with the exchange
}

}  // namespace ccdlink
