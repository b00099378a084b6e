#pragma once
// The one mechanism behind every camera method with scalar arguments. A method gives its
// command code, its driver call and its parameters in order; the command table says how each
// parameter travels, and everything else is done here, in both roles.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "commands/CommandContext.h"
#include "commands/CommandTable.h"

namespace ccdlink::commands {

/// Client branch: pack the inputs, exchange, check the error return, unpack the outputs.
void ClientCall(CommandContext& c, const CommandRow& row, std::span<void* const> values);

/// Server branch up to the driver call: fresh reply payload, Log, inputs from the request.
/// Returns false when the request has no room for one of the fields; it has then been answered
/// already, with that field's parameter code, and the driver must not be called.
bool ServerTakeRequest(CommandContext& c, const CommandRow& row, std::span<void* const> values);

/// Server branch after the driver call (its code in mlngErrorReturn): pack outputs, reply.
void ServerReply(CommandContext& c, const CommandRow& row, std::span<void* const> values);

template <class T>
constexpr ParamType TypeOf() {
  if constexpr (std::is_same_v<T, int32_t>) return ParamType::Long;
  if constexpr (std::is_same_v<T, float>) return ParamType::Single;
  if constexpr (std::is_same_v<T, std::string>) return ParamType::Text;
  return ParamType::LongArray;  // no scalar method has another type: the check below fails
}

/// The method's parameters are those of its row, in number and type.
template <int16_t Code, class... T>
consteval bool ParametersMatch() {
  const CommandRow& row = kCommands[Code];
  const std::array<ParamType, sizeof...(T)> types{TypeOf<T>()...};
  if (row.params.size() != types.size()) return false;
  for (size_t i = 0; i < types.size(); ++i)
    if (row.params[i].type != types[i]) return false;
  return true;
}

/// Runs a camera method in the object's role. `call` takes the driver and returns its code; it
/// reads the parameters, which by then hold the request's values.
template <int16_t Code, class Call, class... T>
void RunCommand(CommandContext& c, Call&& call, T&... values) {
  static_assert(ParametersMatch<Code, T...>(), "the parameters differ from the command table's row");
  const CommandRow& row = kCommands[Code];
  void* const bound[sizeof...(T) + 1] = {static_cast<void*>(&values)..., nullptr};
  const std::span<void* const> fields(bound, sizeof...(T));
  if (c.Client()) {
    ClientCall(c, row, fields);
    return;
  }
  if (!ServerTakeRequest(c, row, fields)) return;
  c.mlngErrorReturn = call(c.Driver());
  ServerReply(c, row, fields);
}

}  // namespace ccdlink::commands
