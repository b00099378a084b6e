// The web program's HTTP side against a served simulated camera over loopback: what it
// answers, what it refuses and how it holds up against peers that send too much, too slowly or
// too often. Short limits stand in for the program's own, so that nothing waits long.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "Timestamp.h"
#include "WebCamera.h"
#include "WebDownloads.h"
#include "WebEvents.h"
#include "WebServer.h"
#include "ccdlink/ReturnCodes.h"
#include "ccdlink/SimulatedCamera.h"
#include "support/ServerRig.h"
#include "support/WebClient.h"
#if CCDLINK_TOOLS_FITS_PNG
#include "support/FitsContent.h"
#endif

namespace ccdlink::tools {
namespace {

using Json = nlohmann::json;
using test::RawConnection;
using test::WebClient;
using test::WebReply;

constexpr const char* kToken = "abc123abc123abc123";

// The simulated camera, with its set point calls counted and, when asked, held until let go.
class HeldCamera : public ObservedDriver {
 public:
  explicit HeldCamera(std::shared_ptr<CameraDriver> inner)
      : ObservedDriver(std::move(inner),
                       [](const char*, std::initializer_list<DriverArgument>, int32_t, const LinkError*) {}) {}
  int32_t SetTemperature(int32_t t) override {
    std::unique_lock lock(mutex_);
    setPoints_.push_back(t);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    lock.unlock();
    return ObservedDriver::SetTemperature(t);
  }
  void Hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
    changed_.notify_all();
  }
  bool WaitCalls(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return setPoints_.size() >= n; });
  }
  std::vector<int32_t> SetPoints() {
    std::lock_guard lock(mutex_);
    return setPoints_;
  }
  /// From now on each image read gets values of its own, known in advance: Stamp(k, i) for
  /// value i of the k-th image read (from 1).
  void StampImages() { stamp_ = true; }
  static int32_t Stamp(int32_t k, std::size_t i) { return k * 100000 + static_cast<int32_t>(i); }
  int32_t GetAcquiredData(int32_t* array, int32_t size) override {
    const int32_t code = ObservedDriver::GetAcquiredData(array, size);
    if (stamp_ && code == ReturnCode::Success) {
      const int32_t k = ++stamped_;
      for (int32_t i = 0; i < size; ++i) array[i] = Stamp(k, static_cast<std::size_t>(i));
    }
    return code;
  }
  /// Tells the hardware version as a camera's driver does, without the simulated camera's mark.
  void AsCamera() { asCamera_ = true; }
  int32_t GetHardwareVersion(int32_t* pcb, int32_t* flex, int32_t* dummy1, int32_t* dummy2, int32_t* dummy3,
                             int32_t* dummy4) override {
    const int32_t code = ObservedDriver::GetHardwareVersion(pcb, flex, dummy1, dummy2, dummy3, dummy4);
    if (asCamera_) *dummy4 = 0;
    return code;
  }

 private:
  std::atomic<bool> asCamera_{false};
  std::atomic<bool> stamp_{false};
  std::atomic<int32_t> stamped_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> setPoints_;
  bool hold_ = false;
};

std::shared_ptr<sim::SimulatedCamera> SmallCamera() {
  sim::SimulatedCamera::Options options;
  options.width = 64;
  options.height = 16;
  options.coolingRate = 1000;
  options.stabilisationTime = 0;
  return std::make_shared<sim::SimulatedCamera>(options);
}

