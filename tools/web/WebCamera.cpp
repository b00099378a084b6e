#include "WebCamera.h"

#include <algorithm>
#include <cmath>

#include "ErrorText.h"
#include "Options.h"
#include "Temperature.h"
#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {
namespace {

using Steady = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::size_t kErrorsKept = 20;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

int64_t UnixMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json Optional(const std::optional<int32_t>& v) { return v ? Json(*v) : Json(nullptr); }

// A connection that is gone or out of step, rather than a camera that said no: the server
// closed it, a reply did not come or was malformed, or the socket failed (such errors carry
// the system's positive error numbers).
bool MeansLinkLost(const LinkError& e, const ClientSession* session) {
  if (session == nullptr || session->ClosedByPeer()) return true;
  if (e.Number() >= 0) return true;
  const int32_t code = e.Code();
  return code == ReturnCode::ConnectTimeout || code == ReturnCode::NoResponse || code == ReturnCode::BadResponse ||
         code == ReturnCode::ConnectionOpen || code == ReturnCode::DataAccessError;
}

// Ends an acquisition whose link was found lost by a call made while it waited.
struct LinkLostDuringWait {};

}  // namespace

Json FrameJson(const Frame& f, uint64_t number) {
  const auto [mn, mx] = f.values.empty() ? std::pair<const int32_t*, const int32_t*>{nullptr, nullptr}
                                         : std::minmax_element(f.values.begin(), f.values.end());
  const FrameInfo& i = f.info;
  Json tracks = Json::array();
  for (const PixelRange& r : i.tracks) tracks.push_back({r.first, r.last});
  return {{"number", number},
          {"width", f.width},
          {"height", f.height},
          {"spectral", f.spectral},
          {"readMode", i.readMode},
          {"exposure", i.exposure},
          {"accumulations", i.accumulations},
          {"dateObs", i.dateObs},
          {"dateEnd", i.dateEnd},
          {"temperature", Optional(i.temperature)},
          {"hbin", i.hbin},
          {"vbin", i.vbin},
          {"trackCenter", i.trackCenter},
          {"trackHeight", i.trackHeight},
          {"trackCount", i.trackCount},
          {"tracks", tracks},
          {"min", mn ? Json(*mn) : Json(nullptr)},
          {"max", mx ? Json(*mx) : Json(nullptr)}};
}

WebCamera::WebCamera(Endpoint endpoint, EventHub& hub, WebCameraTimes times)
    : endpoint_(std::move(endpoint)), hub_(hub), times_(times) {
  thread_ = std::thread([this] { Run(); });
}

WebCamera::~WebCamera() { Shutdown(); }

void WebCamera::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    live_ = false;
    pending_.reset();
    // Twice: an exposure is aborted at the first, a download at the second.
    if (current_) {
      current_->Request();
      current_->Request();
    }
  }
  quit_.Request();
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// ---- Controls ----

void WebCamera::SetPoint(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!LinkUp()) throw ControlRefused(503, "the camera server is not connected");
  // The camera's own range, as `ccdlink cool` checks it.
  const auto target = static_cast<int32_t>(ParseInteger(text, lowest_, highest_, "set point"));
  quick_.push_back({"set point", [this, target](CcdLink& link) {
                      link.SetTemperature(target);
                      std::lock_guard l(mutex_);
                      setPoint_ = target;
                    }});
  work_.notify_all();
}

void WebCamera::Cooler(bool on) {
  std::lock_guard lock(mutex_);
  if (!LinkUp()) throw ControlRefused(503, "the camera server is not connected");
  quick_.push_back({on ? "cooler on" : "cooler off", [on](CcdLink& link) {
                      if (on)
                        link.CoolerOn();
                      else
                        link.CoolerOFF();
                    }});
  work_.notify_all();
}

void WebCamera::Acquire(const AcquireSettings& settings, bool live) {
  std::lock_guard lock(mutex_);
  if (!LinkUp()) throw ControlRefused(503, "the camera server is not connected");
  if (pending_ || current_)
    throw ControlRefused(409, live_ ? "live mode is on: stop it first" : "an acquisition is under way");
  pending_ = settings;
  live_ = live;
  stopAsked_ = false;
  work_.notify_all();
}

void WebCamera::Stop() {
  std::lock_guard lock(mutex_);
  const bool was = live_ || pending_ || current_;
  live_ = false;
  if (!current_) pending_.reset();
  if (current_ && !stopAsked_) current_->Request();
  stopAsked_ = true;
  if (was) work_.notify_all();
}

// ---- What the pages are shown ----

bool WebCamera::LinkUp() const { return link_ == "connected"; }

Json WebCamera::LinkJson() const {
  return {{"state", link_},
          {"text", linkText_},
          {"server", endpoint_.host + ":" + std::to_string(endpoint_.port)},
          {"detector", {{"width", width_}, {"height", height_}}},
          {"temperatureRange", {{"min", lowest_}, {"max", highest_}}}};
}

