// The C interface as its users see it: this program includes ccdlink/ccdlink_c.h alone and links
// the C library alone. A serving link (the simulated camera's driver library loaded by its path)
// runs on a thread of its own on a loopback port; client links call it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ccdlink/ccdlink_c.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sum is made in unsigned arithmetic because 0x80040000 does not fit a signed 32-bit integer.
// Code 20066 (0x4E62) becomes 0x80044E62, which reads as -2147201438, so the coded errors tested
// here are all negative.
constexpr int32_t Coded(int32_t code) { return static_cast<int32_t>(static_cast<uint32_t>(code) + 0x80040000u); }

// Returns a copy of the link's last error text. The check is an EXPECT because ASSERT macros work
// only in functions that return void, so a failed read is reported and the test goes on.
std::string LastError(ccdlink_t* link) {
  char text[CCDLINK_TEXT_SIZE];
  EXPECT_EQ(ccdlink_last_error(link, text, sizeof text), 0);
  return text;
}

// Needs no link, so it gives the general text of a number. LastError may differ for the same
// number, since a link keeps the text of the command that failed.
std::string ErrorText(int32_t number) {
  char text[CCDLINK_TEXT_SIZE];
  EXPECT_EQ(ccdlink_error_text(number, text, sizeof text), 0);
  return text;
}

/// Polls until the condition holds, for a generous time; false if it never does.
template <class Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The steady clock keeps the limit independent of changes to the system time.
  const auto end = Clock::now() + limit;
  // The condition is tested before the limit, so one that already holds costs no sleep, and one
  // that comes true during the last sleep still counts.
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// What the serving link's callbacks saw, and what they were told to try.
struct Events {
  // Atomic because the callbacks count on the serving thread while the test thread reads.
  std::atomic<int> connected{0}, disconnected{0}, idle{0}, busy{0};
  // Guards log, which the serving thread appends to while a test may be copying it.
  std::mutex mutex;
  std::vector<std::string> log;
  ccdlink_t* link = nullptr;
  /// Results of calls that the Busy callback makes on its own link, once.
  std::atomic<bool> tryCalls{false};
  // -1 means not tried yet. It differs from both results the test expects, 0 and
  // CCDLINK_ERR_INVALID_CALL, so a callback that did not run cannot pass.
  std::atomic<int32_t> exchangeFromCallback{-1}, plainFromCallback{-1}, destroyFromCallback{-1};

  // Hands out a copy made under the lock, so a test can examine the entries while the serving
  // thread goes on logging.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
};

void CCDLINK_CALL OnLog(void* user, const char* message) {
  auto* e = static_cast<Events*>(user);
  std::lock_guard<std::mutex> lock(e->mutex);
  // The text is copied into a string of its own, so nothing depends on how long the message
  // pointer stays valid.
  e->log.emplace_back(message);
}
void CCDLINK_CALL OnConnected(void* user) { ++static_cast<Events*>(user)->connected; }
void CCDLINK_CALL OnDisconnected(void* user) { ++static_cast<Events*>(user)->disconnected; }
void CCDLINK_CALL OnIdle(void* user) { ++static_cast<Events*>(user)->idle; }
void CCDLINK_CALL OnBusy(void* user) {
  auto* e = static_cast<Events*>(user);
  ++e->busy;
  // Reads and clears the flag in one step, so only the first Busy after a test sets it makes the
  // calls.
  if (e->tryCalls.exchange(false)) {
    int32_t status = 0, client = -1;
    // One call that needs an exchange, one that only reads a property, and destroy. Destroy comes
    // last because the handle could not be used for the other two if it succeeded.
    e->exchangeFromCallback = ccdlink_GetStatus(e->link, &status);
    e->plainFromCallback = ccdlink_get_Client(e->link, &client);
    e->destroyFromCallback = ccdlink_destroy(e->link);
  }
}