// The web program against a served simulated camera.
class WebRig : public testing::Test {
 protected:
  void Start(AccessRules rules = {}, WebLimits limits = {}, uint64_t seriesWholeBytes = 0) {
    sim = SmallCamera();
    held = std::make_shared<HeldCamera>(sim);
    if (asCamera) held->AsCamera();
    rig = std::make_unique<test::ServerRig>(held);
    ASSERT_NE(rig->Port(), 0);
    Endpoint e;
    e.port = static_cast<uint16_t>(rig->Port());
    WebCameraTimes times;
    times.poll = std::chrono::milliseconds(50);
    camera = std::make_unique<WebCamera>(e, hub, times);
    WebServerOptions options;
    options.rules = rules;
    options.limits = limits;
    options.seriesWholeBytes = seriesWholeBytes;
    server = std::make_unique<WebServer>(*camera, hub, options);
    ListenAddress where;
    where.port = 0;
    port = server->Bind(where);
    serving = std::thread([this] { server->Serve(); });
    client = std::make_unique<WebClient>("127.0.0.1", port);
  }
  void TearDown() override {
    hub.Close();
    if (server) server->Stop();
    if (serving.joinable()) serving.join();
    if (camera) camera->Shutdown();
    if (held) held->Hold(false);
    if (rig) rig->Stop();
  }
  Json State() {
    const WebReply r = client->Get("/api/state");
    return r.ok && r.status == 200 ? Json::parse(r.body) : Json();
  }
  // Waits (up to 10 s) until the state satisfies the condition.
  bool WaitState(const std::function<bool(const Json&)>& done) {
    for (int i = 0; i < 500; ++i) {
      const Json s = State();
      if (!s.is_null() && done(s)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool Connected() {
    return WaitState([](const Json& s) { return s["link"]["state"] == "connected"; });
  }
  WebReply Post(const std::string& path, const std::string& body, const test::WebHeaders& headers = {}) {
    return client->Post(path, body, headers);
  }
  std::string Request(const std::string& line, const std::string& extra = "") {
    return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
  }

  bool asCamera = false;  ///< the served camera tells the hardware version of a camera's driver
  EventHub hub;
  std::shared_ptr<sim::SimulatedCamera> sim;
  std::shared_ptr<HeldCamera> held;
  std::unique_ptr<test::ServerRig> rig;
  std::unique_ptr<WebCamera> camera;
  std::unique_ptr<WebServer> server;
  std::thread serving;
  int port = 0;
  std::unique_ptr<WebClient> client;
};

TEST_F(WebRig, AnAcquisitionIsDownloadedThroughTheWritersOfAcquireFromOneCopy) {
  Start();
  ASSERT_TRUE(Connected());
  EXPECT_EQ(State()["link"]["simulated"], true);  // the page says that the images are made up
  EXPECT_EQ(client->Get("/api/download/csv").status, 404);  // nothing yet
  auto r = Post("/api/acquire", R"({"exposure": 0.01, "read-mode": "image", "bin": "2x2"})");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(WaitState([](const Json& s) { return !s["result"].is_null() && s["acquisition"]["phase"] == "idle"; }));
  const Json state = State();
  EXPECT_EQ(state["result"]["width"], 32);
  EXPECT_EQ(state["result"]["height"], 8);
  EXPECT_EQ(state["downloads"], Json(DownloadFormats()));

  auto frame = client->Get("/api/frame");
  ASSERT_EQ(frame.status, 200);
  EXPECT_EQ(frame.body.size(), 32u * 8 * 4);
  EXPECT_EQ(frame.Header("x-frame-number"), "1");
  EXPECT_EQ(frame.Header("x-frame-width"), "32");

  // Several at once are given the same file, made once.
  std::vector<WebReply> csvs(4);
  std::vector<std::thread> downloads;
  for (auto& c : csvs) {
    downloads.emplace_back([this, &c] { c = WebClient("127.0.0.1", port).Get("/api/download/csv"); });
  }
  for (auto& t : downloads) t.join();
  for (const auto& c : csvs) {
    ASSERT_EQ(c.status, 200);
    EXPECT_EQ(c.body, csvs[0].body);
  }
  EXPECT_EQ(std::count(csvs[0].body.begin(), csvs[0].body.end(), '\n'), 8);
  EXPECT_EQ(csvs[0].Header("content-disposition"), "attachment; filename=\"ccdlink-1.csv\"");
  EXPECT_EQ(csvs[0].Header("content-length"), std::to_string(csvs[0].body.size()));

#if CCDLINK_TOOLS_FITS_PNG
  auto fits = client->Get("/api/download/fits");
  ASSERT_EQ(fits.status, 200);
  EXPECT_EQ(fits.Header("content-type"), "application/fits");
  // CFITSIO reads it back from memory: the shape and the values the page was given.
  const auto read = test::ReadFitsBytes(fits.body);
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.axes, (std::vector<long>{32, 8}));
  ASSERT_EQ(read.values.size() * 4, frame.body.size());
  EXPECT_EQ(std::memcmp(read.values.data(), frame.body.data(), frame.body.size()), 0);
  auto png = client->Get("/api/download/png");
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.body.substr(1, 3), "PNG");
  EXPECT_EQ(png.Header("content-type"), "image/png");
#else
  // A build without the FITS and PNG writers says so, and the page offers CSV only.
  auto fits = client->Get("/api/download/fits");
  EXPECT_EQ(fits.status, 404);
  EXPECT_EQ(Json::parse(fits.body)["error"], "this build of ccdlink writes CSV files only");
#endif
  EXPECT_EQ(client->Get("/api/download/txt").status, 404);
}

TEST_F(WebRig, ACameraThatIsNotTheSimulatedOneIsNotCalledSimulated) {
  asCamera = true;
  Start();
  ASSERT_TRUE(Connected());
  EXPECT_EQ(State()["link"]["simulated"], false);
}

TEST_F(WebRig, ControlsAreRefusedInThePagesWordsAndNothingReachesTheCamera) {
  Start();
  ASSERT_TRUE(Connected());
  struct Case {
    std::string path, body;
    test::WebHeaders headers;
    int status;
    std::string error;
  } cases[] = {
      {"/api/setpoint",
       R"({"value": "-101"})",
       {},
       400,
       "Set point: -101 °C is outside the camera's range, -100 to 20 °C"},
      {"/api/setpoint",
       R"({"value": "0x10"})",
       {},
       400,
       "Set point: '0x10' is not a whole number of degrees C, e.g. -60"},
      {"/api/setpoint", R"({"val": 1})", {}, 400, "Set point: give a whole number of degrees C, e.g. -60"},
      {"/api/cooler", R"({"on": "yes"})", {}, 400, "on: true or false is expected"},
      {"/api/acquire", R"({"exposure": "1e9"})", {}, 400, "Exposure: 1e9 is out of range 0 to 1000000"},
      {"/api/acquire", R"({"bin": "abc"})", {}, 400, "Binning: 'abc' is not of the form HxV, e.g. 2x2"},
      {"/api/acquire", R"({"series": 0})", {}, 400, "Series: give the number of acquisitions, 1 to 10000"},
      {"/api/acquire", "{", {}, 400, "the request is not JSON"},
      {"/api/nothing", "{}", {}, 404, "no such control"},
      // A page of another site may not drive the camera through a viewer's browser.
      {"/api/cooler",
       R"({"on": false})",
       {{"Origin", "http://evil.example"}},
       403,
       "controls are taken from this page's own address only"},
  };
  for (const Case& c : cases) {
    auto r = Post(c.path, c.body, c.headers);
    ASSERT_TRUE(r.ok) << c.path;
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(Json::parse(r.body)["error"], c.error) << c.body;
  }
  EXPECT_EQ(Json::parse(Post("/api/acquire", R"({"bin": "abc"})").body)["field"], "bin");
  EXPECT_EQ(client->Post("/api/cooler", "on=false", {}, "application/x-www-form-urlencoded").status, 415);
  EXPECT_EQ(client->Get("/api/cooler").status, 405);
  EXPECT_EQ(client->Send("DELETE", "/api/state", "", {}).status, 405);
  // No file is served by a name from the request.
  EXPECT_EQ(client->Get("/assets/..%2f..%2fetc%2fpasswd").status, 404);
  EXPECT_EQ(client->Get("/assets/../../etc/passwd").status, 404);
  EXPECT_EQ(client->Get("/assets/index.html").status, 404);
  EXPECT_EQ(client->Get("/assets/app.js").status, 200);
  // The cooler is still on, and no error came from the camera (once the first reading of the
  // camera has come: on a loaded computer it may come after the requests above).
  ASSERT_TRUE(WaitState([](const Json& s) { return !s["camera"]["cooler"].is_null(); }));
  const Json s = State();
  EXPECT_EQ(s["camera"]["cooler"], true);
  EXPECT_TRUE(s["errors"].empty());

  // One acquisition at a time; a second is refused while live mode runs, whose status is busy
  // between its acquisitions too.
  ASSERT_EQ(Post("/api/acquire", R"({"exposure": 0.01, "read-mode": "fvb", "live": true})").status, 200);
  auto busy = Post("/api/acquire", R"({"exposure": 0.01})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(Json::parse(busy.body)["error"], "live mode is on: stop it first");
  ASSERT_TRUE(WaitState([](const Json& s) { return !s["result"].is_null() && s["result"]["number"] >= 3; }));
  for (int i = 0; i < 5; ++i) {
    const Json live = State();
    EXPECT_EQ(live["acquisition"]["live"], true);
    EXPECT_EQ(live["camera"]["status"], ReturnCode::Acquiring);
  }
  ASSERT_EQ(Post("/api/stop", "{}").status, 200);
  ASSERT_TRUE(
      WaitState([](const Json& s) { return !s["acquisition"]["live"] && s["acquisition"]["phase"] == "idle"; }));

  // A setting the camera cannot take is refused before anything is set, naming what the camera
  // can take, in the page's words.
  ASSERT_EQ(Post("/api/acquire", R"({"hspeed": 63})").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) { return !s["errors"].empty(); }));
  const Json e = State()["errors"][0];
  EXPECT_EQ(e["what"], "acquire");
  EXPECT_TRUE(e["number"].is_null());
  EXPECT_EQ(e["text"], "Horizontal speed: 63 is out of range 0 to 3 (the camera's horizontal speeds)");