Json WebCamera::StatusJson() const {
  Json j = {{"status", Optional(status_)},
            {"statusText", status_ ? CodeText(*status_) : ""},
            {"temperature", Optional(temperature_)},
            {"temperatureCode", Optional(temperatureCode_)},
            {"temperatureText", temperatureCode_ ? CodeText(*temperatureCode_) : ""},
            {"cooler", temperatureCode_ ? Json(*temperatureCode_ != ReturnCode::CoolerOff) : Json(nullptr)},
            {"setPoint", Optional(setPoint_)},
            {"time", UnixMilliseconds()}};
  return j;
}

Json WebCamera::AcquisitionJson() const {
  return {{"phase", phase_},       {"live", live_}, {"elapsed", elapsed_},
          {"expected", expected_}, {"done", done_}, {"total", total_}};
}

Json WebCamera::Snapshot() const {
  std::lock_guard lock(mutex_);
  Json history = Json::array();
  for (const auto& [t, c] : history_) history.push_back({t, c});
  Json errors = Json::array();
  for (const auto& e : errors_) errors.push_back(e);
  return {{"link", LinkJson()},
          {"camera", StatusJson()},
          {"history", history},
          {"acquisition", AcquisitionJson()},
          {"result", resultNumber_ ? resultJson_ : Json(nullptr)},
          {"errors", errors}};
}

std::pair<uint64_t, std::shared_ptr<const Frame>> WebCamera::LastResult() const {
  std::lock_guard lock(mutex_);
  return {resultNumber_, result_};
}

void WebCamera::PublishStatus() {
  std::string json;
  {
    std::lock_guard lock(mutex_);
    Json j = StatusJson();
    if (temperature_ && !history_.empty()) j["point"] = {history_.back().first, history_.back().second};
    json = j.dump();
  }
  hub_.Publish("camera", json);
}

void WebCamera::PublishAcquisition() {
  std::string json;
  {
    std::lock_guard lock(mutex_);
    json = AcquisitionJson().dump();
  }
  hub_.Publish("acquisition", json);
}

void WebCamera::PublishError(const std::string& what, const std::string& text, std::optional<int32_t> number) {
  Json j = {{"what", what}, {"text", text}, {"number", Optional(number)}, {"time", UnixMilliseconds()}};
  {
    std::lock_guard lock(mutex_);
    errors_.push_back(j);
    if (errors_.size() > kErrorsKept) errors_.pop_front();
  }
  hub_.Publish("failure", j.dump());
}

// ---- The worker ----

void WebCamera::WaitForWork(Steady::time_point until, bool acquiring) {
  std::unique_lock lock(mutex_);
  work_.wait_until(lock, until,
                   [&] { return stopping_ || !quick_.empty() || stopAsked_ || (!acquiring && pending_.has_value()); });
}

void WebCamera::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (dropped_) {
      session_.reset();
      dropped_ = false;
    }
    if (!session_) {
      Connect();
      if (!session_) {
        WaitForWork(Steady::now() + times_.reconnect, false);
        // Work asked for while the link was down is not kept for later.
        std::lock_guard lock(mutex_);
        quick_.clear();
        pending_.reset();
        live_ = false;
        stopAsked_ = false;
        continue;
      }
    }
    RunQuick();
    if (Up() && Steady::now() >= nextTemperature_) Poll(true);
    bool acquire = false;
    {
      std::lock_guard lock(mutex_);
      acquire = pending_.has_value();
      stopAsked_ = false;
    }
    if (acquire && Up()) {
      RunAcquisition();
      continue;
    }
    if (Up()) WaitForWork(nextTemperature_, false);
  }
  session_.reset();
}

void WebCamera::Connect() {
  try {
    auto session = std::make_unique<ClientSession>(endpoint_, quit_);
    int32_t w = 0, h = 0, lo = 0, hi = 0;
    session->Link().GetDetector(w, h);
    session->Link().GetTemperatureRange(lo, hi);
    session_ = std::move(session);
    std::string json;
    {
      std::lock_guard lock(mutex_);
      link_ = "connected";
      linkText_.clear();
      width_ = w;
      height_ = h;
      lowest_ = lo;
      highest_ = hi;
      json = LinkJson().dump();
    }
    hub_.Publish("link", json);
    nextTemperature_ = Steady::now();
  } catch (const Interrupted&) {
  } catch (const ConnectError& e) {
    LinkLost(e.what());
  } catch (const LinkError& e) {
    LinkLost(FormatError(e));
  }
}

void WebCamera::LinkLost(const std::string& text) {
  // The connection is closed by the worker's loop, once no call on it is on the stack.
  dropped_ = session_ != nullptr;
  std::string json;
  {
    std::lock_guard lock(mutex_);
    const bool same = link_ == "lost" && linkText_ == text;
    link_ = "lost";
    linkText_ = text;
    status_.reset();
    temperature_.reset();
    temperatureCode_.reset();
    if (same) return;  // told already; the next attempts are quiet until something changes
    json = LinkJson().dump();
  }
  hub_.Publish("link", json);
}

