/*
 * Keeps one connection to the camera server on a worker thread and turns its state into events and
 * JSON for the pages. Controls come in on other threads, are checked, and are left under mutex_ as
 * waiting changes, a pending acquisition or a stop, which wake the worker. Run then goes round:
 * close a lost connection, reconnect, run the waiting changes, poll, acquire. Calls to the camera,
 * and the Publish functions, which take mutex_ themselves, must run without it held. During an
 * exposure the same waiting changes and polls run from the acquisition's sleep hook, so all camera
 * traffic stays on one thread.
 */
#include "WebCamera.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "ErrorText.h"
#include "Options.h"
#include "SimCamera.h"
#include "Temperature.h"
#include "WebRequests.h"
#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {
namespace {

using Steady = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::size_t kErrorsKept = 30;
// Limits acquisition events to about ten a second, save the first and last of a download.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Wall clock time, which a page can show as a date; waits and intervals here use the steady clock,
// which a change of the system time does not move.
int64_t UnixMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Null keeps "not known" apart from a true 0, which is a valid temperature.
Json Optional(const std::optional<int32_t>& v) { return v ? Json(*v) : Json(nullptr); }

// A connection that is gone or out of step, rather than a camera that said no: the server
// closed it, a reply did not come or was malformed, or the socket failed (such errors carry
// the system's positive error numbers).
bool MeansLinkLost(const LinkError& e, const ClientSession* session) {
  // Asked before the error's number, so that once the server has closed the connection even an
  // error that reads like a camera's answer counts as a loss.
  if (session == nullptr || session->ClosedByPeer()) return true;
  if (e.Number() >= 0) return true;
  const int32_t code = e.Code();
  return code == ReturnCode::ConnectTimeout || code == ReturnCode::NoResponse || code == ReturnCode::BadResponse ||
         code == ReturnCode::ConnectionOpen || code == ReturnCode::DataAccessError;
}

// True when the camera says that it is the simulated one, whose images are made up; a camera
// that cannot tell its hardware version is taken for a real one.
bool SaysSimulated(ClientSession& session) {
  std::array<int32_t, 6> v{};
  try {
    session.Link().GetHardwareVersion(v[0], v[1], v[2], v[3], v[4], v[5]);
  } catch (const LinkError& e) {
    // Only a refusal by the camera means "not simulated". A lost link goes on to Connect, which
    // then gives up the whole attempt.
    if (MeansLinkLost(e, &session)) throw;
    return false;
  }
  return IsSimulatedCamera(v);
}

// Ends an acquisition whose link was found lost by a call made while it waited.
struct LinkLostDuringWait {};

// A rough length of time, each unit cut and not rounded: 119 s stays "119 s", 120 s is "2 min",
// 7199 s is "119 min" and 9000 s is "2 h 30 min".
std::string Seconds(Steady::duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s < 120) return std::to_string(s) + " s";
  if (s < 7200) return std::to_string(s / 60) + " min";
  return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

}  // namespace

Json FrameJson(const Frame& f, uint64_t number) {
  // For an empty range minmax_element gives the end, which must not be read; null pointers stand
  // in for it and become JSON nulls below.
  const auto [mn, mx] = f.values.empty() ? std::pair<const int32_t*, const int32_t*>{nullptr, nullptr}
                                         : std::minmax_element(f.values.begin(), f.values.end());
  const FrameInfo& i = f.info;
  Json tracks = Json::array();
  // Two numbers become an array such as [10, 20]; the JSON library takes a braced pair for a key
  // and its value only when the first is a string.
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
  // Started in the body, when every member is initialized, since Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

// The worker uses the members until Run returns, so it must be joined before they go; destroying a
// std::thread that is still joinable would also end the program.
WebCamera::~WebCamera() { Shutdown(); }

void WebCamera::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that the worker cannot test its wake condition, miss this change and
    // then sleep through the notification.
    stopping_ = true;
    pending_.reset();
    // Twice: an exposure is aborted at the first, a download at the second.
    if (current_) {
      current_->Request();
      current_->Request();
    }
  }
  // Connect gives quit_ to each session, so this reaches a worker that is inside a connection
  // attempt and not waiting on work_.
  quit_.Request();
  work_.notify_all();
  // Joined with the mutex released, as the worker needs it to finish. A second call finds nothing
  // to join.
  if (thread_.joinable()) thread_.join();
}

