#pragma once
// The one mechanism behind every camera method with scalar arguments. A method names its row
// (code, payload size, log text, accepted codes), binds its parameters to payload fields in
// parameter order, and gives the driver call; everything else is done here, in both roles.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "ccdlink/CameraDriver.h"
#include "link/CcdLinkImpl.h"

namespace ccdlink::commands {

/// What every row of the command table says about its command.
struct CommandRow {
  int16_t code;                     ///< enmCommands value
  int32_t size;                     ///< payload bytes N, of request and reply alike
  const char* log;                  ///< text of the server's Log event; nullptr raises none
  std::span<const int32_t> accepted;  ///< error returns the client takes as success
};

/// Error returns that mean success for most commands, and for the two that differ.
inline constexpr int32_t kAcceptSuccess[] = {20002};
inline constexpr int32_t kAcceptAbort[] = {20002, 20073};
inline constexpr int32_t kAcceptTemperature[] = {20035, 20036, 20037};

/// One parameter of a method. In and Out parameters have a 4-byte field each, in parameter
/// order from offset 0; a Status parameter travels in no payload and takes the reply's error
/// return in the client role.
struct Field {
  enum class Kind : uint8_t { In, Out, Status };
  enum class Type : uint8_t { Long, Single };
  Kind kind;
  Type type;
  void* value;
};
inline Field In(int32_t& v) { return {Field::Kind::In, Field::Type::Long, &v}; }
inline Field In(float& v) { return {Field::Kind::In, Field::Type::Single, &v}; }
inline Field Out(int32_t& v) { return {Field::Kind::Out, Field::Type::Long, &v}; }
inline Field Out(float& v) { return {Field::Kind::Out, Field::Type::Single, &v}; }
inline Field Status(int32_t& v) { return {Field::Kind::Status, Field::Type::Long, &v}; }

/// The return codes that name the calling parameter 1 to 6 found invalid.
inline constexpr int32_t kParameterCodes[] = {20066, 20067, 20068, 20069, 20076, 20077};

/// The driver the server role calls; a link without one fails like a library that cannot load.
CameraDriver& DriverOf(CcdLinkImpl& d);

/// The client's exchange of mbytPayload under a code: Transact, then raise the error return
/// unless it is 20002.
void ClientExchange(CcdLinkImpl& d, int16_t code, int32_t size);

/// Answers the current request at once, without calling the driver: return code `code` and a
/// zero payload of `size` bytes.
void AnswerAtOnce(CcdLinkImpl& d, int16_t command, int32_t code, int32_t size);

/// Client branch: pack the inputs, exchange, check the error return, unpack the outputs.
void ClientCall(CcdLinkImpl& d, const CommandRow& row, std::initializer_list<Field> fields);

/// Server branch up to the driver call: fresh reply payload, Log, inputs from the request.
/// Returns false when the request has no room for one of the fields; it has then been answered
/// already, with that field's parameter code, and the driver must not be called.
bool ServerTakeRequest(CcdLinkImpl& d, const CommandRow& row, std::initializer_list<Field> fields);

/// Server branch after the driver call (its code in mlngErrorReturn): pack outputs, reply.
void ServerReply(CcdLinkImpl& d, const CommandRow& row, std::initializer_list<Field> fields);

/// Runs a camera method in the object's role. `call` takes the driver and returns its code; it
/// reads the bound parameters, which by then hold the request's values.
template <class Call>
void RunCommand(CcdLinkImpl& d, const CommandRow& row, std::initializer_list<Field> fields, Call&& call) {
  if (d.mblnClient != kFalse) {
    ClientCall(d, row, fields);
    return;
  }
  if (!ServerTakeRequest(d, row, fields)) return;
  d.mlngErrorReturn = call(DriverOf(d));
  ServerReply(d, row, fields);
}

/// The number of payload bytes the current request brought. A frame with data size 0 leaves
/// an earlier payload in mbytReceivedData, so the header decides, never the array's length.
int32_t ReceivedSize(const CcdLinkImpl& d);

}  // namespace ccdlink::commands