  // What the camera refuses reaches every page with its number and text, as ccdlink prints it.
  sim->ForceNextReturn(ReturnCode::Parameter1Invalid, "SetExposureTime");
  ASSERT_EQ(Post("/api/acquire", R"({"exposure": 0.01})").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) { return s["errors"].size() >= 2; }));
  const Json refused = State()["errors"][1];
  EXPECT_EQ(refused["kind"], "camera");
  EXPECT_EQ(refused["number"], kCodedErrorBase + ReturnCode::Parameter1Invalid);
  EXPECT_EQ(refused["text"], "error 20066 (0x80044E62): Invalid exposure time.");
}

// A page of another site whose name was pointed at this computer sends its own name as the
// Host: it is refused before anything else, and no answer may be framed by another site.
TEST_F(WebRig, RequestsForAnotherNameAreRefusedAndNoAnswerMayBeFramed) {
  Start();
  ASSERT_TRUE(Connected());
  const std::string evil = "evil.test:" + std::to_string(port);
  for (const char* path :
       {"/", "/api/state", "/api/frame", "/api/events", "/assets/app.js", "/api/download/series/csv"}) {
    const WebReply r = client->Get(path, {{"Host", evil}});
    EXPECT_EQ(r.status, 421) << path;
    EXPECT_NE(r.body.find("--allowed-host"), std::string::npos) << r.body;
  }
  EXPECT_EQ(Post("/api/cooler", R"({"on": false})", {{"Host", evil}, {"Origin", "http://" + evil}}).status, 421);
  EXPECT_EQ(client->Get("/api/state", {{"Host", "<script>"}}).body.find("<script>"), std::string::npos);
  EXPECT_EQ(State()["camera"]["cooler"], true);

  const WebReply page = client->Get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("x-frame-options"), "DENY");
  EXPECT_NE(page.Header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
  for (const char* path : {"/api/state", "/api/nothing", "/assets/app.js"}) {
    const WebReply r = client->Get(path);
    EXPECT_EQ(r.Header("x-frame-options"), "DENY") << path;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << path;
    EXPECT_FALSE(r.Header("content-type").empty()) << path;
  }
  EXPECT_EQ(client->Get("/", {{"Host", "localhost:" + std::to_string(port)}}).status, 200);
}