// Takes effect with the next series: the worker calls the function only before a series' first
// acquisition.
void WebCamera::SeriesOutput(std::function<std::unique_ptr<SeriesSink>()> make) {
  std::lock_guard lock(mutex_);
  makeSeriesSink_ = std::move(make);
}

// ---- Controls ----

void WebCamera::Enqueue(Quick q) {
  // Removes at most one entry, as this function keeps one for each kind and peer. The limit
  // applies only when nothing was removed: with 64 waiting, a peer that replaces its own change
  // still gets in, while a new one is refused and the queue is left as it was.
  const auto erased = std::erase_if(quick_, [&](const Quick& w) { return w.kind == q.kind && w.peer == q.peer; });
  if (erased == 0 && quick_.size() >= kWaitingControls) {
    throw ControlRefused(503, "too many changes are waiting for the camera; try again in a moment");
  }
  // To the back: a peer that sends again and again lets the others' go first.
  quick_.push_back(std::move(q));
  work_.notify_all();
}

void WebCamera::SetPoint(int32_t target, const std::string& peer) {
  std::lock_guard lock(mutex_);
  // Checked before the range, whose limits are read from the camera when the link is made and are
  // 0 to 0 until then.
  if (!LinkUp()) throw ControlRefused(503, "the camera server is not connected");
  if (target < lowest_ || target > highest_) {
    throw UsageError("Set point: " + std::to_string(target) + " °C is outside the camera's range, " +
                     std::to_string(lowest_) + " to " + std::to_string(highest_) + " °C");
  }
  // The function runs later on the worker, without mutex_ held, so it locks for itself, and only
  // after the camera call. If that call throws, setPoint_ keeps its old value.
  Enqueue({QuickKind::SetPoint, peer, "set point", [this, target](CcdLink& link) {
             link.SetTemperature(target);
             std::lock_guard l(mutex_);
             setPoint_ = target;
           }});
}

// Stores no cooler state: the pages learn the effect from the temperature code of the next poll,
// which RunQuick makes due at once.
void WebCamera::Cooler(bool on, const std::string& peer) {
  std::lock_guard lock(mutex_);
  if (!LinkUp()) throw ControlRefused(503, "the camera server is not connected");
  Enqueue({QuickKind::Cooler, peer, on ? "cooler on" : "cooler off", [on](CcdLink& link) {
             if (on)
               link.CoolerOn();
             else
               link.CoolerOFF();
           }});
}

void WebCamera::Acquire(const AcquireSettings& settings, AcquireCount count) {
  std::lock_guard lock(mutex_);
  if (!LinkUp()) throw ControlRefused(503, "the camera server is not connected");
  // pending_ stays set for the whole of live mode or a series, so a new start is refused in the
  // gaps between acquisitions too. count_ still describes the running work and so picks the text.
  if (pending_ || current_) {
    throw ControlRefused(409, count_.kind == AcquireCount::Kind::Live     ? "live mode is on: stop it first"
                              : count_.kind == AcquireCount::Kind::Series ? "a series is under way: stop it first"
                                                                          : "an acquisition is under way");
  }
  pending_ = settings;
  count_ = count;
  // Zero is also how RunAcquisition recognizes the first acquisition of a series.
  seriesDone_ = 0;
  // A Stop left over from before would end live mode or a series after one acquisition, and would
  // keep the next Stop from aborting the exposure.
  stopAsked_ = false;
  work_.notify_all();
}

void WebCamera::Stop() {
  bool between = false;
  {
    std::lock_guard lock(mutex_);
    const bool was = pending_ || current_;
    // Between two acquisitions of live mode or a series no acquisition's end will tell the
    // pages that it stopped: they are told here.
    between = !current_ && pending_.has_value();
    // With an acquisition under way pending_ is left alone; RunAcquisition clears it at the end,
    // when it sees stopAsked_.
    if (!current_) pending_.reset();
    // Requested once only, however often Stop is called, because a second request would abort a
    // download as well.
    if (current_ && !stopAsked_) current_->Request();
    stopAsked_ = true;
    if (was) work_.notify_all();
  }
  // After the lock is released, since PublishAcquisition takes the same mutex, which is not
  // recursive.
  if (between) PublishAcquisition();
}