/// A link serving the simulated camera on a free loopback port, on a thread of its own.
class ServingLink {
 public:
  // Everything is configured before the thread starts, because property calls from another thread
  // are refused once the link serves. The checks are EXPECTs, as a constructor cannot use ASSERT.
  ServingLink() {
    EXPECT_EQ(ccdlink_create(&link_), 0);
    events.link = link_;
    // A new link has the client role, in which ccdlink_Serve is refused.
    EXPECT_EQ(ccdlink_set_Client(link_, 0), 0);
    EXPECT_EQ(ccdlink_set_DriverLibrary(link_, CCDLINK_SIMCAM_PATH), 0);
    EXPECT_EQ(ccdlink_set_ListenAddress(link_, "127.0.0.1"), 0);
    // The link keeps a pointer to events, so events has to outlive it. The destructor's body
    // destroys the link before the members go.
    ccdlink_on_Log(link_, OnLog, &events);
    ccdlink_on_Connected(link_, OnConnected, &events);
    ccdlink_on_Disconnected(link_, OnDisconnected, &events);
    ccdlink_on_Idle(link_, OnIdle, &events);
    ccdlink_on_Busy(link_, OnBusy, &events);
    // Port 0 lets the system choose a free port, so servers can run side by side. Serve occupies
    // this thread until serving ends, and its result then replaces kServing in served_.
    thread_ = std::thread([this] { served_ = ccdlink_Serve(link_, 0); });
    // Waits for the port number, without which no client can connect. A change of served_ also
    // ends the wait, so a Serve that fails at once is reported without waiting out the 30 seconds.
    EXPECT_TRUE(Eventually([this] {
      ccdlink_get_ListeningPort(link_, &port_);
      return port_ != 0 || served_ != kServing;
    })) << "the link did not begin to serve";
  }
  // The order matters: StopServing makes Serve return, join waits for that and makes served_
  // final, and only then can the link be destroyed, since destroy is refused while another thread
  // serves.
  ~ServingLink() {
    ccdlink_StopServing(link_);
    thread_.join();
    EXPECT_EQ(served_, 0) << LastError(link_);
    EXPECT_EQ(ccdlink_destroy(link_), 0);
  }
  ccdlink_t* Link() const { return link_; }
  int32_t Port() const { return port_; }
  Events events;

 private:
  // Marks that Serve has not returned; any other value in served_ is its result.
  static constexpr int32_t kServing = 0x7fffffff;
  ccdlink_t* link_ = nullptr;
  std::thread thread_;
  std::atomic<int32_t> served_{kServing};
  // A plain integer is enough, as only the constructing thread writes it, in the constructor's
  // polling.
  int32_t port_ = 0;
};

/// A client link connected to a serving link.
class ClientLink {
 public:
  // The last argument is the time limit for connecting. A failure is reported with the link's own
  // error text.
  explicit ClientLink(int32_t port) {
    EXPECT_EQ(ccdlink_create(&link_), 0);
    EXPECT_EQ(ccdlink_Connect(link_, "127.0.0.1", port, 10), 0) << LastError(link_);
  }
  // Destroying the link also closes its connection, which the server reports as a Disconnected
  // event.
  ~ClientLink() { EXPECT_EQ(ccdlink_destroy(link_), 0); }
  ccdlink_t* Link() const { return link_; }

 private:
  ccdlink_t* link_ = nullptr;
};

// GoogleTest builds a new fixture for each test, so every test has its own server, port and event
// counters starting at zero. The exact counts checked below depend on that.
class CInterface : public ::testing::Test {
 protected:
  /// Takes one acquisition with the simulated camera and waits until it is over.
  void Acquire(ccdlink_t* c) {
    // A failed ASSERT here leaves only Acquire; the calling test goes on with its next line.
    ASSERT_EQ(ccdlink_SetAcquisitionMode(c, 1), 0);
    ASSERT_EQ(ccdlink_SetExposureTime(c, 0.01f), 0);
    ASSERT_EQ(ccdlink_StartAcquisition(c), 0);
    // Starts as acquiring because a failed GetStatus leaves the output alone: the polling then
    // goes on instead of taking an unset value for the end.
    int32_t status = CCDLINK_CODE_ACQUIRING;
    ASSERT_TRUE(Eventually([&] {
      EXPECT_EQ(ccdlink_GetStatus(c, &status), 0);
      return status != CCDLINK_CODE_ACQUIRING;
    }));
    ASSERT_EQ(status, CCDLINK_CODE_IDLE);
  }

  // Clients are local to the test bodies, so they are gone before the fixture's destructor stops
  // this server.
  ServingLink server;
};

TEST(CInterfaceAlone, VersionIsTheProjectsAndTheErrorTextsAreTheClasss) {
  EXPECT_STREQ(ccdlink_version(), CCDLINK_PROJECT_VERSION);
  // Besides known codes, the table covers coded numbers without a text, the lowest integer, and 0,
  // whose text is empty.
  const struct {
    int32_t number;
    const char* text;
  } cases[] = {
      {Coded(20002), "Command was successful!"},
      {Coded(20034), "The cooler is turned off."},
      {Coded(20202), "No response from Raman analyzer."},
      {Coded(20066), "First calling parameter invalid."},  // the general text of a parameter code
      {Coded(20016), "Unknown Error Number"},
      {Coded(0), "Unknown Error Number"},
      {INT32_MIN, "Unknown Error Number"},
      {CCDLINK_ERR_INVALID_CALL, "Invalid procedure call or argument"},
      {CCDLINK_ERR_OVERFLOW, "Overflow"},
      {CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE, "Subscript out of range"},
      {CCDLINK_ERR_DLL_LOAD, "Error in loading DLL"},
      {CCDLINK_ERR_INVALID_PROPERTY_VALUE, "Invalid property value"},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.number), c.text) << c.number;
  // Ties the header's constants to this program's own Coded, so the two ways of forming a number
  // cannot drift apart.
  EXPECT_EQ(Coded(20066), CCDLINK_CODE_PARAMETER1_INVALID + CCDLINK_CODED_ERROR_BASE);
}