TEST_F(WebRig, TheTokenIsAskedForAndGuessesAreSlowedPerAddress) {
  Start({true, true, false, kToken});
  EXPECT_EQ(client->Get("/api/state").status, 401);
  EXPECT_EQ(client->Get("/").status, 401);
  EXPECT_EQ(client->Get("/api/frame").status, 401);
  EXPECT_EQ(client->Get("/api/download/series/fits").status, 401);
  EXPECT_EQ(Post("/api/cooler", R"({"on": false})").status, 401);

  // The printed address sets a cookie for this port and leaves the address bar.
  auto in = client->Get(std::string("/?token=") + kToken);
  ASSERT_EQ(in.status, 303);
  EXPECT_EQ(in.Header("location"), "/");
  const std::string cookie = in.Header("set-cookie");
  EXPECT_EQ(cookie, "ccdlink_token_" + std::to_string(port) + "=" + kToken + "; Path=/; HttpOnly; SameSite=Strict");
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(client->Get("/", {{"Cookie", "other=1; " + pair}}).status, 200);
  auto state = client->Get("/api/state", {{"Cookie", pair}});
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(Json::parse(state.body)["access"]["controlAllowed"], true);

  // Wrong tokens: a few are answered, then the address is locked out, the right token too;
  // another address is not.
  int refused = 0, locked = 0;
  for (int i = 0; i < 8; ++i) {
    const WebReply r = client->Get("/api/state", {{"Authorization", "Bearer abc123abc123abc12X"}});
    refused += r.status == 401;
    locked += r.status == 429;
  }
  EXPECT_EQ(refused, TokenThrottle::kFreeFailures + 1);
  EXPECT_EQ(locked, 8 - refused);
  const WebReply lockedOut = client->Get("/api/state", {{"Cookie", pair}});
  EXPECT_EQ(lockedOut.status, 429);
  EXPECT_FALSE(lockedOut.Header("retry-after").empty());
  RawConnection other("127.0.0.1", port, "127.0.0.2");
  ASSERT_TRUE(other.Connected());
  ASSERT_TRUE(other.Send(Request("GET /api/state", "Cookie: " + pair + "\r\n")));
  EXPECT_EQ(other.ReadUntil("\r\n").substr(0, 12), "HTTP/1.1 200");
}

TEST_F(WebRig, ALostServerIsToldKeptInTheErrorsAndControlsWaitForItsReturn) {
  Start();
  ASSERT_TRUE(Connected());
  ASSERT_EQ(Post("/api/setpoint", R"({"value": -55})").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) { return s["camera"]["setPoint"] == -55; }));
  rig->Stop();
  ASSERT_TRUE(WaitState([](const Json& s) { return s["link"]["state"] == "lost"; }));
  const Json s = State();
  EXPECT_NE(s["link"]["text"].get<std::string>(), "");
  ASSERT_FALSE(s["errors"].empty());
  const Json outage = s["errors"].back();
  EXPECT_EQ(outage["kind"], "link");
  EXPECT_NE(outage["text"].get<std::string>().find("is lost"), std::string::npos) << outage.dump();
  EXPECT_TRUE(outage["time"].is_number());
  EXPECT_TRUE(s["history"].back()[1].is_null());  // a gap in the temperatures
  auto r = Post("/api/acquire", "{}");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(Json::parse(r.body)["error"], "the camera server is not connected");
}