// ---- What the pages are shown ----

bool WebCamera::LinkUp() const { return link_ == "connected"; }

bool WebCamera::Acquiring() const { return current_ != nullptr || pending_.has_value(); }

// After a loss, the detector size and the range are still those of the last connection.
Json WebCamera::LinkJson() const {
  return {{"state", link_},
          {"text", linkText_},
          {"server", endpoint_.host + ":" + std::to_string(endpoint_.port)},
          {"detector", {{"width", width_}, {"height", height_}}},
          {"simulated", simulated_},
          {"temperatureRange", {{"min", lowest_}, {"max", highest_}}}};
}

Json WebCamera::StatusJson() const {
  // While acquisitions follow each other the camera is busy, also between two of them.
  const std::optional<int32_t> status = Acquiring() ? std::optional<int32_t>(ReturnCode::Acquiring) : status_;
  // The camera's word on its temperature; with the cooler off too it tells the temperature.
  const std::string temperatureText = temperatureCode_ ? CodeText(*temperatureCode_) : "";
  // The cooler's state is derived from the temperature code: unknown without one, off for
  // CoolerOff, on for any other.
  return {{"status", Optional(status)},
          {"statusText", status ? CodeText(*status) : ""},
          {"temperature", Optional(temperature_)},
          {"temperatureCode", Optional(temperatureCode_)},
          {"temperatureText", temperatureText},
          {"cooler", temperatureCode_ ? Json(*temperatureCode_ != ReturnCode::CoolerOff) : Json(nullptr)},
          {"setPoint", Optional(setPoint_)},
          {"time", UnixMilliseconds()}};
}

Json WebCamera::AcquisitionJson() const {
  const bool active = Acquiring();
  Json series = nullptr;
  // count_ keeps its last value after the work has ended, so it is reported only while
  // acquisitions are active.
  if (active && count_.kind == AcquireCount::Kind::Series) series = {{"count", count_.series}, {"done", seriesDone_}};
  return {{"phase", phase_},       {"live", active && count_.kind == AcquireCount::Kind::Live},
          {"series", series},      {"elapsed", elapsed_},
          {"expected", expected_}, {"done", done_},
          {"total", total_}};
}

Json WebCamera::Snapshot() const {
  // One lock for all parts, so that the link, status, history and result belong to the same
  // moment.
  std::lock_guard lock(mutex_);
  Json history = Json::array();
  for (const auto& [t, c] : history_) history.push_back({t, Optional(c)});
  Json errors = Json::array();
  for (const auto& e : errors_) errors.push_back(e);
  return {{"link", LinkJson()},
          {"camera", StatusJson()},
          {"history", history},
          {"acquisition", AcquisitionJson()},
          {"result", resultNumber_ ? resultJson_ : Json(nullptr)},
          {"errors", errors}};
}

// The number and the frame are copied under one lock and so belong together. The caller shares
// ownership and may go on reading the frame after a newer one has replaced it.
std::pair<uint64_t, std::shared_ptr<const Frame>> WebCamera::LastResult() const {
  std::lock_guard lock(mutex_);
  return {resultNumber_, result_};
}

void WebCamera::AddHistory(int64_t time, std::optional<int32_t> degrees) {
  // A stretch without readings is one gap, so that the line is broken there and not drawn
  // straight across.
  if (!degrees && (history_.empty() || !history_.back().second)) return;
  history_.emplace_back(time, degrees);
  // The default 30 minutes are 1,800,000 ms. Age is measured from the reading just added, so that
  // one always stays.
  const int64_t keep = std::chrono::duration_cast<std::chrono::milliseconds>(times_.history).count();
  while (!history_.empty() && history_.front().first < time - keep) history_.pop_front();
}

