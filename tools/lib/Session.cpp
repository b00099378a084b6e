/*
 * Runs the client side of a camera link: connects to a server, takes one frame, cools the
 * detector, and reports what the camera says about itself. ClientSession builds the link on a
 * Watch around the TCP socket, so the connect loop can see a close that the link itself would not
 * report there. Acquire, Cool and InfoText then work on an open CcdLink and let most link errors
 * pass to the caller. The waits for connecting, for the end of an acquisition and for a stable
 * temperature poll in this thread and give up through the shared gInterrupted flag.
 */
#include "Session.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "Options.h"
#include "ccdlink/Platform.h"
#include "errors/Errors.h"

namespace ccdlink::tools {

// Polled by the waiting loops of the constructor, Acquire and Cool, which answer it by throwing
// Interrupted. None of them clears it, so once set it also ends the next wait that has to go
// round.
std::atomic<bool> gInterrupted{false};

namespace {

using Steady = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time neither shortens nor stretches a
// time limit.
double SecondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// Returns the text with its quotes included. Bytes from 0x80 up pass unchanged, so UTF-8 text
// survives as it is.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string FormatError(const LinkError& error) {
  // Coded errors in hexadecimal (0x8004....), the standard and system errors in decimal.
  char number[16];
  // The sign picks the form: -2147220991 prints as 0x80040201, while 111 prints as 111. The cast
  // gives %X the unsigned value it expects.
  if (error.Number() < 0) {
    std::snprintf(number, sizeof number, "0x%08X", static_cast<uint32_t>(error.Number()));
  } else {
    std::snprintf(number, sizeof number, "%d", error.Number());
  }
  return std::string("error ") + number + ": " + error.Description();
}

std::string CodeText(int32_t code) { return ReturnCodeText(code, 0); }

// Passes everything to the real socket and notes when the connection closes.
struct ClientSession::Watch final : SocketComponent, SocketEvents {
  // The link sees this object as its socket, and the real socket sees it as its event sink. Calls
  // go down through inner, notifications come up through sink.
  std::shared_ptr<SocketComponent> inner;
  SocketEvents* sink = nullptr;
  // Set by the Close notification and cleared by Connect, so it describes the latest connection.
  // The code and text keep their last values after a reconnect.
  bool closed = false;
  int32_t closeCode = 0;
  std::string closeText;

  explicit Watch(std::shared_ptr<SocketComponent> s) : inner(std::move(s)) { inner->SetEvents(this); }
  // The real socket is shared and may outlive this object; detaching keeps it from notifying a
  // destroyed sink.
  ~Watch() override { inner->SetEvents(nullptr); }

  void SetEvents(SocketEvents* s) override { sink = s; }
  void Close() override { inner->Close(); }
  void LocalPort(int16_t port) override { inner->LocalPort(port); }
  void Listen() override { inner->Listen(); }
  void Accept(int16_t id) override { inner->Accept(id); }
  void RemoteDotAddr(const std::string& a) override { inner->RemoteDotAddr(a); }
  void RemoteHost(const std::string& h) override { inner->RemoteHost(h); }
  void RemotePort(int16_t port) override { inner->RemotePort(port); }
  void Open() override { inner->Open(); }
  void Send(std::span<const uint8_t> data) override { inner->Send(data); }
  void LineMode(bool on) override { inner->LineMode(on); }
  void SendReadyNotify(bool on) override { inner->SendReadyNotify(on); }
  void LocalAddress(const std::string& a) override { inner->LocalAddress(a); }
  int32_t ListeningPort() const override { return inner->ListeningPort(); }
  std::string PeerAddress() const override { return inner->PeerAddress(); }
  void AcceptFilter(std::function<bool(const std::string&)> f) override { inner->AcceptFilter(std::move(f)); }

