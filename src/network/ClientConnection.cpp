// The client's connection: Connect, Disconnect and the test for a dotted numeric address.

#include <string>
#include <string_view>

#include "network/ClientConnection.h"

#include "ccdlink/ReturnCodes.h"
#include "protocol/Wait.h"

namespace ccdlink::network {
namespace {

bool AllDigits(std::string_view t) {
  for (const char ch : t) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

/// True when the text is, character for character, the canonical decimal form of a number from
/// 0 to 255: no sign, spaces or exponent, no leading zeros, and a fraction (if any) written with
/// the fewest digits and without the 0 before the point (".5", "4.5"; not "0.5", "4.50", "4.").
bool IsCanonicalByteNumber(std::string_view t) {
  const auto point = t.find('.');
  const std::string_view whole = t.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  if (!AllDigits(whole) || !AllDigits(fraction)) return false;  // also a second point
  if (whole.size() > 3) return false;
  if (whole.size() > 1 && whole.front() == '0') return false;
  int value = 0;
  for (const char ch : whole) value = value * 10 + (ch - '0');
  if (point == std::string_view::npos) return !whole.empty() && value <= 255;
  if (fraction.empty() || fraction.back() == '0') return false;
  if (whole == "0") return false;
  return value < 255;  // a fraction above 0 is added to it
}

}  // namespace

bool ClientConnection::IsDotAddress(const std::string& szAddress) {
  std::string_view text(szAddress);
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  for (int part = 0; part < 3; ++part) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view number = text.substr(0, dot);
    if (number.empty() || !IsCanonicalByteNumber(number)) return false;
    text = text.substr(dot + 1);
  }
  // The rest is one number, its own points included.
  return !text.empty() && IsCanonicalByteNumber(text);
}

void ClientConnection::Connect(const std::string& strAddress, int16_t intPort, int32_t lngTimeout) {
  // Whatever was open, in either role, is closed first. Until the connection is opened, a step
  // that fails (closing a socket that is not open, a socket the host replaced by none) is skipped.
  const std::shared_ptr<SocketComponent> answer = link_.mdssAnswer;
  const std::shared_ptr<SocketComponent> data = link_.mdssData;
  if (answer) Tolerate([&] { answer->Close(); });
  if (data) Tolerate([&] { data->Close(); });
  link_.mblnConnected = kFalse;
  link_.mblnClient = kTrue;
  // The text goes to the socket as the caller gave it, spaces included.
  if (data) {
    Tolerate([&] {
      if (IsDotAddress(strAddress)) {
        data->RemoteDotAddr(strAddress);
      } else {
        data->RemoteHost(strAddress);
      }
    });
    Tolerate([&] { data->RemotePort(intPort); });
  }

  // Opening reports its own failure to the caller; so does the time limit.
  if (!data) throw LinkError::ObjectNotSet();
  data->Open();
  if (lngTimeout <= 0) return;
  // The deadline is tested first: a connection completed in the last pass still times out.
  const Deadline deadline = Deadline::After(*link_.clock, lngTimeout);
  if (!LetEventsRunUntil(
          *link_.pump, [this] { return link_.mblnConnected != kFalse; }, deadline)) {
    throw CodedError(ReturnCode::ConnectTimeout);
  }
}

void ClientConnection::Disconnect() {
  if (const auto data = link_.mdssData) Tolerate([&] { data->Close(); });
  link_.mblnConnected = kFalse;
  if (const auto answer = link_.mdssAnswer) Tolerate([&] { answer->Close(); });
}

void ClientConnection::mdssData_Close(int32_t ErrorCode, const std::string& ErrorDesc) {
  (void)ErrorCode;
  (void)ErrorDesc;
  link_.mblnConnected = kFalse;
}

}  // namespace ccdlink::network