TEST(CInterfaceAlone, TextsAreCutToTheBufferAndSaySo) {
  char text[8];
  // The filling makes any byte written beyond the stated size visible.
  std::memset(text, 'x', sizeof text);
  // Size 5 leaves room for four characters and the terminator at index 4, so text[5] is the first
  // byte outside.
  EXPECT_EQ(ccdlink_error_text(Coded(20002), text, 5), CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE);
  EXPECT_STREQ(text, "Comm");
  EXPECT_EQ(text[5], 'x') << "nothing is written past the size given";
  // With size 0 not even a terminator fits, so this is an invalid argument and not a cut text.
  EXPECT_EQ(ccdlink_error_text(Coded(20002), text, 0), CCDLINK_ERR_INVALID_CALL);
  EXPECT_EQ(ccdlink_error_text(Coded(20002), nullptr, 8), CCDLINK_ERR_INVALID_CALL);

  ccdlink_t* link = nullptr;
  ASSERT_EQ(ccdlink_create(&link), 0);
  // Two-byte characters (UTF-8 "ÄÄÄ"): a cut falls before a character, never inside one.
  ASSERT_EQ(ccdlink_set_Directory(link, "  D:\\\xC3\x84\xC3\x84\xC3\x84  "), 0);
  char full[CCDLINK_TEXT_SIZE];
  ASSERT_EQ(ccdlink_get_Directory(link, full, sizeof full), 0);
  EXPECT_STREQ(full, "D:\\\xC3\x84\xC3\x84\xC3\x84") << "spaces around it are removed";
  // "D:\" takes 3 bytes and each Ä takes 2, so the whole text is 9 bytes and needs 10 with its
  // terminator. A buffer of 6 holds 3 + 2 bytes and the terminator, which leaves one Ä.
  EXPECT_EQ(ccdlink_get_Directory(link, text, 6), CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE);
  EXPECT_STREQ(text, "D:\\\xC3\x84");
  EXPECT_NE(LastError(link).find("the text needs 10 bytes, the buffer holds 6"), std::string::npos) << LastError(link);
  ASSERT_EQ(ccdlink_destroy(link), 0);
}