  void Accept(int16_t& id) override {
    if (sink) sink->Accept(id);
  }
  void Connect() override {
    closed = false;
    if (sink) sink->Connect();
  }
  void Close(int32_t code, const std::string& text) override {
    // Recorded before the link is told, so the state is already right for whatever the link does
    // in its own handler.
    closed = true;
    closeCode = code;
    closeText = text;
    if (sink) sink->Close(code, text);
  }
  void Receive(std::span<const uint8_t> data) override {
    if (sink) sink->Receive(data);
  }
  void SendReady() override {
    if (sink) sink->SendReady();
  }
};

ClientSession::ClientSession(const Endpoint& endpoint) {
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  CcdLinkParts parts;
  parts.pump = CreateDefaultEventPump();
  parts.driver = nullptr;
  // The socket needs the pump, so it is created before parts is moved into the link. The session
  // keeps its own reference to the watch to read the closed flag later.
  watch_ = std::make_shared<Watch>(CreateTcpSocket(parts.pump));
  parts.data = watch_;
  link_ = std::make_unique<CcdLink>(std::move(parts));
  link_->ResponseTimeout(endpoint.responseTimeout);
  // Connect without its own wait, then wait here: a refused connection ends the wait at once
  // instead of at the time limit.
  try {
    // The port travels as a signed 16-bit value: 50000 becomes -15536, with the same bits.
    link_->Connect(endpoint.host, static_cast<int16_t>(endpoint.port), 0);
  } catch (const LinkError& e) {
    throw ConnectError("cannot connect to " + where + ": " + FormatError(e));
  }
  const auto start = Steady::now();
  // Zero or a negative timeout means the default of 5 seconds, not an endless wait.
  const double limit = endpoint.connectTimeout > 0 ? endpoint.connectTimeout : 5;
  while (!link_->Connected()) {
    link_->Pump()->DoEvents();
    // Asked again right after the events ran, so a connection made in this pass wins over an
    // interrupt or a limit reached at the same moment.
    if (link_->Connected()) break;
    if (watch_->closed) {
      throw ConnectError("cannot connect to " + where + ": " +
                         (watch_->closeText.empty() ? "connection refused" : watch_->closeText));
    }
    if (gInterrupted) throw Interrupted();
    if (SecondsSince(start) >= limit) {
      throw ConnectError("cannot connect to " + where + ": " + FormatError(CodedError(ReturnCode::ConnectTimeout, 0)));
    }
  }
}

ClientSession::~ClientSession() {
  if (link_) link_->Disconnect();
}

// True from the Close notification until a later Connect notification. A Close call made by the
// link through the watch does not set it by itself.
bool ClientSession::ClosedByPeer() const { return watch_->closed; }

// These spellings serve both the frame's readMode and the option parser, so changing one changes
// what the user must type.
std::string ReadModeName(ReadMode mode) {
  switch (mode) {
    case ReadMode::Fvb: return "fvb";
    case ReadMode::MultiTrack: return "multi-track";
    case ReadMode::RandomTrack: return "random-track";
    case ReadMode::SingleTrack: return "single-track";
    case ReadMode::Image: return "image";
  }
  return "?";
}

// Compares exactly, including case. Random-track is not in the list and is therefore refused,
// although ReadModeName can spell it.
ReadMode ParseReadMode(const std::string& text) {
  for (ReadMode m : {ReadMode::Fvb, ReadMode::SingleTrack, ReadMode::MultiTrack, ReadMode::Image}) {
    if (text == ReadModeName(m)) return m;
  }
  throw UsageError("--read-mode: '" + text + "' is not one of fvb, single-track, multi-track, image");
}

namespace {
// An explicit height wins. Otherwise the tracks share half the detector, capped at 20 rows and
// never below 1: with 256 rows, 10 tracks get 256 / 20 = 12 rows each, and 5 tracks would get 25
// but are held to 20.
int32_t DefaultTrackHeight(const AcquireSettings& s, int32_t height) {
  if (s.trackHeight > 0) return s.trackHeight;
  const int32_t tracks = s.mode == ReadMode::MultiTrack ? std::max(1, s.tracks) : 1;
  return std::max(1, std::min(height / (2 * tracks), 20));
}
}  // namespace

// Gives columns and rows of the result, not of the detector. Integer division drops an incomplete
// bin at the edge: 1024 x 256 binned 3 x 3 gives 341 x 85.
std::pair<int32_t, int32_t> DataShape(const AcquireSettings& s, int32_t width, int32_t height) {
  // Tracks are read at the full width of the detector; binning applies to images.
  switch (s.mode) {
    case ReadMode::Fvb:
    case ReadMode::SingleTrack: return {width, 1};
    case ReadMode::MultiTrack: return {width, s.tracks};
    case ReadMode::RandomTrack: return {width, s.tracks};
    case ReadMode::Image: return {width / std::max(1, s.hbin), height / std::max(1, s.vbin)};
  }
  return {0, 0};
}

Frame Acquire(CcdLink& link, const AcquireSettings& s, bool progressBar) {
  int32_t width = 0, height = 0;
  link.GetDetector(width, height);
  const auto [columns, rows] = DataShape(s, width, height);
  if (columns < 1 || rows < 1) throw std::runtime_error("the binning leaves no pixels on a " + std::to_string(width) + " x " + std::to_string(height) + " detector");
  // Multiplied in 64 bits so that the check below sees the true product; the array bound and the
  // download size are both int32_t.
  const int64_t total = static_cast<int64_t>(columns) * rows;
  if (total > INT32_MAX) throw std::runtime_error("the image is too large");

  link.SetAcquisitionMode(s.accumulations > 1 ? 2 : 1);
  link.SetNumberAccumulations(s.accumulations);
  link.SetReadMode(static_cast<int32_t>(s.mode));
  // The area is a whole number of bins, so that any binning fits any detector. Tracks are read
  // unbinned (the option parser refuses --bin for them).
  const bool image = s.mode == ReadMode::Image;
  const int32_t hbin = image ? s.hbin : 1;
  const int32_t vbin = image ? s.vbin : 1;
  // Bounds start at 1 and include the end. On 1024 x 256 with 3 x 3 bins the area is 1 to 1023 by
  // 1 to 255; outside image mode it is the whole detector.
  link.SetImage(hbin, vbin, 1, columns * hbin, 1, (height / vbin) * vbin);
  if (s.mode == ReadMode::SingleTrack) {
    // Without a chosen center the track sits just past the middle: row 129 of 256.
    link.SetSingleTrack(s.trackCenter > 0 ? s.trackCenter : height / 2 + 1, DefaultTrackHeight(s, height));
  } else if (s.mode == ReadMode::MultiTrack) {
    int32_t number = s.tracks, trackHeight = DefaultTrackHeight(s, height), offset = s.trackOffset, bottom = 0, gap = 0;
    link.SetMultiTrack(number, trackHeight, offset, bottom, gap);
  }
  link.SetExposureTime(static_cast<float>(s.exposure));

  Frame frame;
  frame.width = columns;
  frame.height = rows;
  frame.spectral = s.mode != ReadMode::Image;
  frame.detectorWidth = width;
  frame.detectorHeight = height;
  frame.readMode = ReadModeName(s.mode);
  frame.hbin = hbin;
  // Outside image mode the frame records the full detector height here, unlike the 1 that went to
  // SetImage.
  frame.vbin = s.mode == ReadMode::Image ? s.vbin : height;
  frame.accumulations = s.accumulations;
  frame.exposure = s.exposure;
  // Taken directly before the start, so the time stamp marks the beginning of the exposure and not
  // the end of the readout.
  frame.dateObs = UtcTimestamp();
  link.StartAcquisition();

  // Wait for the camera to be idle again, for at most the exposures plus a generous readout time.
  const auto start = Steady::now();
  // Ten accumulations of 0.5 s give 0.5 * 10 * 2 + 60 = 70 s.
  const double limit = s.exposure * s.accumulations * 2 + 60;
  for (;;) {
    int32_t status = 0;
    link.GetStatus(status);
    if (status == ReturnCode::Idle) break;
    if (gInterrupted || SecondsSince(start) > limit) {
      int32_t abortStatus = 0;
      // A failing abort is swallowed so that the caller learns of the interrupt or the timeout,
      // not of the abort.
      try {
        link.AbortAcquisition(abortStatus);
      } catch (const LinkError&) {
      }
      if (gInterrupted) throw Interrupted();
      throw std::runtime_error("the camera did not finish the acquisition within " + std::to_string(static_cast<int>(limit)) + " s (status " + std::to_string(status) + ": " + CodeText(status) + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  float exposure = 0, accumulate = 0, kinetic = 0;
  try {
    link.GetAcquisitionTimings(exposure, accumulate, kinetic);
    // The value the camera reports replaces the requested one.
    frame.exposure = exposure;
  } catch (const LinkError&) {
    // The requested exposure stays in the header.
  }
  try {
    int32_t temperature = 0, tempStatus = 0;
    link.GetTemperature(temperature, tempStatus);
    frame.temperature = temperature;
  } catch (const LinkError&) {
    // With the cooler off the temperature is not reported: the header goes without it.
  }

  // Both bounds are inclusive: 1024 values need 0 to 1023.
  BoundedArray<int32_t> data(0, static_cast<int32_t>(total - 1));
  const bool bar = progressBar && total > 0;
  if (bar) {
    // Starting last at -1 makes the first call draw even at 0 %. The products are 64-bit because
    // done * 100 would overflow int32_t above 21474836 values.
    link.AcquiredDataProgress([last = -1](int32_t done, int32_t all) mutable {
      const int percent = all > 0 ? static_cast<int>(static_cast<int64_t>(done) * 100 / all) : 100;
      if (percent == last) return;  // redraw only when the figure changes
      last = percent;
      const int width = 40;
      const int filled = all > 0 ? static_cast<int>(static_cast<int64_t>(done) * width / all) : width;
      // The precision cuts the row of # signs and the empty string is padded to the rest: 512 of
      // 1024 values give 20 signs, 20 blanks and 50 %.
      std::fprintf(stderr, "\rdownloading [%.*s%*s] %3d%%", filled, "########################################",
                   width - filled, "", percent);
      std::fflush(stderr);
    });
  }
  try {
    link.GetAcquiredData(data, static_cast<int32_t>(total));
  } catch (...) {
    // The link outlives this call, so the callback is removed on failure too; otherwise the bar
    // would show up in a later download.
    link.AcquiredDataProgress(nullptr);
    if (bar) std::fputc('\n', stderr);
    throw;
  }
  link.AcquiredDataProgress(nullptr);
  if (bar) std::fputc('\n', stderr);
  frame.values = std::move(data.Values());
  return frame;
}

// Without wait, true only means that the commands went out. With wait, true means stabilized and
// false means that the time ran out; a timeout of zero or less sets no limit. A LinkError while
// polling is not caught and ends the wait.
bool Cool(CcdLink& link, int32_t target, bool wait, double timeoutSeconds, bool liveLine) {
  // The target goes first, so the cooler does not start towards an earlier one.
  link.SetTemperature(target);
  link.CoolerOn();
  if (!wait) return true;
  const auto start = Steady::now();
  std::string last;
  bool stable = false;
  for (;;) {
    int32_t temperature = 0, status = 0;
    link.GetTemperature(temperature, status);
    char line[160];
    std::snprintf(line, sizeof line, "temperature %4d C  target %d C  %s", temperature, target, CodeText(status).c_str());
    if (liveLine) {
      // Padding to 100 columns wipes the rest of a longer line drawn before. Without a live line,
      // only a changed line is printed, which keeps a log short.
      std::fprintf(stdout, "\r%-100s", line);
      std::fflush(stdout);
    } else if (line != last) {
      std::fprintf(stdout, "%s\n", line);
      std::fflush(stdout);
    }
    last = line;
    // Tested before interrupt and timeout, so a stable reading in the last pass still counts as
    // success.
    if (status == ReturnCode::TemperatureStabilized) {
      stable = true;
      break;
    }
    if (gInterrupted) {
      if (liveLine) std::fputc('\n', stdout);
      throw Interrupted();
    }
    if (timeoutSeconds > 0 && SecondsSince(start) > timeoutSeconds) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(liveLine ? 200 : 100));
  }
  if (liveLine) std::fputc('\n', stdout);
  return stable;
}

// Asks everything first and formats afterwards, so an error from the link leaves no half-written
// text. Only the temperature query may fail without ending the report.
std::string InfoText(CcdLink& link, bool json) {
  int32_t w = 0, h = 0;
  link.GetDetector(w, h);
  int32_t hw[6] = {}, sw[6] = {};
  link.GetHardwareVersion(hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
  link.GetSoftwareVersion(sw[0], sw[1], sw[2], sw[3], sw[4], sw[5]);
  std::vector<int32_t> hs, vs;
  int32_t n = 0;
  link.GetNumberHorizontalSpeeds(n);
  // At most 64 speeds are asked for, whatever count the camera gives; a count of zero leaves the
  // list empty.
  for (int32_t i = 0; i < n && i < 64; ++i) {
    int32_t speed = 0;
    link.GetHorizontalSpeed(i, speed);
    hs.push_back(speed);
  }
  link.GetNumberVerticalSpeeds(n);
  for (int32_t i = 0; i < n && i < 64; ++i) {
    int32_t speed = 0;
    link.GetVerticalSpeed(i, speed);
    vs.push_back(speed);
  }
  int32_t tmin = 0, tmax = 0;
  link.GetTemperatureRange(tmin, tmax);
  int32_t status = 0;
  link.GetStatus(status);
  // Stays empty when the query raises an error: JSON then shows null, the plain text leaves the
  // figure out, and both still show the code.
  std::optional<int32_t> temperature;
  int32_t tempCode = 0;
  try {
    int32_t t = 0;
    link.GetTemperature(t, tempCode);
    temperature = t;
  } catch (const LinkError& e) {
    // The cooler off (and a drift) come as raised codes, without the temperature.
    tempCode = e.Code();
  }

  std::ostringstream o;
  auto list = [&](const std::vector<int32_t>& v, const char* sep) {
    std::string s;
    // The separator precedes each element but the first, so an empty list gives an empty string.
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + std::to_string(v[i]);
    return s;
  };
  if (json) {
    o << "{\n"
      << "  \"detector\": {\"width\": " << w << ", \"height\": " << h << "},\n"
      << "  \"hardwareVersion\": {\"PCB\": " << hw[0] << ", \"Flex\": " << hw[1] << ", \"Dummy1\": " << hw[2]
      << ", \"Dummy2\": " << hw[3] << ", \"Dummy3\": " << hw[4] << ", \"Dummy4\": " << hw[5] << "},\n"
      << "  \"softwareVersion\": {\"Eprom\": " << sw[0] << ", \"CofFile\": " << sw[1] << ", \"VXDRev\": " << sw[2]
      << ", \"VXDVer\": " << sw[3] << ", \"DLLRev\": " << sw[4] << ", \"DLLVer\": " << sw[5] << "},\n"
      << "  \"horizontalSpeeds\": [" << list(hs, ", ") << "],\n"
      << "  \"verticalSpeeds\": [" << list(vs, ", ") << "],\n"
      << "  \"temperatureRange\": {\"min\": " << tmin << ", \"max\": " << tmax << "},\n"
      << "  \"status\": {\"code\": " << status << ", \"text\": " << JsonString(CodeText(status)) << "},\n"
      << "  \"temperature\": {\"value\": " << (temperature ? std::to_string(*temperature) : "null")
      << ", \"code\": " << tempCode << ", \"text\": " << JsonString(CodeText(tempCode)) << "}\n"
      << "}\n";
  } else {
    // The plain form leaves out the dummy values. Versions print as version.revision, the reverse
    // of their order in sw: sw[2] = 1 and sw[3] = 4 give "VxD 4.1".
    o << "detector            " << w << " x " << h << " pixels\n"
      << "hardware version    PCB " << hw[0] << ", flex " << hw[1] << "\n"
      << "software version    EPROM " << sw[0] << ", COF " << sw[1] << ", VxD " << sw[3] << "." << sw[2] << ", DLL "
      << sw[5] << "." << sw[4] << "\n"
      << "horizontal speeds   " << (hs.empty() ? "none" : list(hs, ", ")) << "\n"
      << "vertical speeds     " << (vs.empty() ? "none" : list(vs, ", ")) << "\n"
      << "temperature range   " << tmin << " to " << tmax << " C\n"
      << "status              " << CodeText(status) << " (" << status << ")\n"
      << "temperature         " << (temperature ? std::to_string(*temperature) + " C, " : std::string())
      << CodeText(tempCode) << " (" << tempCode << ")\n";
  }
  return o.str();
}

}  // namespace ccdlink::tools