bool WebCamera::Guarded(const std::string& what, const std::function<void(CcdLink&)>& fn) {
  if (!Up()) return false;
  try {
    fn(session_->Link());
    return true;
  } catch (const LinkError& e) {
    if (MeansLinkLost(e, session_.get())) {
      LinkLost(session_->ClosedByPeer() ? session_->ClosedText() : FormatError(e));
      throw;
    }
    PublishError(what, FormatError(e), e.Number());
    return false;
  }
}

void WebCamera::Poll(bool withStatus) {
  try {
    Guarded("status", [&](CcdLink& link) {
      std::optional<int32_t> status;
      if (withStatus) {
        int32_t s = 0;
        link.GetStatus(s);
        status = s;
      }
      const TemperatureReading reading = ReadTemperature(link);
      std::lock_guard lock(mutex_);
      if (status) status_ = status;
      temperature_ = reading.value;
      temperatureCode_ = reading.code;
      if (reading.value) {
        const int64_t now = UnixMilliseconds();
        history_.emplace_back(now, *reading.value);
        const int64_t keep = std::chrono::duration_cast<std::chrono::milliseconds>(times_.history).count();
        while (!history_.empty() && history_.front().first < now - keep) history_.pop_front();
      }
    });
  } catch (const LinkError&) {
    return;  // the link is lost and told
  }
  nextTemperature_ = Steady::now() + times_.poll;
  PublishStatus();
}

void WebCamera::RunQuick() {
  for (;;) {
    Quick q;
    {
      std::lock_guard lock(mutex_);
      if (quick_.empty() || stopping_) return;
      q = std::move(quick_.front());
      quick_.pop_front();
    }
    try {
      if (Guarded(q.what, q.run)) nextTemperature_ = Steady::now();  // show what it changed soon
    } catch (const LinkError&) {
      std::lock_guard lock(mutex_);
      quick_.clear();
      return;
    }
  }
}

void WebCamera::RunAcquisition() {
  AcquireSettings settings;
  Cancellation cancel;
  {
    std::lock_guard lock(mutex_);
    settings = *pending_;
    current_ = &cancel;
    phase_ = "exposing";
    elapsed_ = expected_ = 0;
    done_ = total_ = 0;
    status_ = ReturnCode::Acquiring;
  }
  PublishAcquisition();

  AcquireHooks hooks;
  hooks.cancel = &cancel;
  // While the camera exposes, the pages' set point and cooler changes still run and the
  // temperature is still read, between the looks at the camera's status.
  hooks.sleep = [&](double seconds) {
    WaitForWork(Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds)),
                true);
    RunQuick();
    if (Up() && Steady::now() >= nextTemperature_) Poll(false);
    if (!Up()) throw LinkLostDuringWait();
  };
  auto progress = [&](bool last) {
    const auto now = Steady::now();
    {
      std::lock_guard lock(mutex_);
      if (!last && now - lastProgress_ < kProgressEvery) return;
      lastProgress_ = now;
    }
    PublishAcquisition();
  };
  hooks.exposing = [&](double elapsed, double expected) {
    {
      std::lock_guard lock(mutex_);
      elapsed_ = elapsed;
      expected_ = expected;
    }
    progress(false);
  };
  hooks.downloading = [&](int32_t done, int32_t total) {
    {
      std::lock_guard lock(mutex_);
      const bool first = phase_ != "downloading";
      phase_ = "downloading";
      done_ = done;
      total_ = total;
      if (first) lastProgress_ = {};
    }
    progress(done == total);
  };

  bool ok = false;
  try {
    Frame frame = tools::Acquire(session_->Link(), settings, hooks);
    auto shared = std::make_shared<const Frame>(std::move(frame));
    std::string json;
    {
      std::lock_guard lock(mutex_);
      ++resultNumber_;
      result_ = shared;
      resultJson_ = FrameJson(*shared, resultNumber_);
      if (settings.setPoint) setPoint_ = settings.setPoint;
      temperature_ = shared->info.temperature ? shared->info.temperature : temperature_;
      json = resultJson_.dump();
    }
    hub_.Publish("result", json);
    ok = true;
  } catch (const Interrupted&) {
  } catch (const LinkLostDuringWait&) {
    // Told when it was noticed.
  } catch (const LinkError& e) {
    if (MeansLinkLost(e, session_.get())) {
      LinkLost(session_->ClosedByPeer() ? session_->ClosedText() : FormatError(e));
    } else {
      PublishError("acquire", FormatError(e), e.Number());
    }
  } catch (const std::exception& e) {
    PublishError("acquire", e.what(), std::nullopt);
  }
  {
    std::lock_guard lock(mutex_);
    current_ = nullptr;
    if (!ok || !live_ || stopAsked_ || stopping_) {
      live_ = false;
      pending_.reset();
    }
    phase_ = "idle";
    elapsed_ = expected_ = 0;
    done_ = total_ = 0;
    status_.reset();
  }
  PublishAcquisition();
  if (Up()) nextTemperature_ = std::min(nextTemperature_, Steady::now() + times_.poll);
}

}  // namespace ccdlink::tools
