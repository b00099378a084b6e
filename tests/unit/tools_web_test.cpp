// The web program's own rules (who may do what, the listen address, the pages' settings, the
// event list) and its HTTP side against a served simulated camera over loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Options.h"
#include "WebAccess.h"
#include "WebCamera.h"
#include "WebEvents.h"
#include "WebRequests.h"
#include "WebServer.h"
#include "ccdlink/ReturnCodes.h"
#include "ccdlink/SimulatedCamera.h"
#include "support/FitsContent.h"
#include "support/ServerRig.h"

namespace ccdlink::tools {
namespace {

using Json = nlohmann::json;

TEST(WebAccess, WhoNeedsTheToken) {
  struct Case {
    bool loopback, require, publicView;
    bool view, control;
  } cases[] = {
      {true, false, false, false, false},  // anyone on this computer
      {true, false, true, false, false},  {true, true, false, true, true},
      {true, true, true, false, true},    {false, false, false, true, true},  // elsewhere everything needs it
      {false, false, true, false, true},                                      // unless anyone may view
      {false, true, false, true, true},
  };
  for (const Case& c : cases) {
    AccessRules r{c.loopback, c.require, c.publicView, "s3cret"};
    SCOPED_TRACE(testing::Message() << c.loopback << c.require << c.publicView);
    EXPECT_EQ(r.TokenNeeded(Need::View), c.view);
    EXPECT_EQ(r.TokenNeeded(Need::Control), c.control);
    EXPECT_TRUE(r.Allows(Need::Control, "s3cret"));
    EXPECT_EQ(r.Allows(Need::Control, ""), !c.control);
    EXPECT_EQ(r.Allows(Need::Control, "s3cre"), !c.control);
    EXPECT_EQ(r.Allows(Need::Control, "s3cret "), !c.control);
    EXPECT_EQ(r.Allows(Need::View, "S3CRET"), !c.view);
  }
  // A rule that needs a token, with none made, lets nobody in.
  AccessRules none{false, false, false, ""};
  EXPECT_FALSE(none.Allows(Need::View, ""));
}

TEST(WebAccess, TokensAreRandomHexAndComparedWhole) {
  const std::string a = NewToken(), b = NewToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(TokensEqual(a, a));
  EXPECT_FALSE(TokensEqual(a, a.substr(0, 63)));
  EXPECT_FALSE(TokensEqual("", "x"));
  EXPECT_TRUE(TokensEqual("", ""));
}

TEST(WebAccess, ListenAddresses) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    bool loopback;
  } good[] = {{"127.0.0.1:8080", "127.0.0.1", 8080, true},
              {"127.1.2.3:0", "127.1.2.3", 0, true},
              {"[::1]:9000", "::1", 9000, true},
              {"localhost:80", "localhost", 80, true},
              {":8081", "127.0.0.1", 8081, true},
              {"0.0.0.0:8080", "0.0.0.0", 8080, false},
              {"[::]:8080", "::", 8080, false},
              {"127.0.0.1.example:80", "127.0.0.1.example", 80, false},
              {"192.168.1.20:8080", "192.168.1.20", 8080, false}};
  for (const Case& c : good) {
    const ListenAddress a = ParseListenAddress(c.text);
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.Loopback(), c.loopback) << c.text;
  }
  EXPECT_EQ(ParseListenAddress("[::1]:1").UrlHost(), "[::1]");
  for (const char* bad : {"8080", "::1:8080", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:x"}) {
    EXPECT_THROW(ParseListenAddress(bad), UsageError) << bad;
  }
}