// The camera tells its temperature with the cooler off too: the page shows it with the state,
// and the history goes on without a gap.
TEST_F(WebRig, WithTheCoolerOffThePageShowsTheTemperatureAndTheHistoryGoesOn) {
  Start();
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(WaitState([](const Json& s) { return s["camera"]["temperature"].is_number(); }));
  ASSERT_EQ(Post("/api/cooler", R"({"on": false})").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) { return s["camera"]["cooler"] == false; }));
  const Json s = State();
  EXPECT_EQ(s["camera"]["temperatureText"], "The cooler is turned off.");
  EXPECT_EQ(s["camera"]["temperatureCode"], ReturnCode::CoolerOff);
  EXPECT_TRUE(s["camera"]["temperature"].is_number_integer()) << s["camera"].dump();
  // Readings go on while the cooler stays off, each with its temperature: no gap.
  const std::size_t seen = s["history"].size();
  ASSERT_TRUE(WaitState([&](const Json& later) { return later["history"].size() >= seen + 3; }));
  const Json later = State();
  for (const Json& point : later["history"]) EXPECT_TRUE(point[1].is_number()) << later["history"].dump();
  EXPECT_EQ(later["camera"]["cooler"], false);
  EXPECT_TRUE(later["errors"].empty()) << later["errors"].dump();
  ASSERT_EQ(Post("/api/cooler", R"({"on": true})").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) { return s["camera"]["cooler"] == true; }));
}

// However many set points come while the camera is busy, it is given the latest of each peer
// next, the peers in turn: one that sends again and again cannot hold another's back.
TEST_F(WebRig, ANewerSetPointTakesThePlaceOfOneStillWaitingAndPeersTakeTurns) {
  Start();
  ASSERT_TRUE(Connected());
  const std::size_t before = held->SetPoints().size();
  held->Hold(true);
  ASSERT_EQ(Post("/api/setpoint", R"({"value": -10})").status, 200);
  ASSERT_TRUE(held->WaitCalls(before + 1));  // the camera is busy with the first
  auto other = [&](int t) {
    RawConnection c("127.0.0.1", port, "127.0.0.2");
    const std::string body = Json{{"value", t}}.dump();
    c.Send(Request("POST /api/setpoint",
                   "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
           body);
    return c.ReadUntil("\r\n").substr(0, 12);
  };
  for (int t = -20; t >= -30; --t) ASSERT_EQ(other(t), "HTTP/1.1 200");
  for (int t = -11; t >= -60; --t) ASSERT_EQ(Post("/api/setpoint", Json{{"value", t}}.dump()).status, 200);
  for (int t = -31; t >= -40; --t) ASSERT_EQ(other(t), "HTTP/1.1 200");
  held->Hold(false);
  ASSERT_TRUE(held->WaitCalls(before + 3));
  ASSERT_TRUE(WaitState([](const Json& s) { return s["camera"]["setPoint"] == -40; }));
  const auto calls = held->SetPoints();
  EXPECT_EQ(std::vector<int32_t>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<int32_t>{-10, -60, -40}));
}

// What a series hands on, as a writer of one file for it would be handed it.
class Recorder : public SeriesSink {
 public:
  void Begin(const AcquireSettings&, int32_t count) override { Log("begin " + std::to_string(count)); }
  void Add(const Frame& f, int32_t index) override {
    Log("add " + std::to_string(index) + " " + std::to_string(f.width));
  }
  void End(int32_t taken, bool complete) override {
    Log("end " + std::to_string(taken) + (complete ? " complete" : " stopped"));
  }
  std::vector<std::string> Wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return log_.size() >= n; });
    return log_;
  }

 private:
  void Log(std::string s) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(s));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
};

TEST_F(WebRig, ASeriesTakesItsNumberOfAcquisitionsAndHandsThemOnInOrder) {
  Start();
  ASSERT_TRUE(Connected());
  auto recorder = std::make_shared<Recorder>();
  int made = 0;
  camera->SeriesOutput([&]() -> std::unique_ptr<SeriesSink> {
    ++made;
    struct Forward : SeriesSink {
      std::shared_ptr<Recorder> r;
      void Begin(const AcquireSettings& s, int32_t c) override { r->Begin(s, c); }
      void Add(const Frame& f, int32_t i) override { r->Add(f, i); }
      void End(int32_t t, bool c) override { r->End(t, c); }
    };
    auto f = std::make_unique<Forward>();
    f->r = recorder;
    return f;
  });
  ASSERT_EQ(Post("/api/acquire", R"({"exposure": 0.01, "read-mode": "fvb", "series": 3})").status, 200);
  EXPECT_EQ(recorder->Wait(5),
            (std::vector<std::string>{"begin 3", "add 1 64", "add 2 64", "add 3 64", "end 3 complete"}));
  ASSERT_TRUE(WaitState([](const Json& s) {
    return !s["result"].is_null() && s["result"]["number"] == 3 && s["acquisition"]["phase"] == "idle" &&
           s["acquisition"]["series"].is_null();
  }));
  EXPECT_EQ(State()["result"]["series"], (Json{{"index", 3}, {"count", 3}}));
  // One more is a single one, outside any series.
  EXPECT_EQ(Post("/api/acquire", R"({"exposure": 0.01})").status, 200);
  ASSERT_TRUE(
      WaitState([](const Json& s) { return s["result"]["number"] == 4 && s["acquisition"]["phase"] == "idle"; }));
  EXPECT_FALSE(State()["result"].contains("series"));
  EXPECT_EQ(made, 1);
}

