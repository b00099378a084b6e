// Fuzz target: the client exchange fed arbitrary replies.
//
// A client object calls camera methods one after the other; while it waits, every pump pass
// takes the next record of the input and acts as the server would, or would not:
//   op % 4 == 0: raw bytes: a piece (see Reader), delivered as it is.
//   op % 4 == 1: a reply to the latest request, its code and data size right, its error return
//                chosen by a byte (success, the accepted codes, failures, or 4 raw bytes),
//                its payload from the input; cut into pieces of op / 4 bytes (0: whole).
//   op % 4 == 2: the clock moves 1 to 3 seconds.
//   op % 4 == 3: a reply to the latest request with its data size or code off by a byte.
// Once the input is used up, every pass moves the clock one second, so each call ends.
//
// Checked: every call returns or raises a LinkError, never anything else; after a raised error
// no output parameter of a scalar method has been written; every request is well-formed.

#include <algorithm>
#include <array>
#include <exception>
#include <functional>

#include "FuzzSupport.h"
#include "support/StandIns.h"

namespace {

using namespace ccdlink;

constexpr int32_t kUnset = 0x5A5A5A5A;

struct Outputs {
  int32_t l[6] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  float f[3] = {-1.5f, -1.5f, -1.5f};
  bool Unset() const {
    return std::all_of(std::begin(l), std::end(l), [](int32_t v) { return v == kUnset; }) &&
           std::all_of(std::begin(f), std::end(f), [](float v) { return v == -1.5f; });
  }
};

using Call = std::function<void(CcdLink&, fuzz::Reader&, Outputs&)>;

int32_t Arg(fuzz::Reader& in) {
  const auto s = in.Take(4);
  uint8_t b[4] = {0, 0, 0, 0};
  std::copy(s.begin(), s.end(), b);
  return GetLong(b);
}

// N arguments read in order (the order of a call's arguments is unspecified).
template <size_t N>
std::array<int32_t, N> Args(fuzz::Reader& in) {
  std::array<int32_t, N> a{};
  for (auto& v : a) v = Arg(in);
  return a;
}

// Every camera method; the scalar ones write only into Outputs.
const std::vector<Call>& Calls() {
  static const std::vector<Call> calls = {
      [](CcdLink& c, fuzz::Reader&, Outputs& o) { c.AbortAcquisition(o.l[0]); },
      [](CcdLink& c, fuzz::Reader&, Outputs&) { c.CoolerOFF(); },
      [](CcdLink& c, fuzz::Reader&, Outputs&) { c.CoolerOn(); },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) { c.GetAcquisitionTimings(o.f[0], o.f[1], o.f[2]); },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) { c.GetDetector(o.l[0], o.l[1]); },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) {
        c.GetHardwareVersion(o.l[0], o.l[1], o.l[2], o.l[3], o.l[4], o.l[5]);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs& o) { c.GetHorizontalSpeed(Arg(in), o.l[0]); },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) { c.GetNumberHorizontalSpeeds(o.l[0]); },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) { c.GetNumberVerticalSpeeds(o.l[0]); },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) {
        c.GetSoftwareVersion(o.l[0], o.l[1], o.l[2], o.l[3], o.l[4], o.l[5]);
      },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) { c.GetStatus(o.l[0]); },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) { c.GetTemperature(o.l[0], o.l[1]); },
      [](CcdLink& c, fuzz::Reader&, Outputs& o) { c.GetTemperatureRange(o.l[0], o.l[1]); },
      [](CcdLink& c, fuzz::Reader& in, Outputs& o) { c.GetVerticalSpeed(Arg(in), o.l[0]); },
      [](CcdLink& c, fuzz::Reader& in, Outputs& o) { c.InAuxPort(Arg(in), o.l[0]); },
      [](CcdLink& c, fuzz::Reader&, Outputs&) { c.Initialize(std::string("dir")); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        const auto a = Args<2>(in);
        c.OutAuxPort(a[0], a[1]);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetAccumulationCycleTime(static_cast<float>(Arg(in))); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetAcquisitionMode(Arg(in)); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetExposureTime(static_cast<float>(Arg(in))); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        const auto a = Args<2>(in);
        c.SetFullImage(a[0], a[1]);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetHorizontalSpeed(Arg(in)); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        const auto a = Args<6>(in);
        c.SetImage(a[0], a[1], a[2], a[3], a[4], a[5]);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetKineticCycleTime(static_cast<float>(Arg(in))); },
      [](CcdLink& c, fuzz::Reader& in, Outputs& o) {
        auto v = Args<5>(in);
        o.l[0] = v[3];  // in and out: SetMultiTrack hands these to the driver by reference
        o.l[1] = v[4];
        const int32_t a = o.l[0], b = o.l[1];
        try {
          c.SetMultiTrack(v[0], v[1], v[2], o.l[0], o.l[1]);
        } catch (const LinkError&) {
          FUZZ_CHECK(o.l[0] == a && o.l[1] == b);
          o.l[0] = o.l[1] = kUnset;
          throw;
        }
        FUZZ_CHECK(o.l[0] == a && o.l[1] == b);  // the reply carries zeros: kept as given
        o.l[0] = o.l[1] = kUnset;
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetNumberAccumulations(Arg(in)); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetNumberKinetics(Arg(in)); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetReadMode(Arg(in)); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        const auto a = Args<4>(in);
        c.SetShutter(a[0], a[1], a[2], a[3]);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        const auto a = Args<2>(in);
        c.SetSingleTrack(a[0], a[1]);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetTemperature(Arg(in)); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetTriggerMode(Arg(in)); },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) { c.SetVerticalSpeed(Arg(in)); },
      [](CcdLink& c, fuzz::Reader&, Outputs&) { c.ShutDown(); },
      [](CcdLink& c, fuzz::Reader&, Outputs&) { c.StartAcquisition(); },
      // Array-bearing: sizes from the input, arrays with odd lower bounds.
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        const int32_t n = 1 + in.Word() % 3000;
        const int32_t lower = static_cast<int8_t>(in.Byte());
        BoundedArray<int32_t> a;
        a.ReDim(lower, lower + n - 1 + in.Byte() % 2);
        c.GetAcquiredData(a, n);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        uint8_t address = in.Byte();
        int32_t count = Arg(in);
        BoundedArray<uint8_t> a;
        const int32_t lower = static_cast<int8_t>(in.Byte());
        a.ReDim(lower, lower + in.Byte() % 64);
        c.I2CBurstRead(address, count, a);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        uint8_t address = in.Byte();
        int32_t count = Arg(in);
        BoundedArray<uint8_t> a;
        a.ReDim(1, 1 + in.Byte() % 64);
        c.I2CBurstWrite(address, count, a);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        int32_t count = Arg(in);
        BoundedArray<int32_t> a;
        a.ReDim(0, in.Byte() % 64);
        c.SetComplexImage(count, a);
      },
      [](CcdLink& c, fuzz::Reader& in, Outputs&) {
        int32_t count = Arg(in);
        BoundedArray<int32_t> a;
        a.ReDim(-3, -3 + in.Byte() % 64);
        c.SetRandomTrack(count, a);
      },
  };
  return calls;
}

