#pragma once
// The client's connection: opening and closing the data connection, the test for a dotted
// numeric address, and the data socket's connect and close notifications (which serve both
// roles).

#include <cstdint>
#include <string>

#include "protocol/LinkState.h"

namespace ccdlink::network {

class ClientConnection {
 public:
  explicit ClientConnection(LinkContext& link) : link_(link) {}

  /// Closes whatever is open, puts the object in the client role and opens a connection to the
  /// address and port; with a time limit above 0 waits for it (else raises 20201).
  void Connect(const std::string& strAddress, int16_t intPort, int32_t lngTimeout);
  /// Closes the data connection and the listening socket; never raises.
  void Disconnect();
  /// True when the text is a dotted numeric address: three parts that are whole numbers 0 to
  /// 255 in canonical form, then one number 0 to 255 (its own points included).
  static bool IsDotAddress(const std::string& szAddress);

  void mdssData_Connect() { link_.mblnConnected = kTrue; }
  void mdssData_Close(int32_t ErrorCode, const std::string& ErrorDesc);

 private:
  LinkContext& link_;
};

}  // namespace ccdlink::network