// A series is offered as one file made once from the values kept as they came: the FITS file a
// cube of the acquisitions in order (the values the page was given), with the table of the
// frames' times after DATE-OBS; a CSV table; a PNG only of spectra (the waterfall).
TEST_F(WebRig, ASeriesIsDownloadedAsOneFileOfItsAcquisitionsInOrder) {
  Start();
  ASSERT_TRUE(Connected());
  held->StampImages();
  auto none = client->Get("/api/download/series/csv");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(Json::parse(none.body)["error"], "no series has been taken yet");
  EXPECT_TRUE(State()["lastSeries"].is_null());

  ASSERT_EQ(Post("/api/acquire", R"({"exposure": 0.01, "read-mode": "image", "bin": "2x2", "series": 3})").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) {
    return !s["lastSeries"].is_null() && s["acquisition"]["phase"] == "idle" && s["acquisition"]["series"].is_null();
  }));
  const Json state = State();
  const Json series = state["lastSeries"];
  EXPECT_EQ(series["number"], 1);
  EXPECT_EQ(series["acquisitions"], 3);
  EXPECT_EQ(series["asked"], 3);
  EXPECT_EQ(series["complete"], true);
  EXPECT_EQ(series["frames"], 3);
  EXPECT_EQ(series["width"], 32);
  EXPECT_EQ(series["height"], 8);
  EXPECT_EQ(series["bytes"], 3 * 32 * 8 * 4);
  EXPECT_EQ(series["size"], "3.0 KiB");
  // An image series has no one picture.
  std::vector<std::string> offered;
  for (const std::string& f : DownloadFormats()) {
    if (f != "png") offered.push_back(f);
  }
  EXPECT_EQ(series["formats"], Json(offered));

  // The last acquisition, as the page was given it, is the series' last frame.
  const WebReply last = client->Get("/api/frame");
  ASSERT_EQ(last.status, 200);
  ASSERT_EQ(last.Header("x-frame-number"), "3");
  std::vector<int32_t> expected;
  for (int32_t k = 1; k <= 3; ++k) {
    for (std::size_t i = 0; i < 32 * 8; ++i) expected.push_back(HeldCamera::Stamp(k, i));
  }
  ASSERT_EQ(last.body.size(), 32u * 8 * 4);
  EXPECT_EQ(std::memcmp(last.body.data(), expected.data() + 2 * 32 * 8, last.body.size()), 0);

  // The CSV table: each frame's rows after an empty line, made once for all who ask.
  std::vector<WebReply> csvs(3);
  std::vector<std::thread> downloads;
  for (auto& c : csvs) {
    downloads.emplace_back([this, &c] { c = WebClient("127.0.0.1", port).Get("/api/download/series/csv"); });
  }
  for (auto& t : downloads) t.join();
  for (const auto& c : csvs) {
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(c.body, csvs[0].body);
  }
  EXPECT_EQ(csvs[0].Header("content-disposition"), "attachment; filename=\"ccdlink-series-1.csv\"");
  EXPECT_EQ(std::count(csvs[0].body.begin(), csvs[0].body.end(), '\n'), 3 * 8 + 2);
  EXPECT_EQ(csvs[0].body.substr(0, csvs[0].body.find(',')), std::to_string(HeldCamera::Stamp(1, 0)));