void WebCamera::PublishStatus() {
  std::string json;
  {
    std::lock_guard lock(mutex_);
    Json j = StatusJson();
    // The newest history entry goes along, so that a page can extend its curve without asking for
    // the whole history.
    if (!history_.empty()) j["point"] = {history_.back().first, Optional(history_.back().second)};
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

void WebCamera::PublishError(const std::string& what, const std::string& text, std::optional<int32_t> number,
                             const char* kind) {
  Json j = {{"what", what}, {"text", text}, {"number", Optional(number)}, {"time", UnixMilliseconds()}, {"kind", kind}};
  {
    std::lock_guard lock(mutex_);
    errors_.push_back(j);
    if (errors_.size() > kErrorsKept) errors_.pop_front();
  }
  hub_.Publish("failure", j.dump());
}

// ---- The worker ----

void WebCamera::WaitForWork(Steady::time_point until, bool acquiring) {
  // The condition is tested before sleeping, so work that came before this call makes it return at
  // once.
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
        // New controls are refused while the link is down, so what is here mostly came just before
        // the loss was noted. Left in place, it would also end each later wait at once, and
        // attempts to reconnect would follow without a pause.
        quick_.clear();
        pending_.reset();
        stopAsked_ = false;
        continue;
      }
    }
    // Before the acquisition, so that a set point or cooler change sent during live mode is not
    // held back by the next exposure.
    RunQuick();
    bool acquire = false;
    {
      std::lock_guard lock(mutex_);
      // A Stop up to this point has already cleared pending_, as no acquisition is under way, so
      // its flag can be reset with nothing lost.
      acquire = pending_.has_value();
      stopAsked_ = false;
    }
    // Between the acquisitions of live mode or a series the status is known: acquiring.
    if (Up() && Steady::now() >= nextTemperature_) Poll(!acquire);
    // The poll may just have lost the link. The loop then goes round with pending_ still set, and
    // the acquisition runs if the first reconnection succeeds.
    if (acquire && Up()) {
      RunAcquisition();
      continue;
    }
    if (Up()) WaitForWork(nextTemperature_, false);
  }
  // Shutdown can come between two acquisitions of a series, when its sink is still open.
  if (seriesSink_) {
    seriesSink_->End(seriesDone_, false);
    seriesSink_.reset();
  }
  session_.reset();
}