TEST(WebRequests, SettingsAreCheckedAsTheCommandLineChecksThem) {
  const AcquireSettings s = AcquireFromJson(Json{
      {"exposure", 0.5}, {"read-mode", "single-track"}, {"track-center", "10"}, {"accumulations", 3}, {"live", true}});
  EXPECT_DOUBLE_EQ(s.exposure, 0.5);
  EXPECT_EQ(s.mode, ReadMode::SingleTrack);
  EXPECT_EQ(s.trackCenter, 10);
  EXPECT_EQ(s.accumulations, 3);
  EXPECT_EQ(AcquireFromJson(Json{{"track-offset", "-3"}}).trackOffset, -3);

  struct Case {
    Json body;
    const char* error;
  } bad[] = {
      {{{"exposure", -1}}, "--exposure: -1 is out of range 0..1e+06"},
      {{{"accumulations", "0"}}, "--accumulations: 0 is out of range 1..1000000"},
      {{{"read-mode", "fvb"}, {"bin", "2x2"}},
       "--bin applies to --read-mode image only: tracks are read at the full width"},
      {{{"read-mode", "random-track"}}, "--read-mode random-track needs --track-rows, e.g. --track-rows 10-29,40-59"},
      {{{"shutter", "half"}}, "--shutter: 'half' is not one of auto, open, closed"},
      {{{"out", "/etc/passwd"}}, "unknown setting 'out'"},
      {{{"exposure", true}}, "--exposure: a number or a text is expected"},
      {Json::array(), "the settings must be a JSON object"},
  };
  for (const Case& c : bad) {
    try {
      AcquireFromJson(c.body);
      ADD_FAILURE() << c.body.dump() << " was taken";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(WebEvents, ViewersReadInOrderAndOneBehindTheListIsToldSo) {
  EventHub hub(3);
  EXPECT_TRUE(hub.Wait(0, std::chrono::milliseconds(0)).messages.empty());
  for (int i = 1; i <= 3; ++i) hub.Publish("n", std::to_string(i));
  auto b = hub.Wait(1, std::chrono::milliseconds(0));
  ASSERT_EQ(b.messages.size(), 2u);
  EXPECT_EQ(b.messages[0], "event: n\ndata: 2\n\n");
  EXPECT_EQ(b.last, 3u);
  hub.Publish("n", "4");
  b = hub.Wait(0, std::chrono::milliseconds(0));  // event 1 is gone
  EXPECT_TRUE(b.missed);
  EXPECT_EQ(b.last, 4u);
  // A waiting viewer wakes for a new event and for the close.
  std::thread later([&] { hub.Publish("n", "5"); });
  b = hub.Wait(4, std::chrono::seconds(5));
  later.join();
  EXPECT_EQ(b.messages, std::vector<std::string>{"event: n\ndata: 5\n\n"});
  hub.Close();
  EXPECT_TRUE(hub.Wait(5, std::chrono::seconds(5)).closed);
  EXPECT_TRUE(hub.Join(1));
  EXPECT_FALSE(hub.Join(1));
  hub.Leave();
  EXPECT_TRUE(hub.Join(1));
}

// The web program against a served simulated camera, with an HTTP client for the pages.
class WebRig : public testing::Test {
 protected:
  void Start(AccessRules rules) {
    sim::SimulatedCamera::Options options;
    options.width = 64;
    options.height = 16;
    options.coolingRate = 1000;
    options.stabilisationTime = 0;
    rig = std::make_unique<test::ServerRig>(std::make_shared<sim::SimulatedCamera>(options));
    ASSERT_NE(rig->Port(), 0);
    Endpoint e;
    e.port = static_cast<uint16_t>(rig->Port());
    WebCameraTimes times;
    times.poll = std::chrono::milliseconds(50);
    camera = std::make_unique<WebCamera>(e, hub, times);
    server = std::make_unique<WebServer>(*camera, hub, rules);
    ListenAddress where;
    where.port = 0;
    port = server->Bind(where);
    serving = std::thread([this] { server->Serve(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
  }
  void TearDown() override {
    hub.Close();
    if (server) server->Stop();
    if (serving.joinable()) serving.join();
    if (camera) camera->Shutdown();
    if (rig) rig->Stop();
  }
  Json State() {
    auto r = client->Get("/api/state");
    return r && r->status == 200 ? Json::parse(r->body) : Json();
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
  httplib::Result Post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    return client->Post(path.c_str(), headers, body, "application/json");
  }

  EventHub hub;
  std::unique_ptr<test::ServerRig> rig;
  std::unique_ptr<WebCamera> camera;
  std::unique_ptr<WebServer> server;
  std::thread serving;
  int port = 0;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(WebRig, AnAcquisitionIsDownloadedThroughTheWritersOfAcquire) {
  Start({});
  ASSERT_TRUE(WaitState([](const Json& s) { return s["link"]["state"] == "connected"; }));
  EXPECT_EQ(client->Get("/api/download/fits")->status, 404);  // nothing yet
  auto r = Post("/api/acquire", R"({"exposure": 0.01, "read-mode": "image", "bin": "2x2"})");
  ASSERT_EQ(r->status, 200) << r->body;
  ASSERT_TRUE(WaitState([](const Json& s) { return !s["result"].is_null() && s["acquisition"]["phase"] == "idle"; }));
  EXPECT_EQ(State()["result"]["width"], 32);
  EXPECT_EQ(State()["result"]["height"], 8);

  auto frame = client->Get("/api/frame");
  ASSERT_EQ(frame->status, 200);
  EXPECT_EQ(frame->body.size(), 32u * 8 * 4);
  EXPECT_EQ(frame->get_header_value("X-Frame-Number"), "1");

  auto fits = client->Get("/api/download/fits");
  ASSERT_EQ(fits->status, 200);
  EXPECT_EQ(fits->get_header_value("Content-Disposition"), "attachment; filename=\"ccdlink-1.fits\"");
  // CFITSIO reads it back from memory: the shape and the values the page was given.
  const auto read = test::ReadFitsBytes(fits->body);
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.axes, (std::vector<long>{32, 8}));
  ASSERT_EQ(read.values.size() * 4, frame->body.size());
  EXPECT_EQ(std::memcmp(read.values.data(), frame->body.data(), frame->body.size()), 0);

  auto csv = client->Get("/api/download/csv");
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 8);
  auto png = client->Get("/api/download/png");
  ASSERT_EQ(png->status, 200);
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
}

TEST_F(WebRig, ControlsAreRefusedWithTheReasonAndNothingReachesTheCamera) {
  Start({});
  ASSERT_TRUE(WaitState([](const Json& s) { return s["link"]["state"] == "connected"; }));
  struct Case {
    std::string path, body;
    httplib::Headers headers;
    int status;
    std::string error;
  } cases[] = {
      {"/api/setpoint", R"({"value": "-101"})", {}, 400, "set point: -101 is out of range -100..20"},
      {"/api/setpoint", R"({"value": "cold"})", {}, 400, "set point: 'cold' is not a whole number"},
      {"/api/setpoint", R"({"val": 1})", {}, 400, "value: missing"},
      {"/api/cooler", R"({"on": "yes"})", {}, 400, "on: true or false is expected"},
      {"/api/acquire", R"({"exposure": "1e9"})", {}, 400, "--exposure: 1e9 is out of range 0..1e+06"},
      {"/api/acquire", "{", {}, 400, "the request is not JSON"},
      // A page of another site may not drive the camera through a viewer's browser.
      {"/api/cooler",
       R"({"on": false})",
       {{"Origin", "http://evil.example"}},
       403,
       "controls are taken from this page's own address only"},
  };
  for (const Case& c : cases) {
    auto r = Post(c.path, c.body, c.headers);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_EQ(Json::parse(r->body)["error"], c.error) << c.body;
  }
  auto form = client->Post("/api/cooler", "on=false", "application/x-www-form-urlencoded");
  EXPECT_EQ(form->status, 415);
  // No file is served by a name from the request.
  EXPECT_EQ(client->Get("/assets/..%2f..%2fetc%2fpasswd")->status, 404);
  EXPECT_EQ(client->Get("/assets/index.html")->status, 404);
  EXPECT_EQ(client->Get("/assets/app.js")->status, 200);
  EXPECT_EQ(client->Get("/api/download/txt")->status, 404);
  // The cooler is still on, and no error came from the camera.
  const Json s = State();
  EXPECT_EQ(s["camera"]["cooler"], true);
  EXPECT_TRUE(s["errors"].empty());

  // One acquisition at a time; a second is refused while live mode runs.
  ASSERT_EQ(Post("/api/acquire", R"({"exposure": 0.01, "read-mode": "fvb", "live": true})")->status, 200);
  auto busy = Post("/api/acquire", R"({"exposure": 0.01})");
  EXPECT_EQ(busy->status, 409);
  EXPECT_EQ(Json::parse(busy->body)["error"], "live mode is on: stop it first");
  ASSERT_TRUE(WaitState([](const Json& s) { return !s["result"].is_null() && s["result"]["number"] >= 3; }));
  ASSERT_EQ(Post("/api/stop", "{}")->status, 200);
  ASSERT_TRUE(
      WaitState([](const Json& s) { return !s["acquisition"]["live"] && s["acquisition"]["phase"] == "idle"; }));

  // A setting the camera cannot take reaches every page in the command line's words, naming
  // what the camera can take.
  ASSERT_EQ(Post("/api/acquire", R"({"hspeed": 63})")->status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) { return !s["errors"].empty(); }));
  const Json e = State()["errors"][0];
  EXPECT_EQ(e["what"], "acquire");
  EXPECT_EQ(e["text"], "--hspeed: 63 is out of range 0..3 (the camera's horizontal speeds)");
}

TEST_F(WebRig, TheTokenIsAskedForWhereTheRulesSay) {
  Start({true, true, false, "abc123"});
  EXPECT_EQ(client->Get("/api/state")->status, 401);
  EXPECT_EQ(client->Get("/")->status, 401);
  EXPECT_EQ(client->Get("/api/frame")->status, 401);
  EXPECT_EQ(Post("/api/cooler", R"({"on": false})")->status, 401);
  EXPECT_EQ(Post("/api/cooler", R"({"on": false})", {{"Authorization", "Bearer abc12"}})->status, 401);

  // The printed address sets a cookie for this port and leaves the address bar.
  auto in = client->Get("/?token=abc123");
  ASSERT_EQ(in->status, 303);
  EXPECT_EQ(in->get_header_value("Location"), "/");
  const std::string cookie = in->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "ccdlink_token_" + std::to_string(port) + "=abc123; Path=/; HttpOnly; SameSite=Strict");
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(client->Get("/", {{"Cookie", "other=1; " + pair}})->status, 200);
  auto state = client->Get("/api/state", {{"Cookie", pair}});
  ASSERT_EQ(state->status, 200);
  EXPECT_EQ(Json::parse(state->body)["access"]["controlAllowed"], true);
  client->set_bearer_token_auth("abc123");
  ASSERT_TRUE(WaitState([](const Json& s) { return s["link"]["state"] == "connected"; }));
  EXPECT_EQ(Post("/api/cooler", R"({"on": false})")->status, 200);
  ASSERT_TRUE(WaitState([](const Json& s) { return s["camera"]["cooler"] == false; }));
}

TEST_F(WebRig, ALostServerIsToldAndControlsWaitForItsReturn) {
  Start({});
  ASSERT_TRUE(WaitState([](const Json& s) { return s["link"]["state"] == "connected"; }));
  rig->Stop();
  ASSERT_TRUE(WaitState([](const Json& s) { return s["link"]["state"] == "lost"; }));
  EXPECT_NE(State()["link"]["text"].get<std::string>(), "");
  auto r = Post("/api/acquire", "{}");
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(Json::parse(r->body)["error"], "the camera server is not connected");
}

}  // namespace
}  // namespace ccdlink::tools