#if CCDLINK_TOOLS_FITS_PNG
  const WebReply fits = client->Get("/api/download/series/fits");
  ASSERT_EQ(fits.status, 200) << fits.body;
  EXPECT_EQ(fits.Header("content-type"), "application/fits");
  EXPECT_EQ(fits.Header("content-disposition"), "attachment; filename=\"ccdlink-series-1.fits\"");
  const auto read = test::ReadFitsBytes(fits.body);
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.axes, (std::vector<long>{32, 8, 3}));
  EXPECT_EQ(read.keys.at("NFRAMES"), "3");
  EXPECT_EQ(read.values, expected);
  ASSERT_TRUE(read.framesTable);
  EXPECT_EQ(read.frameNumbers, (std::vector<int32_t>{1, 2, 3}));
  // Each frame's start after the first's DATE-OBS, to the millisecond: the last one's is that of
  // the last acquisition the page was told of.
  ASSERT_EQ(read.frameTimes.size(), 3u);
  EXPECT_EQ(read.frameTimes[0], 0);
  EXPECT_GT(read.frameTimes[1], read.frameTimes[0]);
  EXPECT_GT(read.frameTimes[2], read.frameTimes[1]);
  const auto first = TimestampSeconds(read.keys.at("DATE-OBS"));
  const auto third = TimestampSeconds(state["result"]["dateObs"].get<std::string>());
  ASSERT_TRUE(first && third);
  EXPECT_NEAR(read.frameTimes[2], *third - *first, 0.0005);
  EXPECT_EQ(read.keys.at("DATE-END"), state["result"]["dateEnd"]);

  EXPECT_EQ(series["refused"], (Json{{"png",
                                      "a PNG file holds one picture, and a series of images or tracks has "
                                      "many: download it as FITS or CSV"}}));
  const WebReply png = client->Get("/api/download/series/png");
  EXPECT_EQ(png.status, 404);
  EXPECT_EQ(Json::parse(png.body)["error"],
            "a PNG file holds one picture, and a series of images or tracks has many: download it as FITS or CSV");

  // A series of spectra: one 2-D image, a spectrum a row, and a waterfall for a picture. It
  // takes the place of the one before, whose files are not made any more.
  ASSERT_EQ(Post("/api/acquire", R"({"exposure": 0.01, "read-mode": "fvb", "series": 2})").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) {
    return s["lastSeries"]["number"] == 2 && s["acquisition"]["phase"] == "idle" &&
           s["acquisition"]["series"].is_null();
  }));
  EXPECT_EQ(State()["lastSeries"]["formats"], Json(DownloadFormats()));
  const auto spectra = test::ReadFitsBytes(client->Get("/api/download/series/fits").body);
  ASSERT_EQ(spectra.status, 0);
  EXPECT_EQ(spectra.axes, (std::vector<long>{64, 2}));
  std::vector<int32_t> rows;
  for (int32_t k = 4; k <= 5; ++k) {
    for (std::size_t i = 0; i < 64; ++i) rows.push_back(HeldCamera::Stamp(k, i));
  }
  EXPECT_EQ(spectra.values, rows);
  EXPECT_EQ(spectra.frameNumbers, (std::vector<int32_t>{1, 2}));
  const WebReply waterfall = client->Get("/api/download/series/png");
  ASSERT_EQ(waterfall.status, 200) << waterfall.body;
  EXPECT_EQ(waterfall.body.substr(1, 3), "PNG");
  EXPECT_EQ(waterfall.Header("content-disposition"), "attachment; filename=\"ccdlink-series-2.png\"");
#else
  const WebReply fits = client->Get("/api/download/series/fits");
  EXPECT_EQ(fits.status, 404);
  EXPECT_EQ(Json::parse(fits.body)["error"], "this build of ccdlink writes CSV files only");
#endif
  EXPECT_EQ(client->Get("/api/download/series/txt").status, 404);
  EXPECT_EQ(client->Get("/api/download/series/").status, 404);
}

// A series that is stopped is offered with what it took; one beyond what may be held whole is
// offered as FITS only, and its other files are refused in words.
TEST_F(WebRig, AStoppedOrLargeSeriesIsOfferedForWhatItIs) {
  Start({}, {}, 1024);
  ASSERT_TRUE(Connected());
  ASSERT_EQ(Post("/api/acquire", R"({"exposure": 0.01, "read-mode": "image", "series": 50})").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) { return !s["result"].is_null(); }));
  ASSERT_EQ(Post("/api/stop", "{}").status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) {
    return !s["lastSeries"].is_null() && s["acquisition"]["phase"] == "idle" && s["acquisition"]["series"].is_null();
  }));
  const Json series = State()["lastSeries"];
  const int taken = series["acquisitions"];
  EXPECT_GE(taken, 1);
  EXPECT_LT(taken, 50);
  EXPECT_EQ(series["asked"], 50);
  EXPECT_EQ(series["complete"], false);
  EXPECT_EQ(series["bytes"], taken * 64 * 16 * 4);
#if CCDLINK_TOOLS_FITS_PNG
  EXPECT_EQ(series["formats"], Json::array({"fits"}));
  const auto read = test::ReadFitsBytes(client->Get("/api/download/series/fits").body);
  ASSERT_EQ(read.status, 0);
  // One acquisition is one image; more are a cube.
  const std::vector<long> axes = taken == 1 ? std::vector<long>{64, 16} : std::vector<long>{64, 16, taken};
  EXPECT_EQ(read.axes, axes);
#else
  EXPECT_EQ(series["formats"], Json::array());
#endif
  const WebReply csv = client->Get("/api/download/series/csv");
  EXPECT_EQ(csv.status, 404);
  EXPECT_EQ(Json::parse(csv.body)["error"], "the series (" + ByteSize(taken * 64 * 16 * 4.0) +
                                                ") is too large to be held whole for a CSV file; "
                                                "download it as FITS");
}