void WebCamera::Connect() {
  try {
    // Held locally until the camera has answered all the first questions; if one fails, this
    // session is closed on the way out and session_ stays empty, which Run takes as a failed
    // attempt.
    auto session = std::make_unique<ClientSession>(endpoint_, quit_);
    int32_t w = 0, h = 0, lo = 0, hi = 0;
    session->Link().GetDetector(w, h);
    session->Link().GetTemperatureRange(lo, hi);
    const bool simulated = SaysSimulated(*session);
    session_ = std::move(session);
    std::string json;
    bool hadSetPoint = false;
    {
      std::lock_guard lock(mutex_);
      link_ = "connected";
      linkText_.clear();
      width_ = w;
      height_ = h;
      simulated_ = simulated;
      lowest_ = lo;
      highest_ = hi;
      // The camera does not tell its set point, and a server that has started again has set
      // its own: what this program set before is no longer known to hold.
      hadSetPoint = setPoint_.has_value();
      setPoint_.reset();
      json = LinkJson().dump();
    }
    hub_.Publish("link", json);
    // Also true when the very first attempts failed; the time is counted from the first failure.
    if (outage_) {
      outage_ = false;
      PublishError("link",
                   "the camera server " + endpoint_.host + ":" + std::to_string(endpoint_.port) + " is back after " +
                       Seconds(Steady::now() - lostAt_) +
                       (hadSetPoint ? "; the set point is not known until it is set again" : ""),
                   std::nullopt, "link");
    }
    everConnected_ = true;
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
  // Failed attempts to reconnect come here too; only the first failure sets lostAt_, so the outage
  // is measured from its start.
  const bool first = !outage_;
  if (first) {
    outage_ = true;
    lostAt_ = Steady::now();
  }
  std::string json;
  {
    std::lock_guard lock(mutex_);
    // Compared before the fields are overwritten. A different reason is sent as a new link event,
    // though the failure message is given only once for each outage.
    const bool same = link_ == "lost" && linkText_ == text;
    link_ = "lost";
    linkText_ = text;
    // Old readings must not pass for present ones while nothing can be read.
    status_.reset();
    temperature_.reset();
    temperatureCode_.reset();
    AddHistory(UnixMilliseconds(), std::nullopt);
    if (!same) {
      // With the gap in the temperatures, for pages that follow the events.
      Json j = LinkJson();
      if (!history_.empty()) j["point"] = {history_.back().first, Optional(history_.back().second)};
      json = j.dump();
    }
  }
  // Told once; the next attempts are quiet until something changes.
  if (!json.empty()) hub_.Publish("link", json);
  if (first) {
    const std::string server = endpoint_.host + ":" + std::to_string(endpoint_.port);
    PublishError("link",
                 everConnected_ ? "the link to the camera server " + server + " is lost: " + text
                                : "cannot reach the camera server " + server + ": " + text,
                 std::nullopt, "link");
  }
}

// Has three outcomes: true when fn ran, false when the camera refused and the pages were told, and
// an exception when the link was lost. Call it without mutex_, which fn and the error paths lock.
bool WebCamera::Guarded(const std::string& what, const std::function<void(CcdLink&)>& fn) {
  if (!Up()) return false;
  try {
    fn(session_->Link());
    return true;
  } catch (const LinkError& e) {
    if (MeansLinkLost(e, session_.get())) {
      LinkLost(session_->ClosedByPeer() ? session_->ClosedText() : FormatError(e));
      // Thrown on after the loss is told, so that the caller stops sending to a dead connection.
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
      // Locked only after the camera has answered, so that pages asking for a snapshot do not wait
      // on the network.
      std::lock_guard lock(mutex_);
      if (status) status_ = status;
      temperature_ = reading.value;
      temperatureCode_ = reading.code;
      AddHistory(UnixMilliseconds(), reading.value);
    });
  } catch (const LinkError&) {
    return;  // the link is lost and told
  }
  // Counted from the end of this poll, so a slow camera does not pile up overdue ones. A poll the
  // camera refused is spaced out in the same way.
  nextTemperature_ = Steady::now() + times_.poll;
  PublishStatus();
}

