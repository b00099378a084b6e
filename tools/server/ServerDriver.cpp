#include "ServerDriver.h"

#include <array>
#include <utility>
#include <vector>

#include "ErrorText.h"
#include "Options.h"
#include "SimCamera.h"
#include "commands/CommandTable.h"

namespace ccdlink::tools {
namespace {

using commands::CommandRow;
using commands::Param;
using commands::ParamType;
using commands::Travel;

/// Values of an array shown before the rest is only counted.
constexpr int64_t kShownValues = 8;

const CommandRow* RowOfDriverFunction(const char* function) {
  const std::string_view name = function;
  for (const CommandRow& row : commands::kCommands) {
    if (row.driver != nullptr && name == row.driver) return &row;
  }
  return nullptr;
}

std::string Shown(const DriverArgument& a) {
  if (const auto* v = std::get_if<int32_t>(&a)) return std::to_string(*v);
  if (const auto* v = std::get_if<uint8_t>(&a)) return std::to_string(*v);
  if (const auto* v = std::get_if<float>(&a)) return FormatSingle(*v);
  if (const auto* v = std::get_if<int32_t*>(&a)) return *v ? std::to_string(**v) : std::string("?");
  if (const auto* v = std::get_if<float*>(&a)) return *v ? FormatSingle(**v) : std::string("?");
  return {};
}

template <class T>
std::string ShownValues(const T* data, int64_t count) {
  std::string s;
  if (data == nullptr || count <= 0) return s;
  for (int64_t i = 0; i < count && i < kShownValues; ++i) {
    s += ' ';
    s += std::to_string(data[i]);
  }
  if (count > kShownValues) {
    s += " ... (";
    s += std::to_string(count);
    s += " values)";
  }
  return s;
}

// The text of Initialize's directory, quoted when it holds spaces.
std::string ShownText(const char* text) {
  const std::string t = text != nullptr ? text : "";
  if (t.empty()) return t;
  const bool plain = t.find_first_of(" \t\"") == std::string::npos;
  return plain ? " " + t : " \"" + t + "\"";
}

bool HardwareSaysSimulated(CameraDriver& driver) {
  std::array<int32_t, 6> v{};
  int32_t code = 0;
  try {
    code = driver.GetHardwareVersion(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  } catch (const LinkError&) {
    return false;  // a library without the function is no simulated camera of ours
  }
  return code == ReturnCode::Success && IsSimulatedCamera(v);
}

}  // namespace

const char* CommandName(int16_t command) {
  const CommandRow* row = commands::FindCommand(command);
  return row != nullptr ? row->method : nullptr;
}

std::string DriverCall::Line(bool withOutputs) const {
  const char* name = CommandName(command);
  std::string s = name != nullptr ? name : "command " + std::to_string(command);
  s += inputs;
  s += " -> ";
  if (!error.empty()) {
    s += error;
  } else {
    s += std::to_string(code);
    s += ' ';
    s += code == ReturnCode::Success ? std::string("ok") : ReturnCodeText(code, command);
  }
  if (withOutputs) s += outputs;
  return s;
}

ServerDriver::ServerDriver(std::shared_ptr<CameraDriver> inner, StartCooling cooling, Sink sink)
    : ObservedDriver(inner, [this](const char* f, std::initializer_list<DriverArgument> a, int32_t code,
                                   const LinkError* error) { Report(f, a, code, error); }),
      inner_(std::move(inner)),
      cooling_(cooling),
      sink_(std::move(sink)) {}

bool ServerDriver::Simulated() {
  if (!simulated_) simulated_ = HardwareSaysSimulated(*inner_);
  return *simulated_;
}

int32_t ServerDriver::SetTemperature(int32_t temperature) {
  if (starting_) {
    if (!cooling_.on) return ReturnCode::Success;
    temperature = cooling_.setPoint;
    const int32_t code = ObservedDriver::SetTemperature(temperature);
    if (code != ReturnCode::Success && startRefused_) startRefused_(code);
    return code;
  }
  return ObservedDriver::SetTemperature(temperature);
}

int32_t ServerDriver::CoolerON() {
  if (starting_ && !cooling_.on) return ReturnCode::Success;
  return ObservedDriver::CoolerON();
}

// The driver's arguments stand in the order of the method's parameters (the status parameter,
// which the driver has none for, comes last), so each is named and placed by the row's
// parameter at its position: values the request carried are inputs, what the driver wrote
// through a pointer is an output.
void ServerDriver::Report(const char* function, std::initializer_list<DriverArgument> arguments, int32_t code,
                          const LinkError* error) {
  if (!sink_) return;
  const CommandRow* row = RowOfDriverFunction(function);
  if (row == nullptr) return;
  const std::vector<DriverArgument> a(arguments);
  DriverCall c;
  c.command = row->code;
  c.code = code;
  if (error != nullptr) c.error = FormatError(*error);
  c.start = std::chrono::steady_clock::now();
  // The count that goes with an array: the integer input just before it.
  int64_t count = 0;
  for (size_t i = 0; i < a.size() && i < row->params.size(); ++i) {
    const Param& p = row->params[i];
    const DriverArgument& arg = a[i];
    if (p.type == ParamType::Text) {
      c.inputs += ShownText(std::get<const char*>(arg));
    } else if (p.travel == Travel::Pieces) {
      // Only the size: the image itself is far too long for a line.
    } else if (p.type == ParamType::LongArray) {
      const int64_t n = count * row->valuesPerCount;
      if (const auto* v = std::get_if<int32_t*>(&arg)) c.inputs += ShownValues(*v, n);
    } else if (p.type == ParamType::ByteArray) {
      const auto* v = std::get_if<uint8_t*>(&arg);
      const std::string shown = v != nullptr ? ShownValues(*v, count) : std::string();
      if (p.travel == Travel::In) {
        c.inputs += shown;
      } else if (!shown.empty()) {
        c.outputs += std::string(" ") + p.name + "=" + shown.substr(1);
      }
    } else if (std::holds_alternative<int32_t*>(arg) || std::holds_alternative<float*>(arg)) {
      c.outputs += std::string(" ") + p.name + "=" + Shown(arg);
    } else {
      c.inputs += ' ';
      c.inputs += Shown(arg);
      if (const auto* v = std::get_if<int32_t>(&arg)) count = *v;
    }
  }
  if (row->code == mGETACQUIREDDATA) c.values = static_cast<int32_t>(count);
  sink_(c);
}

}  // namespace ccdlink::tools