TEST_F(WebRig, TooMuchOrTooSlowIsCutOffAndTheServerStaysAnswering) {
  WebLimits l;
  l.headerBytes = 8 * 1024;
  l.requestTime = std::chrono::milliseconds(300);
  Start({}, l);
  ASSERT_TRUE(Connected());
  // Headers without end: refused at the limit, not stored.
  RawConnection flood("127.0.0.1", port);
  ASSERT_TRUE(flood.Connected());
  std::string headers = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  while (headers.size() < 20 * 1024) headers += "X-A: b\r\n";
  flood.Send(headers);
  EXPECT_EQ(flood.ReadUntil("\r\n").substr(0, 12), "HTTP/1.1 431");
  EXPECT_TRUE(flood.ReadToClose());

  // A chunked body beyond the limit of a control, refused as it grows.
  RawConnection chunked("127.0.0.1", port);
  std::string body = "POST /api/cooler HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string piece(4096, ' ');
  for (int i = 0; i < 20; ++i) body += "1000\r\n" + piece + "\r\n";
  chunked.Send(body);
  EXPECT_EQ(chunked.ReadUntil("\r\n").substr(0, 12), "HTTP/1.1 413");

  // A request that does not come whole within the time is cut off, while others are answered.
  RawConnection slow("127.0.0.1", port);
  ASSERT_TRUE(slow.Send("GET /api/state HTTP/1.1\r\nHost: 127"));
  EXPECT_EQ(client->Get("/api/state").status, 200);
  EXPECT_TRUE(slow.ReadToClose());
  EXPECT_EQ(slow.Received(), "");
  // So is a connection kept open with nothing asked.
  RawConnection idle("127.0.0.1", port);
  EXPECT_TRUE(idle.ReadToClose());
}

TEST_F(WebRig, APeerThatHoldsConnectionsOrStreamsLocksNobodyOut) {
  WebLimits l;
  l.waitingPerAddress = 4;
  l.streamsPerAddress = 2;
  l.streams = 3;
  l.tokenStreamsPerAddress = 2;
  l.tokenStreams = 2;
  // Anyone may view, the token holder controls.
  Start({true, true, true, kToken}, l);
  ASSERT_TRUE(Connected());

  // Connections from one address that send nothing: the oldest give way to the newest, and a
  // request from that address is answered.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<RawConnection>("127.0.0.1", port, "127.0.0.2"));
    ASSERT_TRUE(idle.back()->Connected());
  }
  RawConnection asks("127.0.0.1", port, "127.0.0.2");
  ASSERT_TRUE(asks.Send(Request("GET /api/state")));
  EXPECT_EQ(asks.ReadUntil("\r\n").substr(0, 12), "HTTP/1.1 200");
  EXPECT_TRUE(idle.front()->ReadToClose());

  auto stream = [&](const std::string& from, const std::string& extra = "") {
    auto c = std::make_unique<RawConnection>("127.0.0.1", port, from);
    c->Send(Request("GET /api/events", extra));
    c->ReadUntil("\r\n\r\n");
    return c;
  };
  auto status = [](const RawConnection& c) { return c.Received().substr(0, 12); };
  // One peer may open a few streams, not all of them.
  auto a1 = stream("127.0.0.2"), a2 = stream("127.0.0.2"), a3 = stream("127.0.0.2");
  EXPECT_EQ(status(*a1), "HTTP/1.1 200");
  EXPECT_EQ(status(*a2), "HTTP/1.1 200");
  EXPECT_EQ(status(*a3), "HTTP/1.1 503");
  EXPECT_NE(a3->ReadUntil("}").find("too many pages are open from this computer"), std::string::npos);
  EXPECT_NE(a3->Received().find("Retry-After: 5"), std::string::npos);
  auto b1 = stream("127.0.0.3"), c1 = stream("127.0.0.4");
  EXPECT_EQ(status(*b1), "HTTP/1.1 200");
  EXPECT_EQ(status(*c1), "HTTP/1.1 503");  // all taken
  // The operator's stream is served all the same, from any address, and it starts with the
  // whole state.
  auto op = stream("127.0.0.2", std::string("Cookie: ccdlink_token_") + std::to_string(port) + "=" + kToken + "\r\n");
  EXPECT_EQ(status(*op), "HTTP/1.1 200");
  EXPECT_NE(op->ReadUntil("\"controlAllowed\":true").find("event: state"), std::string::npos);
  // A stream given up is free again at once for the page that replaces it.
  a1.reset();
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    again = status(*stream("127.0.0.2")) == "HTTP/1.1 200";
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(again);
  // Events reach the open streams as they happen.
  ASSERT_EQ(Post("/api/setpoint", R"({"value": -30})", {{"Authorization", std::string("Bearer ") + kToken}}).status,
            200);
  EXPECT_NE(b1->ReadUntil("\"setPoint\":-30").find("\"setPoint\":-30"), std::string::npos);
}

}  // namespace
}  // namespace ccdlink::tools
