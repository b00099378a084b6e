#include "support/FakeDriver.h"

#include <algorithm>

namespace ccdlink::test {

std::vector<DriverCall> FakeDriver::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeDriver::Names() {
  std::vector<std::string> names;
  for (const auto& c : Calls()) names.push_back(c.name);
  return names;
}

int32_t FakeDriver::Record(DriverCall call) {
  const std::string name = call.name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  if (onCall) onCall(name);
  if (auto t = throwFor.find(name); t != throwFor.end()) throw t->second;
  auto r = resultFor.find(name);
  return r == resultFor.end() ? result : r->second;
}

int32_t FakeDriver::Outs(const char* name, std::initializer_list<int32_t*> outs, std::vector<int32_t> ins) {
  const int32_t code = Record({name, std::move(ins)});
  const auto own = outLongsFor.find(name);
  const std::vector<int32_t>& values = own != outLongsFor.end() ? own->second : outLongs;
  size_t k = 0;
  for (int32_t* p : outs) *p = values.at(k++);
  return code;
}

int32_t FakeDriver::Areas(const char* name, int32_t count, int32_t perItem, const int32_t* areas) {
  DriverCall call{name, {count}};
  // Reads as many values as the count asks for, as a driver would.
  if (count > 0) call.values.assign(areas, areas + static_cast<size_t>(count) * static_cast<size_t>(perItem));
  return Record(std::move(call));
}

int32_t FakeDriver::GetAcquisitionTimings(float* exposure, float* accumulate, float* kinetic) {
  const int32_t code = Record({"GetAcquisitionTimings"});
  *exposure = outSingles.at(0);
  *accumulate = outSingles.at(1);
  *kinetic = outSingles.at(2);
  return code;
}

int32_t FakeDriver::GetAcquiredData(int32_t* array, int32_t size) {
  const int32_t code = Record({"GetAcquiredData", {size}});
  for (int32_t i = 0; i < size; ++i) array[i] = ImageValue(imageSeed, i);
  return code;
}

int32_t FakeDriver::I2CBurstRead(uint8_t address, int32_t number, uint8_t* data) {
  const int32_t code = Record({"I2CBurstRead", {address, number}});
  const auto n = std::min(static_cast<size_t>(std::max(number, 0)), i2cBytes.size());
  std::copy_n(i2cBytes.begin(), n, data);
  return code;
}

int32_t FakeDriver::I2CBurstWrite(uint8_t address, int32_t number, uint8_t* data) {
  DriverCall call{"I2CBurstWrite", {address, number}};
  if (number > 0) call.bytes.assign(data, data + number);
  return Record(std::move(call));
}

int32_t FakeDriver::Initialize(const char* dir) {
  DriverCall call{"Initialize"};
  call.text = dir;
  return Record(std::move(call));
}

}  // namespace ccdlink::test
