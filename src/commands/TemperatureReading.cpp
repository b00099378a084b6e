// GetTemperatureReading: command 13 read on the client with every temperature state taken as a
// state. The server sends the driver's temperature whatever its code; GetTemperature raises the
// states it does not accept (the cooler off, a drift) and so drops it. This reading keeps it.
// Same request, same reply, same fields: only the set of accepted codes differs.

#include "commands/Command.h"

namespace ccdlink {
namespace {

using commands::CommandRow;
using commands::Travel;

// The whole temperature family of return codes, from "Temperature codes." to "Temperature drift.".
constexpr int32_t kTemperatureStates[] = {
    ReturnCode::TemperatureCodes,         ReturnCode::CoolerOff,
    ReturnCode::TemperatureNotStabilized, ReturnCode::TemperatureStabilized,
    ReturnCode::TemperatureNotReached,    ReturnCode::TemperatureOutOfRange,
    ReturnCode::TemperatureNotSupported,  ReturnCode::TemperatureDrift,
};
static_assert(std::size(kTemperatureStates) == ReturnCode::TemperatureDrift - ReturnCode::TemperatureCodes + 1);

constexpr CommandRow ReadingRow() {
  CommandRow row = commands::kCommands[mGETTEMPERATURE];
  row.accepted = kTemperatureStates;
  return row;
}

// Command 13's row, its fields untouched: what goes on the wire is GetTemperature's.
constexpr CommandRow kReadingRow = ReadingRow();
static_assert(kReadingRow.params.size() == 2 && kReadingRow.params[0].travel == Travel::Out &&
                  kReadingRow.params[1].travel == Travel::Status,
              "GetTemperatureReading passes the temperature and the status in this order");

}  // namespace

void CcdLink::GetTemperatureReading(int32_t& lngTemperature, int32_t& lngTempStatus) {
  commands::CommandContext& c = Commands();
  if (!c.Client()) {
    GetTemperature(lngTemperature, lngTempStatus);
    return;
  }
  void* const fields[] = {&lngTemperature, &lngTempStatus};
  commands::ClientCall(c, kReadingRow, fields);
}

}  // namespace ccdlink