TEST(CInterfaceAlone, PropertiesHaveTheClasssDefaultsAndKeepWhatIsSet) {
  ccdlink_t* link = nullptr;
  ASSERT_EQ(ccdlink_create(&link), 0);
  ASSERT_NE(link, nullptr);
  char text[CCDLINK_TEXT_SIZE];
  // Each row pairs a getter with its setter, the default and a different value to set, so the
  // second read cannot pass on a leftover default. A new numeric property needs only a new row.
  const struct {
    int32_t(CCDLINK_CALL* get)(ccdlink_t*, int32_t*);
    int32_t(CCDLINK_CALL* set)(ccdlink_t*, int32_t);
    int32_t initial, value;
  } numbers[] = {
      {ccdlink_get_Client, ccdlink_set_Client, 1, 0},
      {ccdlink_get_ResponseTimeout, ccdlink_set_ResponseTimeout, 5, -3},
      {ccdlink_get_PipelineDepth, ccdlink_set_PipelineDepth, 1, 256},
      {ccdlink_get_BulkDownload, ccdlink_set_BulkDownload, 0, 1},
      {ccdlink_get_FrameTimeout, ccdlink_set_FrameTimeout, 0, 30},
      {ccdlink_get_IdleTimeout, ccdlink_set_IdleTimeout, 0, 600},
      {ccdlink_get_MaxImageValues, ccdlink_set_MaxImageValues, 2147483647, 1000},
  };
  for (const auto& n : numbers) {
    // -99 is neither a default nor a set value in the table, so a getter that reports success
    // without writing is caught.
    int32_t value = -99;
    EXPECT_EQ(n.get(link, &value), 0);
    EXPECT_EQ(value, n.initial);
    EXPECT_EQ(n.set(link, n.value), 0);
    EXPECT_EQ(n.get(link, &value), 0);
    EXPECT_EQ(value, n.value);
  }
  int32_t value = -1;
  // The loop left Client at 0, so reading 1 afterwards shows that this call changed it.
  EXPECT_EQ(ccdlink_set_Client(link, 7), 0);
  EXPECT_EQ(ccdlink_get_Client(link, &value), 0);
  EXPECT_EQ(value, 1) << "any other value than 0 is yes, read as 1";
  EXPECT_EQ(ccdlink_get_Connected(link, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ccdlink_get_ListeningPort(link, &value), 0);
  EXPECT_EQ(value, 0);

  // The loop left the depth at 256, which is the value that must survive the refusal.
  EXPECT_EQ(ccdlink_set_PipelineDepth(link, 0), CCDLINK_ERR_INVALID_PROPERTY_VALUE);
  EXPECT_EQ(LastError(link), "Invalid property value");
  EXPECT_EQ(ccdlink_get_PipelineDepth(link, &value), 0);
  EXPECT_EQ(value, 256) << "a refused value changes nothing";

  const struct {
    int32_t(CCDLINK_CALL* get)(ccdlink_t*, char*, int32_t);
    int32_t(CCDLINK_CALL* set)(ccdlink_t*, const char*);
    const char *initial, *value;
  } texts[] = {
      {ccdlink_get_Directory, ccdlink_set_Directory, "C:\\Camera\\", "/opt/camera"},
      {ccdlink_get_DriverLibrary, ccdlink_set_DriverLibrary, "atmcd32d.dll", "/opt/camera/libdriver.so"},
      {ccdlink_get_ListenAddress, ccdlink_set_ListenAddress, "", "127.0.0.1"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(t.get(link, text, sizeof text), 0);
    EXPECT_STREQ(text, t.initial);
    EXPECT_EQ(t.set(link, t.value), 0);
    EXPECT_EQ(t.get(link, text, sizeof text), 0);
    EXPECT_STREQ(text, t.value);
  }
  EXPECT_EQ(ccdlink_set_DriverLibrary(link, ""), CCDLINK_ERR_INVALID_CALL);

  // The answer comes through the output; the return value is 0 for yes and no alike.
  EXPECT_EQ(ccdlink_IsDotAddress(link, "192.168.1.20", &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(ccdlink_IsDotAddress(link, "camera.lab", &value), 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(ccdlink_destroy(link), 0);
}

TEST(CInterfaceAlone, NullHandlesAndPointersAreRefusedWith5) {
  int32_t value = 0;
  char text[16];
  EXPECT_EQ(ccdlink_create(nullptr), CCDLINK_ERR_INVALID_CALL);
  // Destroying a null handle succeeds and does nothing, unlike the other calls here, so cleanup
  // code needs no test for null.
  EXPECT_EQ(ccdlink_destroy(nullptr), 0);
  EXPECT_EQ(ccdlink_last_error(nullptr, text, sizeof text), CCDLINK_ERR_INVALID_CALL);
  EXPECT_EQ(ccdlink_get_Client(nullptr, &value), CCDLINK_ERR_INVALID_CALL);
  EXPECT_EQ(ccdlink_get_ListeningPort(nullptr, &value), CCDLINK_ERR_INVALID_CALL);
  EXPECT_EQ(ccdlink_GetStatus(nullptr, &value), CCDLINK_ERR_INVALID_CALL);
  EXPECT_EQ(ccdlink_Connect(nullptr, "127.0.0.1", 4100, 1), CCDLINK_ERR_INVALID_CALL);
  EXPECT_EQ(ccdlink_StopServing(nullptr), CCDLINK_ERR_INVALID_CALL);
  EXPECT_EQ(ccdlink_Serve(nullptr, 0), CCDLINK_ERR_INVALID_CALL);

  ccdlink_t* link = nullptr;
  ASSERT_EQ(ccdlink_create(&link), 0);
  // The calls run while the array is being initialised, and a braced list is evaluated from left
  // to right. That fixes which error is the last one; the other texts only label a failed check.
  const struct {
    int32_t number;
    const char* says;
  } cases[] = {
      {ccdlink_Connect(link, nullptr, 4100, 1), "strAddress is NULL"},
      {ccdlink_Connect(link, "127.0.0.1", 0, 1), "intPort is 0: a port is 1 to 65535"},
      {ccdlink_Connect(link, "127.0.0.1", 65536, 1), "intPort is 65536"},
      {ccdlink_Serve(link, -1), "intPort is -1"},
      {ccdlink_Serve(link, 4100), "ccdlink_Serve needs the server role"},
      {ccdlink_IsDotAddress(link, nullptr, &value), "szAddress is NULL"},
      {ccdlink_SetRandomTrack(link, 1, nullptr, 2), "lngTrackArray is NULL with a length of 2"},
      {ccdlink_I2CBurstRead(link, 0x50, 4, nullptr, -1), "bytDataArrayLength is -1"},
      {ccdlink_GetAcquiredData(link, &value, 1, 0), "lngSize is 0: at least 1 value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.number, CCDLINK_ERR_INVALID_CALL) << c.says;
  }
  // Each case's text, in the order made: the last one is kept.
  EXPECT_EQ(LastError(link), "Invalid procedure call or argument: lngSize is 0: at least 1 value");
  ASSERT_EQ(ccdlink_destroy(link), 0);
}

TEST_F(CInterface, EventsAreRaisedThroughTheCallbacksWithTheirUserPointer) {
  // Starting to listen raises Disconnected once before any client exists, which is why the count
  // after one client is 2.
  EXPECT_EQ(server.events.disconnected.load(), 1) << "once listening has begun";
  {
    // The inner scope destroys the client, and so closes its connection, before the wait below.
    ClientLink client(server.Port());
    int32_t x = 0, y = 0;
    ASSERT_EQ(ccdlink_GetDetector(client.Link(), &x, &y), 0) << LastError(client.Link());
    EXPECT_EQ(x, 1024);
    EXPECT_EQ(y, 256);
  }
  // The server notices the closing on its own thread, so the count has to be polled.
  ASSERT_TRUE(Eventually([&] { return server.events.disconnected.load() == 2; })) << "after the client";
  EXPECT_EQ(server.events.connected.load(), 1);
  // Busy comes once per request, and GetDetector was the only one. Idle is only given a lower
  // bound.
  EXPECT_EQ(server.events.busy.load(), 1);
  EXPECT_GE(server.events.idle.load(), 1);
  const auto log = server.events.Log();
  ASSERT_EQ(log.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the line open.
  EXPECT_EQ(log[0].rfind("Server mode started: ", 0), 0u) << log[0];
  EXPECT_EQ(log[1], "GetDetector");
}

TEST_F(CInterface, CameraErrorsHaveTheClasssNumberAndTheCommandsText) {
  ClientLink client(server.Port());
  ccdlink_t* c = client.Link();
  // The number tells which parameter was refused: 20066 is the first and 20069 the fourth, here
  // the end pixel 5000 on a detector 1024 wide. The text depends on the command, so three
  // different texts share 20066.
  const struct {
    int32_t number;
    int32_t expected;
    const char* text;
  } cases[] = {
      {ccdlink_SetExposureTime(c, -1.0f), Coded(20066), "Invalid exposure time."},
      {ccdlink_SetShutter(c, 5, 0, 0, 0), Coded(20066), "Invalid shutter type."},
      {ccdlink_SetImage(c, 1, 1, 1, 5000, 1, 10), Coded(20069), "Invalid horizontal end pixel."},
      {ccdlink_GetHorizontalSpeed(c, 99, nullptr), Coded(20066), "Invalid speed index."},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.number, k.expected) << k.text;
  }
  // The texts, one call after the other: each is the last error when it is read.
  EXPECT_EQ(ccdlink_SetShutter(c, 5, 0, 0, 0), Coded(20066));
  EXPECT_EQ(LastError(c), "Invalid shutter type.");
  EXPECT_EQ(ccdlink_SetImage(c, 1, 1, 1, 5000, 1, 10), Coded(20069));
  EXPECT_EQ(LastError(c), "Invalid horizontal end pixel.");
  int32_t status = 0;
  EXPECT_EQ(ccdlink_GetStatus(c, &status), 0) << "a call that succeeds";
  EXPECT_EQ(LastError(c), "Invalid horizontal end pixel.") << "leaves the last error";

  // Outputs are written only by a call that succeeds; the status codes that the class accepts
  // come back as outputs.
  int32_t temperature = 12345, tempStatus = 12345;
  ASSERT_EQ(ccdlink_GetTemperature(c, &temperature, &tempStatus), 0) << LastError(c);
  EXPECT_NE(temperature, 12345);
  // Any of the three codes will do, since the test does not control how far the cooling has come.
  EXPECT_TRUE(tempStatus == CCDLINK_CODE_TEMPERATURE_NOT_REACHED || tempStatus == CCDLINK_CODE_TEMPERATURE_STABILIZED ||
              tempStatus == CCDLINK_CODE_TEMPERATURE_NOT_STABILIZED)
      << tempStatus;
  int32_t abortStatus = 0;
  ASSERT_EQ(ccdlink_AbortAcquisition(c, &abortStatus), 0);
  EXPECT_EQ(abortStatus, CCDLINK_CODE_IDLE);
  EXPECT_EQ(ccdlink_AbortAcquisition(c, nullptr), 0) << "an output that is not wanted";
  ASSERT_EQ(ccdlink_CoolerOFF(c), 0);
  // Both outputs get the marker value again, so that the refused call can be seen to leave them
  // alone.
  temperature = tempStatus = 12345;
  EXPECT_EQ(ccdlink_GetTemperature(c, &temperature, &tempStatus), Coded(20034));
  EXPECT_EQ(LastError(c), "The cooler is turned off.");
  EXPECT_EQ(temperature, 12345);
  EXPECT_EQ(tempStatus, 12345);
  float exposure = 0, accumulate = 0, kinetic = 0;
  ASSERT_EQ(ccdlink_SetExposureTime(c, 0.25f), 0);
  ASSERT_EQ(ccdlink_GetAcquisitionTimings(c, &exposure, &accumulate, &kinetic), 0);
  // 0.25 is a power of two and exact in binary, so plain equality is a fair comparison.
  EXPECT_EQ(exposure, 0.25f) << "reals travel bit for bit";
}

TEST_F(CInterface, ARefusedConnectionEndsConnectAtOnceWithTheSystemsError) {
  // A port that served a moment ago and listens no more.
  int32_t port = 0;
  {
    // Leaving the scope stops this second server and closes its port, so its number very probably
    // has no listener when the client tries it.
    ServingLink other;
    port = other.Port();
  }
  ccdlink_t* link = nullptr;
  ASSERT_EQ(ccdlink_create(&link), 0);
  const auto start = Clock::now();
  const int32_t number = ccdlink_Connect(link, "127.0.0.1", port, 30);
  // The limit given is 30 seconds, so ending within 25 shows that the refusal itself ended the
  // call.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(25)) << "not at the time limit";
  // Coded errors are negative, so a positive number also rules out Coded(20201).
  EXPECT_GT(number, 0) << "a number of the system, not 20201";
  EXPECT_EQ(LastError(link), ErrorText(number)) << "the system's text, as error_text gives it";
  // Starts as 1 so that a getter that writes nothing would fail the check.
  int32_t connected = 1;
  EXPECT_EQ(ccdlink_get_Connected(link, &connected), 0);
  EXPECT_EQ(connected, 0);
  ASSERT_EQ(ccdlink_destroy(link), 0);
}

TEST(CInterfaceAlone, AnAddressWithoutAHostEndsConnectAtOnceWithANumberWhoseTextIsItsOwn) {
  ccdlink_t* link = nullptr;
  ASSERT_EQ(ccdlink_create(&link), 0);
  const auto start = Clock::now();
  // Spaces only: the resolver fails on it without asking anyone.
  const int32_t number = ccdlink_Connect(link, "   ", 4100, 30);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(25)) << "not at the time limit";
  ASSERT_NE(number, 0);
  ASSERT_NE(number, Coded(20201));
  const std::string text = LastError(link);
  // The number depends on the system's resolver, so two outcomes are accepted. The general number
  // 5 says nothing about the cause, so its text has to name the address; a system number has to
  // carry the system's text.
  if (number == CCDLINK_ERR_INVALID_CALL) {
    EXPECT_EQ(text.rfind("Invalid procedure call or argument: no connection to \"   \": ", 0), 0u) << text;
  } else {
    EXPECT_EQ(text, ErrorText(number)) << "a number of the system, with its text";
  }
  ASSERT_EQ(ccdlink_destroy(link), 0);
}

TEST(CInterfaceAlone, ADriverLibraryThatCannotBeLoadedEndsServeWith48) {
  ccdlink_t* link = nullptr;
  ASSERT_EQ(ccdlink_create(&link), 0);
  // Without the server role, Serve would be refused for that reason before the library mattered.
  ASSERT_EQ(ccdlink_set_Client(link, 0), 0);
  ASSERT_EQ(ccdlink_set_ListenAddress(link, "127.0.0.1"), 0);
  // Setting the name succeeds even though no such library exists; the failure appears only when
  // Serve loads it.
  ASSERT_EQ(ccdlink_set_DriverLibrary(link, "no-such-camera-driver-library"), 0);
  // Serve fails at once, so it can run on the test's own thread.
  EXPECT_EQ(ccdlink_Serve(link, 0), CCDLINK_ERR_DLL_LOAD);
  EXPECT_EQ(LastError(link).rfind("Error in loading DLL", 0), 0u) << LastError(link);
  ASSERT_EQ(ccdlink_destroy(link), 0);
}

TEST_F(CInterface, ADownloadFillsTheCallersBufferAndReportsEachPiece) {
  ClientLink client(server.Port());
  ccdlink_t* c = client.Link();
  ASSERT_EQ(ccdlink_SetReadMode(c, 4), 0);
  // Columns 1 to 1024 and rows 1 to 10 give the 10240 values of kValues.
  ASSERT_EQ(ccdlink_SetImage(c, 1, 1, 1, 1024, 1, 10), 0);
  Acquire(c);
  constexpr int32_t kValues = 1024 * 10;
  struct Progress {
    std::vector<std::pair<int32_t, int32_t>> calls;
    // A static member function has no hidden object parameter, so it fits the C callback type; the
    // user pointer leads back to the object.
    static void CCDLINK_CALL On(void* user, int32_t done, int32_t total) {
      static_cast<Progress*>(user)->calls.emplace_back(done, total);
    }
  } progress;
  ASSERT_EQ(ccdlink_on_AcquiredDataProgress(c, &Progress::On, &progress), 0);

  // One value more than the image, as a sentinel that no download may touch.
  std::vector<int32_t> first(kValues + 1, -7), second(kValues + 1, -7);
  ASSERT_EQ(ccdlink_GetAcquiredData(c, first.data(), kValues, kValues), 0) << LastError(c);
  // The image arrives in ten pieces of 1024 values. Progress reports the running total, from
  // (1024, 10240) to (10240, 10240).
  ASSERT_EQ(progress.calls.size(), 10u);
  for (size_t i = 0; i < progress.calls.size(); ++i) {
    EXPECT_EQ(progress.calls[i], std::make_pair(static_cast<int32_t>(1024 * (i + 1)), kValues));
  }
  EXPECT_EQ(first[kValues], -7);
  for (int32_t i = 0; i < kValues; ++i) ASSERT_GT(first[i], 0) << "every value is the camera's, at " << i;

  // The same frame again, with piece requests in flight: the same values.
  ASSERT_EQ(ccdlink_on_AcquiredDataProgress(c, nullptr, nullptr), 0);
  ASSERT_EQ(ccdlink_set_PipelineDepth(c, 8), 0);
  // The buffer may be longer than the download. Its extra element must stay -7, or the comparison
  // of the whole vectors below fails.
  ASSERT_EQ(ccdlink_GetAcquiredData(c, second.data(), kValues + 1, kValues), 0) << LastError(c);
  EXPECT_EQ(first, second);
  EXPECT_EQ(progress.calls.size(), 10u) << "a removed callback is not called";
}

TEST_F(CInterface, ABufferShorterThanTheDownloadIsRefusedBeforeAnythingIsSent) {
  ClientLink client(server.Port());
  ccdlink_t* c = client.Link();
  int32_t status = 0;
  ASSERT_EQ(ccdlink_GetStatus(c, &status), 0);
  // Taken after a completed exchange, so the count is settled and later requests can be measured
  // against it.
  const int busy = server.events.busy.load();
  std::vector<int32_t> buffer(100, -7);
  // The buffer really has 100 elements; only the stated length of 99 is too short, and that is
  // what the call goes by.
  EXPECT_EQ(ccdlink_GetAcquiredData(c, buffer.data(), 99, 100), CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE);
  EXPECT_EQ(LastError(c), "Subscript out of range: lngArray holds 99 values, fewer than lngSize (100)");
  EXPECT_EQ(buffer, std::vector<int32_t>(100, -7));
  // Arrays without elements: refused by the class before sending.
  EXPECT_EQ(ccdlink_SetRandomTrack(c, 0, nullptr, 0), CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE);
  EXPECT_EQ(ccdlink_I2CBurstWrite(c, 0x50, 0, nullptr, 0), CCDLINK_ERR_SUBSCRIPT_OUT_OF_RANGE);
  EXPECT_EQ(LastError(c), "Subscript out of range");
  // This request serves as a marker: had one of the refused calls reached the server, the count
  // would have grown by more than one.
  ASSERT_EQ(ccdlink_GetStatus(c, &status), 0);
  EXPECT_EQ(server.events.busy.load(), busy + 1) << "the server saw only the GetStatus after them";
}

TEST_F(CInterface, ADisconnectFromTheProgressCallbackEndsTheDownload) {
  ClientLink client(server.Port());
  ccdlink_t* c = client.Link();
  ASSERT_EQ(ccdlink_SetReadMode(c, 4), 0);
  ASSERT_EQ(ccdlink_SetImage(c, 1, 1, 1, 1024, 1, 10), 0);
  Acquire(c);
  struct Stop {
    ccdlink_t* link;
    int calls = 0;
    int32_t disconnected = -1;
    static void CCDLINK_CALL On(void* user, int32_t, int32_t) {
      auto* s = static_cast<Stop*>(user);
      // Disconnects during the second of ten pieces, so most of the image is still to come.
      if (++s->calls == 2) s->disconnected = ccdlink_Disconnect(s->link);
    }
  } stop{c};
  ASSERT_EQ(ccdlink_on_AcquiredDataProgress(c, &Stop::On, &stop), 0);
  std::vector<int32_t> image(1024 * 10);
  const int32_t number = ccdlink_GetAcquiredData(c, image.data(), static_cast<int32_t>(image.size()), 1024 * 10);
  // Only failure is required; which number the broken download returns is left open.
  EXPECT_NE(number, 0);
  EXPECT_EQ(stop.disconnected, 0) << "Disconnect waits for nothing: a callback may call it";
  // No further progress is reported after the disconnect.
  EXPECT_EQ(stop.calls, 2);
}

TEST_F(CInterface, I2CBytesAndListsTravelWithTheirLengths) {
  ClientLink client(server.Port());
  ccdlink_t* c = client.Link();
  const uint8_t written[] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_EQ(ccdlink_I2CBurstWrite(c, 0x50, 4, written, 4), 0) << LastError(c);
  uint8_t read[16];
  // 0x55 is neither zero nor one of the written bytes, so any element the read leaves alone shows
  // up.
  std::memset(read, 0x55, sizeof read);
  ASSERT_EQ(ccdlink_I2CBurstRead(c, 0x50, 4, read, 16), 0) << LastError(c);
  EXPECT_EQ(std::memcmp(read, written, 4), 0);
  for (int i = 4; i < 16; ++i) EXPECT_EQ(read[i], 0) << "the whole array is overwritten, at " << i;
  // A count beyond the bytes given is refused by the server, not read past them.
  EXPECT_EQ(ccdlink_I2CBurstWrite(c, 0x50, 8, written, 4), Coded(20067));
  EXPECT_EQ(LastError(c), "Invalid number of I2C bytes.");
  EXPECT_EQ(ccdlink_I2CBurstRead(c, 0x33, 4, read, 16), Coded(20081)) << "no device at that address";

  const int32_t tracks[] = {10, 29, 40, 59};
  // Each track takes two values, here 10 to 29 and 40 to 59, so the same four values are too few
  // for the three tracks of the next call.
  EXPECT_EQ(ccdlink_SetRandomTrack(c, 2, tracks, 4), 0) << LastError(c);
  EXPECT_EQ(ccdlink_SetRandomTrack(c, 3, tracks, 4), Coded(20066)) << "three tracks need six values";
  const int32_t area[] = {1, 1, 1, 100, 1, 10};
  EXPECT_EQ(ccdlink_SetComplexImage(c, 1, area, 6), 0) << LastError(c);
}

TEST_F(CInterface, CallsFromACallbackOrFromAnotherThreadWhileServingAreRefused) {
  ccdlink_t* s = server.Link();
  int32_t value = 0;
  // Even a plain property read is refused from this thread while the link serves. Reading the last
  // error and the listening port still works, and so does StopServing, on which the fixture's
  // destructor relies.
  EXPECT_EQ(ccdlink_get_Client(s, &value), CCDLINK_ERR_INVALID_CALL);
  EXPECT_NE(LastError(s).find("the link serves on another thread"), std::string::npos) << LastError(s);
  EXPECT_EQ(ccdlink_destroy(s), CCDLINK_ERR_INVALID_CALL) << "the link is kept";
  EXPECT_EQ(ccdlink_get_ListeningPort(s, &value), 0);
  EXPECT_EQ(value, server.Port());

  // Set before the client sends anything, so the first request's Busy makes the calls.
  server.events.tryCalls = true;
  ClientLink client(server.Port());
  int32_t status = 0;
  ASSERT_EQ(ccdlink_GetStatus(client.Link(), &status), 0);
  // The results are read without waiting, which relies on Busy being raised before the reply goes
  // out. On the serving thread a property can be read, but an exchange or destroy is refused.
  EXPECT_EQ(server.events.exchangeFromCallback.load(), CCDLINK_ERR_INVALID_CALL);
  EXPECT_EQ(server.events.plainFromCallback.load(), 0);
  EXPECT_EQ(server.events.destroyFromCallback.load(), CCDLINK_ERR_INVALID_CALL);
}

TEST_F(CInterface, ThreadsSharingOneLinkTakeTurns) {
  ClientLink client(server.Port());
  constexpr int kThreads = 4, kCalls = 50;
  // The failures are counted atomically and checked once after the threads have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        int32_t x = 0, y = 0;
        // Replies mixed up between threads would show as an error number or a wrong detector size.
        if (ccdlink_GetDetector(client.Link(), &x, &y) != 0 || x != 1024 || y != 256) ++failures;
      }
    });
  }
  // The threads use the client and the counter by reference, so they must end before either goes
  // out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads with 50 calls each make 200 requests; an exact match shows that none was lost or
  // sent twice.
  EXPECT_EQ(server.events.busy.load(), kThreads * kCalls);
}

}  // namespace