void WebCamera::RunQuick() {
  for (;;) {
    Quick q;
    {
      std::lock_guard lock(mutex_);
      if (quick_.empty() || stopping_) return;
      // Taken out before it runs, with the lock then released: the same peer can queue a newer
      // change meanwhile, which runs afterwards.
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

// Takes one acquisition; Run calls it again while pending_ stays set. The steps are: claim the
// work under the lock, open the sink for a new series, acquire with hooks, store and publish the
// frame, pass it to the sink, then decide whether another follows.
void WebCamera::RunAcquisition() {
  AcquireSettings settings;
  Cancellation cancel;
  AcquireCount count;
  bool firstOfSeries = false;
  std::function<std::unique_ptr<SeriesSink>()> makeSink;
  {
    std::lock_guard lock(mutex_);
    // Stopped since the worker chose to acquire.
    if (!pending_) return;
    // Copied for use without the lock; pending_ itself stays set, which keeps other starts out.
    settings = *pending_;
    count = count_;
    firstOfSeries = count.kind == AcquireCount::Kind::Series && seriesDone_ == 0;
    makeSink = makeSeriesSink_;
    // Points to a local variable: Stop and Shutdown use it only under mutex_, and it is cleared
    // under mutex_ before this function returns.
    current_ = &cancel;
    phase_ = "exposing";
    elapsed_ = expected_ = 0;
    done_ = total_ = 0;
  }
  if (firstOfSeries) {
    if (seriesSink_) seriesSink_->End(0, false);
    seriesSink_ = makeSink ? makeSink() : nullptr;
    if (seriesSink_) seriesSink_->Begin(settings, count.series);
  }
  PublishAcquisition();

  AcquireHooks hooks;
  hooks.cancel = &cancel;
  // While the camera exposes, the pages' set point and cooler changes still run and the
  // temperature is still read, between the looks at the camera's status.
  hooks.sleep = [&](double seconds) {
    // Waits as acquiring, because pending_ is still set and would otherwise end every wait at
    // once, turning the exposure into a busy loop.
    WaitForWork(Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds)),
                true);
    RunQuick();
    if (Up() && Steady::now() >= nextTemperature_) Poll(false);
    // RunQuick and Poll swallow the exception of a lost link, so the loss has to be raised again
    // here to get out of the acquisition.
    if (!Up()) throw LinkLostDuringWait();
  };
  auto progress = [&](bool last) {
    const auto now = Steady::now();
    {
      std::lock_guard lock(mutex_);
      // After an event at 0 ms, steps at 40 and 80 ms are not sent and one at 120 ms is. The last
      // step always goes out, so that the pages see the download complete.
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
      // Makes the last event look long past, so that the change from exposing to downloading is
      // told without delay.
      if (first) lastProgress_ = {};
    }
    progress(done == total);
  };

  bool ok = false;
  std::shared_ptr<const Frame> shared;
  int32_t index = 0;
  try {
    // Qualified, because the member function Acquire hides the free one here.
    Frame frame = tools::Acquire(session_->Link(), settings, hooks);
    shared = std::make_shared<const Frame>(std::move(frame));
    std::string json;
    {
      std::lock_guard lock(mutex_);
      ++resultNumber_;
      result_ = shared;
      resultJson_ = FrameJson(*shared, resultNumber_);
      if (count.kind == AcquireCount::Kind::Series) {
        // Incremented first, so indexes run from 1.
        index = ++seriesDone_;
        resultJson_["series"] = {{"index", index}, {"count", count.series}};
      }
      if (settings.setPoint) setPoint_ = settings.setPoint;
      if (shared->info.temperature) temperature_ = shared->info.temperature;
      json = resultJson_.dump();
    }
    hub_.Publish("result", json);
    ok = true;
  } catch (const Interrupted&) {
  } catch (const LinkLostDuringWait&) {
    // Told when it was noticed.
  } catch (const LinkError& e) {
    // session_ is still valid even after a loss: LinkLost only marks it, and Run closes it later.
    if (MeansLinkLost(e, session_.get())) {
      LinkLost(session_->ClosedByPeer() ? session_->ClosedText() : FormatError(e));
    } else {
      PublishError("acquire", FormatError(e), e.Number());
    }
  } catch (const UsageError& e) {
    // A setting the camera cannot take, refused before anything is set: in the page's words.
    PublishError("acquire", PageWords(e.what()), std::nullopt);
  } catch (const std::exception& e) {
    PublishError("acquire", e.what(), std::nullopt);
  }
  if (ok && seriesSink_) {
    try {
      seriesSink_->Add(*shared, index);
    } catch (const std::exception& e) {
      PublishError("series", e.what(), std::nullopt);
      // A sink that fails ends the series through the test below, though its frame has already
      // been shown.
      ok = false;
    }
  }
  bool more = false;
  int32_t taken = 0;
  {
    std::lock_guard lock(mutex_);
    // Cleared in the same locked step that reads stopAsked_: a Stop before it is seen here, and
    // one after it finds no acquisition and clears pending_ itself.
    current_ = nullptr;
    // In a series of 3, the third frame makes seriesDone_ 3, so 3 < 3 fails and the work ends.
    // Live mode goes on until a stop or a failure.
    more = ok && !stopAsked_ && !stopping_ &&
           (count.kind == AcquireCount::Kind::Live ||
            (count.kind == AcquireCount::Kind::Series && seriesDone_ < count.series));
    if (!more) pending_.reset();
    taken = seriesDone_;
    phase_ = "idle";
    elapsed_ = expected_ = 0;
    done_ = total_ = 0;
    // The status read before the acquisition no longer holds; it is unknown until the next poll
    // that asks for it.
    status_.reset();
  }
  if (!more && seriesSink_) {
    seriesSink_->End(taken, ok && taken == count.series);
    seriesSink_.reset();
  }
  PublishAcquisition();
  if (Up()) nextTemperature_ = std::min(nextTemperature_, Steady::now() + times_.poll);
}

}  // namespace ccdlink::tools