constexpr int32_t kReplyCodes[] = {ReturnCode::Success,
                                   ReturnCode::Success,
                                   ReturnCode::Success,
                                   ReturnCode::Idle,
                                   ReturnCode::TemperatureNotStabilized,
                                   ReturnCode::TemperatureStabilized,
                                   ReturnCode::TemperatureNotReached,
                                   ReturnCode::CoolerOff,
                                   ReturnCode::DataAccessError,
                                   ReturnCode::Success - 1};  // a code without a text

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::StandIns parts;
  CcdLink link(parts.Parts());
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);
  d.mblnConnected = kTrue;

  fuzz::Reader in(data, size);
  link.ResponseTimeout(in.Byte() % 4);
  size_t requests = 0;

  parts.pump->onPass = [&] {
    // Every request the client sent is one well-formed frame.
    for (; requests < parts.data->sent.size(); ++requests) {
      FUZZ_CHECK(fuzz::WellFormedFrame(parts.data->sent[requests]));
      FUZZ_CHECK(ReadHead(parts.data->sent[requests].data()).lngErrorReturn == 0);
    }
    if (in.Empty()) return parts.clock->Advance(1);
    const uint8_t op = in.Byte();
    const test::Bytes* request = parts.data->sent.empty() ? nullptr : &parts.data->sent.back();
    switch (op % 4) {
      case 0: parts.data->DeliverReceive(in.Piece()); break;
      case 1:
      case 3: {
        if (request == nullptr) break;
        const typBufferHead h = ReadHead(request->data());
        const uint8_t pick = in.Byte();
        int32_t code = pick < std::size(kReplyCodes) * 16 ? kReplyCodes[pick % std::size(kReplyCodes)] : Arg(in);
        int16_t command = h.intCommand;
        size_t n = static_cast<size_t>(h.lngDataSize);
        if (op % 4 == 3) {
          if (pick & 1)
            command = static_cast<int16_t>(command + (pick & 2 ? 1 : -1));
          else
            n = (pick & 2) ? n + 1 : (n > 0 ? n - 1 : n + 4);
        }
        test::Bytes payload(n, 0);
        const auto s = in.Take(n);
        std::copy(s.begin(), s.end(), payload.begin());
        const test::Bytes f = test::MakeFrame(command, code, payload);
        const size_t cut = op / 4u == 0 ? f.size() : op / 4u;
        for (size_t at = 0; at < f.size(); at += cut)
          parts.data->DeliverReceive(std::span<const uint8_t>(f.data() + at, std::min(cut, f.size() - at)));
        break;
      }
      case 2: parts.clock->Advance(1 + in.Byte() % 3); break;
    }
  };

  // Calls until the input is used up; the last call ends by the clock.
  do {
    const auto& calls = Calls();
    const size_t which = in.Byte() % calls.size();
    Outputs out;
    try {
      calls[which](link, in, out);
    } catch (const LinkError&) {
      FUZZ_CHECK(out.Unset(), static_cast<long long>(which));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "call %zu raised %s\n", which, e.what());
      fuzz::Fail("an error other than LinkError", static_cast<long long>(which));
    } catch (...) {
      fuzz::Fail("an unknown exception", static_cast<long long>(which));
    }
  } while (!in.Empty());
  return 0;
}
