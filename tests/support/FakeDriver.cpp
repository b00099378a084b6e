/*
 * Brings all driver functions onto one path: the overrides that the header's macro makes call
 * Handle, which collects the inputs, passes them to Record and only then writes the outputs.
 * Record stores the call, runs the hook, and throws or picks the return code. The mutex guards the
 * recorded calls alone, so the script members should be set before other threads call the driver.
 */
#include "support/FakeDriver.h"

#include <algorithm>

namespace ccdlink::test {

std::vector<DriverCall> FakeDriver::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeDriver::Names() {
  std::vector<std::string> names;
  // Calls takes the lock and returns a copy, so the loop runs unlocked while other threads go on
  // recording.
  for (const auto& c : Calls()) names.push_back(c.name);
  return names;
}

int32_t FakeDriver::Record(DriverCall call) {
  // Copied before the move below, since the hook and both lookups still need it.
  const std::string name = call.name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Runs after the lock is released, so the hook may use Calls or Names without deadlock, and
  // before the throw, so a call that raises an error is recorded and announced too.
  if (onCall) onCall(name);
  if (auto t = throwFor.find(name); t != throwFor.end()) throw t->second;
  auto r = resultFor.find(name);
  return r == resultFor.end() ? result : r->second;
}

int32_t FakeDriver::Handle(const std::string& name, std::initializer_list<DriverArgument> arguments) {
  const std::vector<DriverArgument> a(arguments);
  auto value = [&a](size_t i) { return std::get<int32_t>(a[i]); };

  // The array functions: what the driver reads from, or writes to, its buffer.
  if (name == "GetAcquiredData") {
    int32_t* array = std::get<int32_t*>(a[0]);
    const int32_t size = value(1);
    const int32_t code = Record({name, {size}});
    // Not reached when Record throws, but an error code still fills the array.
    for (int32_t i = 0; i < size; ++i) array[i] = ImageValue(imageSeed, i);
    return code;
  }
  if (name == "SetComplexImage" || name == "SetRandomTracks") {
    const int32_t count = value(0);
    const size_t perItem = name == "SetComplexImage" ? 6 : 2;
    const int32_t* areas = std::get<int32_t*>(a[1]);
    DriverCall call{name, {count}};
    // Reads as many values as the count asks for, as a driver would.
    if (count > 0) call.values.assign(areas, areas + static_cast<size_t>(count) * perItem);
    return Record(std::move(call));
  }
  if (name == "I2CBurstRead" || name == "I2CBurstWrite") {
    const uint8_t address = std::get<uint8_t>(a[0]);
    const int32_t number = value(1);
    uint8_t* data = std::get<uint8_t*>(a[2]);
    DriverCall call{name, {address, number}};
    if (name == "I2CBurstWrite" && number > 0) call.bytes.assign(data, data + number);
    const int32_t code = Record(std::move(call));
    if (name == "I2CBurstRead") {
      // Clamped at both ends: with the six default bytes, a number of 8 copies six and a number of
      // -1 copies none.
      const auto n = std::min(static_cast<size_t>(std::max(number, 0)), i2cBytes.size());
      std::copy_n(i2cBytes.begin(), n, data);
    }
    return code;
  }

  // Every other function: values recorded in argument order (SetMultiTrack's bottom and gap,
  // which the driver reads too, included), then the outputs written from the script.
  DriverCall call{name};
  std::vector<int32_t*> outs;
  std::vector<float*> outReals;
  for (const DriverArgument& arg : a) {
    if (const auto* v = std::get_if<int32_t>(&arg)) call.longs.push_back(*v);
    if (const auto* v = std::get_if<uint8_t>(&arg)) call.longs.push_back(*v);
    if (const auto* v = std::get_if<float>(&arg)) call.singles.push_back(*v);
    if (const auto* v = std::get_if<const char*>(&arg)) call.text = *v;
    if (const auto* v = std::get_if<float*>(&arg)) outReals.push_back(*v);
    if (const auto* v = std::get_if<int32_t*>(&arg)) {
      if (name == "SetMultiTrack") call.longs.push_back(**v);
      outs.push_back(*v);
    }
  }
  const int32_t code = Record(std::move(call));
  const auto own = outLongsFor.find(name);
  const std::vector<int32_t>& values = own != outLongsFor.end() ? own->second : outLongs;
  // at() throws std::out_of_range when the script has fewer values than the function has outputs.
  for (size_t k = 0; k < outs.size(); ++k) *outs[k] = values.at(k);
  for (size_t k = 0; k < outReals.size(); ++k) *outReals[k] = outSingles.at(k);
  return code;
}

}  // namespace ccdlink::test
