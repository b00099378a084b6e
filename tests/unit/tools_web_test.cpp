// The web program's own rules, each alone: who may do what, the names a request may be
// addressed to, the slowing of token guesses, what each peer may hold, the pages' settings and
// their refusals in the page's words, and the event list.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Options.h"
#include "WebAccess.h"
#include "WebEvents.h"
#include "WebPeers.h"
#include "WebRequests.h"

namespace ccdlink::tools {
namespace {

using Json = nlohmann::json;

// Each row sets three switches and says whether viewing and controlling then need the token. The
// expected values are used twice: directly through TokenNeeded, and turned round for Allows,
// because a wrong token is refused exactly where one is needed. In the row true, true, true,
// viewing is open to anyone, but controlling still asks for the token.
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
    AccessRules r{c.loopback, c.require, c.publicView, "s3cret-s3cret-s3cret"};
    SCOPED_TRACE(testing::Message() << c.loopback << c.require << c.publicView);
    EXPECT_EQ(r.TokenNeeded(Need::View), c.view);
    EXPECT_EQ(r.TokenNeeded(Need::Control), c.control);
    EXPECT_TRUE(r.Allows(Need::Control, "s3cret-s3cret-s3cret"));
    // Where no token is needed a wrong one does no harm: in the first row control is false, so
    // Allows is expected to say yes even to an empty token.
    EXPECT_EQ(r.Allows(Need::Control, ""), !c.control);
    // The near misses are one character short, one trailing space too long and, for viewing, in
    // capitals. The comparison must not accept a prefix, trim spaces or ignore case.
    EXPECT_EQ(r.Allows(Need::Control, "s3cret-s3cret-s3cre"), !c.control);
    EXPECT_EQ(r.Allows(Need::Control, "s3cret-s3cret-s3cret "), !c.control);
    EXPECT_EQ(r.Allows(Need::View, "S3CRET-S3CRET-S3CRET"), !c.view);
  }
  // A rule that needs a token, with none made, lets nobody in.
  AccessRules none{false, false, false, ""};
  // TokensEqual("", "") is true, as the next test shows, so comparing alone would let an empty
  // token in here. Allows has to refuse because no token was made.
  EXPECT_FALSE(none.Allows(Need::View, ""));
}

TEST(WebAccess, TokensAreLongRandomOrGivenLongAndComparedWhole) {
  // Two tokens are made so that they can be compared with each other: 64 lower-case hex digits
  // spell 32 bytes, and a generator that repeated itself would pass the size and alphabet checks
  // but fail this one.
  const std::string a = NewToken(), b = NewToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(TokensEqual(a, a));
  EXPECT_FALSE(TokensEqual(a, a.substr(0, 63)));
  EXPECT_FALSE(TokensEqual("", "x"));
  // Two empty texts count as equal, so a caller must itself deal with the case that no token is
  // set.
  EXPECT_TRUE(TokensEqual("", ""));

  // The first token has exactly 16 characters, the shortest length taken. The second uses each of
  // the four punctuation marks allowed, and the third shows that a generated token passes the
  // check made on given ones.
  for (const std::string& good : {std::string("0123456789abcdef"), std::string("Lab-2024_camera.token~"), a}) {
    EXPECT_NO_THROW(CheckToken(good)) << good;
  }
  EXPECT_NO_THROW(CheckToken(std::string(256, 'a')));
  // The lengths 15 and 257 lie just outside the limits. The two tokens with a semicolon or a space
  // are 17 characters long, so only the rule about characters can refuse them, and the message
  // must say so.
  struct Case {
    std::string token;
    const char* error;
  } bad[] = {
      {"x", "--token: give 16 to 256 characters (without --token a random one is made)"},
      {"0123456789abcde", "--token: give 16 to 256 characters (without --token a random one is made)"},
      {std::string(257, 'a'), "--token: give 16 to 256 characters (without --token a random one is made)"},
      {"0123456789abcdef;", "--token: use letters, digits and - . _ ~ only"},
      {"0123456789 abcdef", "--token: use letters, digits and - . _ ~ only"},
  };
  for (const Case& c : bad) {
    try {
      CheckToken(c.token);
      // Reached only if CheckToken returned without throwing. ADD_FAILURE marks the test as failed
      // but lets the remaining rows run.
      ADD_FAILURE() << c.token << " was taken";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(WebAccess, ListenAddresses) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    // Loopback covers all the 127.x.x.x addresses tried, ::1 and localhost, but a name that merely
    // begins like one, such as 127.0.0.1.example, must not count, or a page open to others would
    // get the easier rules. An address that is neither loopback nor a wildcard has both flags
    // false.
    bool loopback, everywhere;
  } good[] = {{"127.0.0.1:8080", "127.0.0.1", 8080, true, false},
              {"127.1.2.3:0", "127.1.2.3", 0, true, false},
              {"[::1]:9000", "::1", 9000, true, false},
              {"localhost:80", "localhost", 80, true, false},
              {":8081", "127.0.0.1", 8081, true, false},
              {"0.0.0.0:8080", "0.0.0.0", 8080, false, true},
              {"[::]:8080", "::", 8080, false, true},
              {"127.0.0.1.example:80", "127.0.0.1.example", 80, false, false},
              {"192.168.1.20:8080", "192.168.1.20", 8080, false, false}};
  for (const Case& c : good) {
    const ListenAddress a = ParseListenAddress(c.text);
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.Loopback(), c.loopback) << c.text;
    EXPECT_EQ(a.Everywhere(), c.everywhere) << c.text;
  }
  // UrlHost puts back the brackets that host lacks. In a URL the colons of an IPv6 address would
  // otherwise run into the one before the port.
  EXPECT_EQ(ParseListenAddress("[::1]:1").UrlHost(), "[::1]");
  // In turn: no colon at all, an IPv6 address without brackets, a port one past what 16 bits hold,
  // an empty port and a port that is not a number.
  for (const char* bad : {"8080", "::1:8080", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:x"}) {
    EXPECT_THROW(ParseListenAddress(bad), UsageError) << bad;
  }
}

// A request's Host names the page only as the listen address, this computer or a name given
// allows; a name of another site that points here (DNS rebinding) is refused.
TEST(WebAccess, TheNamesARequestMayBeAddressedTo) {
  // The arguments are the listen address, extra names to allow, this computer's name and its
  // addresses. Listening on loopback, the computer's name does not become allowed by being passed
  // in: the row with lab-pc:8080 is refused.
  const HostNames loopback(ParseListenAddress("127.0.0.1:8080"), {}, "lab-pc", {"192.168.1.20", "127.0.0.1"});
  // The extra name goes through CheckAllowedHost first, which returns it in lower case. That is
  // why the row camera.example.org matches a name given in mixed case.
  const HostNames everywhere(ParseListenAddress("0.0.0.0:8080"), {CheckAllowedHost("Camera.Example.ORG")},
                             "lab-pc.example.org", {"192.168.1.20", "2001:db8::20", "127.0.0.1"});
  const HostNames v6(ParseListenAddress("[::1]:8080"), {}, "lab-pc", {});
  struct Case {
    const HostNames* names;
    // The Host header as sent. Its port plays no part, nor do capitals or a final dot, while an
    // empty value, an unclosed bracket or text after the bracket is refused.
    const char* host;
    const char* local;
    bool allowed;
  } cases[] = {
      {&loopback, "127.0.0.1:8080", "127.0.0.1", true},
      {&loopback, "localhost:8080", "127.0.0.1", true},
      {&loopback, "LOCALHOST.", "127.0.0.1", true},
      {&loopback, "localhost:9999", "127.0.0.1", true},  // a tunnel's port
      {&loopback, "127.0.0.2:8080", "127.0.0.1", true},
      {&loopback, "evil.test:8080", "127.0.0.1", false},
      {&loopback, "evil.test", "127.0.0.1", false},
      {&loopback, "lab-pc:8080", "127.0.0.1", false},  // its name is for a page others reach
      {&loopback, "", "127.0.0.1", false},
      {&loopback, "127.0.0.1.evil.test", "127.0.0.1", false},
      {&loopback, "[::1]:8080", "127.0.0.1", true},
      {&loopback, "[::1", "127.0.0.1", false},
      {&loopback, "[::1]x", "127.0.0.1", false},
      {&everywhere, "192.168.1.20:8080", "192.168.1.20", true},
      {&everywhere, "192.168.1.20:8080", "::ffff:192.168.1.20", true},
      {&everywhere, "10.1.1.1:8080", "10.1.1.1", true},  // the address the connection reached
      {&everywhere, "10.9.9.9:8080", "10.1.1.1", false},
      {&everywhere, "[2001:db8::20]:8080", "10.1.1.1", true},
      {&everywhere, "lab-pc.example.org:8080", "192.168.1.20", true},
      {&everywhere, "lab-pc:8080", "192.168.1.20", true},
      {&everywhere, "lab-pc.local", "192.168.1.20", true},
      {&everywhere, "camera.example.org", "192.168.1.20", true},
      {&everywhere, "evil.test:8080", "192.168.1.20", false},
      {&everywhere, "lab-pc.evil.test:8080", "192.168.1.20", false},
      {&v6, "[::1]:8080", "::1", true},
      {&v6, "localhost:8080", "::1", true},
      {&v6, "[::2]:8080", "::1", false},
  };
  for (const Case& c : cases) {
    // From lab-pc.example.org the short name lab-pc and lab-pc.local are accepted too. A match on
    // the first label alone would not do, since lab-pc.evil.test must be refused.
    EXPECT_EQ(c.names->Allows(c.host, c.local), c.allowed) << c.host << " reaching " << c.local;
  }
  // An IPv6 address keeps its brackets and is put in lower case. The refusals below cover a space,
  // a whole URL in place of a host, and nothing at all.
  EXPECT_EQ(CheckAllowedHost("[2001:DB8::1]"), "[2001:db8::1]");
  EXPECT_THROW(CheckAllowedHost("evil test"), UsageError);
  EXPECT_THROW(CheckAllowedHost("http://lab-pc/"), UsageError);
  EXPECT_THROW(CheckAllowedHost(""), UsageError);
}

TEST(WebAccess, WrongTokensLockAnAddressOutForLongerEachTime) {
  using namespace std::chrono_literals;
  TokenThrottle t;
  // Times are handed in to the throttle, so the test moves the clock itself and never sleeps.
  const auto t0 = TokenThrottle::Clock::time_point{} + 1h;
  for (int i = 0; i < TokenThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(t.Wait("10.0.0.1", t0), TokenThrottle::Clock::duration::zero());
    t.Failed("10.0.0.1", t0);
  }
  // All the free failures are now used up and there is still no wait; only the next failure starts
  // a lock.
  EXPECT_EQ(t.Wait("10.0.0.1", t0), TokenThrottle::Clock::duration::zero());
  // Each failure after the free ones doubles the lock, up to the longest.
  std::chrono::seconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  auto now = t0;
  for (auto lock : expected) {
    // Each round fails at the moment the previous lock ran out. The wait goes 1, 2, 4, 8, 16
    // seconds, and then 30 where doubling would give 32, and stays there.
    t.Failed("10.0.0.1", now);
    EXPECT_EQ(t.Wait("10.0.0.1", now), lock);
    EXPECT_EQ(t.Wait("10.0.0.2", now), TokenThrottle::Clock::duration::zero());  // another address
    now += lock;
    // The lock is over exactly when its time is up, not a tick later. The count of failures
    // outlives it, which is why the next round's lock is longer.
    EXPECT_EQ(t.Wait("10.0.0.1", now), TokenThrottle::Clock::duration::zero());
  }
  // Forgotten a while after the last failure: free guesses again, no more.
  now += TokenThrottle::kMemory + 1s;
  // After kMemory has passed the count starts from nothing: the same number of free failures, and
  // then a lock of 1 second instead of 30.
  for (int i = 0; i < TokenThrottle::kFreeFailures; ++i) t.Failed("10.0.0.1", now);
  EXPECT_EQ(t.Wait("10.0.0.1", now), TokenThrottle::Clock::duration::zero());
  t.Failed("10.0.0.1", now);
  EXPECT_EQ(t.Wait("10.0.0.1", now), 1s);
}

TEST(WebPeers, AddressesAreCountedByHostAndIpv6Network) {
  EXPECT_EQ(PeerKey("192.168.1.20"), "192.168.1.20");
  EXPECT_EQ(PeerKey("::ffff:192.168.1.20"), "192.168.1.20");
  // Two IPv6 addresses share a key when their first four groups, the /64 network, agree. A single
  // host can commonly use many addresses in its network, and counting each by itself would give it
  // a fresh allowance every time.
  EXPECT_EQ(PeerKey("2001:db8:1:2:aaaa::1"), PeerKey("2001:db8:1:2:bbbb::2"));
  EXPECT_NE(PeerKey("2001:db8:1:2::1"), PeerKey("2001:db8:1:3::1"));
}

TEST(WebPeers, TheLongestWaitingGiveWayAndStreamsAreLimitedPerAddressAndPool) {
  // The limits are small and differ enough that each can be reached by a handful of connections.
  // The steps below build on one another, so changing one number or one Open shifts the
  // expectations after it.
  WebLimits l;
  l.connections = 6;
  l.waitingPerAddress = 3;
  l.busyPerAddress = 2;
  l.streamsPerAddress = 2;
  l.streams = 3;
  l.tokenStreamsPerAddress = 1;
  l.tokenStreams = 2;
  PeerTable t(l);
  // An address with too many waiting: its longest-waiting gives way, not another address's.
  EXPECT_TRUE(t.Open(1, "a").evicted.empty());
  EXPECT_TRUE(t.Open(2, "b").evicted.empty());
  EXPECT_TRUE(t.Open(3, "a").evicted.empty());
  EXPECT_TRUE(t.Open(4, "a").evicted.empty());
  // Address a already has 1, 3 and 4 waiting, its limit of three, so connection 1 is evicted to
  // admit 5. Connection 2 of address b is untouched.
  auto admitted = t.Open(5, "a");
  EXPECT_TRUE(admitted.accepted);
  EXPECT_EQ(admitted.evicted, std::vector<uint64_t>{1});
  // The three are 3, 4 and 5: an evicted connection leaves the table at once, without a call to
  // Close.
  EXPECT_EQ(t.WaitingOf("a"), 3u);
  // One that has been answered waits anew: it now waits less long than 4 and 5.
  EXPECT_TRUE(t.Busy(3));
  // Going busy and back to waiting puts 3 at the end of the queue, which is now 4, 5, 3. The next
  // Open from a therefore evicts 4.
  t.Waiting(3);
  EXPECT_EQ(t.Open(6, "a").evicted, std::vector<uint64_t>{4});

  // Streams: per address, then in all; those with the token apart.
  EXPECT_EQ(t.ClaimStream(5, false), PeerTable::Stream::Granted);
  EXPECT_EQ(t.ClaimStream(6, false), PeerTable::Stream::Granted);
  // Connections 5 and 6 hold both of a's plain streams. The same connection is granted one with
  // the token, because that pool is counted separately.
  EXPECT_EQ(t.ClaimStream(3, false), PeerTable::Stream::AddressFull);
  EXPECT_EQ(t.ClaimStream(3, true), PeerTable::Stream::Granted);
  EXPECT_EQ(t.ClaimStream(2, false), PeerTable::Stream::Granted);
  EXPECT_EQ(t.Open(7, "c").evicted, std::vector<uint64_t>{});
  // Plain streams are held by 5, 6 and 2, the limit of three in all. Address c has none yet, so
  // the answer is AllFull and not AddressFull.
  EXPECT_EQ(t.ClaimStream(7, false), PeerTable::Stream::AllFull);
  EXPECT_EQ(t.ClaimStream(7, true), PeerTable::Stream::Granted);
  EXPECT_EQ(t.StreamsOf("a", false), 2u);
  EXPECT_EQ(t.StreamsOf("a", true), 1u);

  // Full, with nothing waiting: a new connection is refused, none is closed for it.
  EXPECT_EQ(t.Connections(), 5u);
  EXPECT_TRUE(t.Open(8, "d").accepted);
  // Six connections are open and 8 is the only one waiting, so it makes room for 9. Those holding
  // streams do not count as waiting, although they are older.
  const auto refused = t.Open(9, "d");
  EXPECT_EQ(refused.evicted, std::vector<uint64_t>{8});  // the one waiting gives way
  EXPECT_TRUE(refused.accepted);
  EXPECT_TRUE(t.Busy(9));
  // With 9 busy and the rest streaming there is nothing to evict, so the new connection is turned
  // away and does not add to the count of six.
  EXPECT_FALSE(t.Open(10, "e").accepted);
  EXPECT_EQ(t.Connections(), 6u);

  // Being answered, per address.
  t.Close(9);
  t.Close(7);
  EXPECT_TRUE(t.Open(11, "f").accepted);
  EXPECT_TRUE(t.Open(12, "f").accepted);
  EXPECT_TRUE(t.Busy(11));
  EXPECT_TRUE(t.Busy(12));
  t.Close(5);
  EXPECT_TRUE(t.Open(13, "f").accepted);
  // Address f already has 11 and 12 busy, its limit of two. The refusal leaves 13 in the table, so
  // once 11 closes the same call succeeds without a new Open.
  EXPECT_FALSE(t.Busy(13));
  // What a closed connection held is free again.
  t.Close(11);
  EXPECT_TRUE(t.Busy(13));
  t.Close(6);
  // Streams 5 and 6 went with their connections. Connection 3 is still open, but its stream
  // belongs to the token pool.
  EXPECT_EQ(t.StreamsOf("a", false), 0u);
}

TEST(WebRequests, SettingsAreCheckedAsTheCommandLineChecksThemAndRefusedInThePagesWords) {
  // A value may come as a JSON number or as text, as track-center does. The key live is for
  // CountFromJson, which reads the same kind of body, so it has to pass here without being refused
  // as unknown.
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
    // The setting at fault, so that the refusal can be tied to one input. It is empty when the
    // body as a whole is wrong. For a conflict between two settings one of them is named: bin when
    // fvb is combined with 2x2.
    const char* field;
  } bad[] = {
      {{{"exposure", -1}}, "Exposure: -1 is out of range 0 to 1000000", "exposure"},
      {{{"accumulations", "0"}}, "Accumulations: 0 is out of range 1 to 1000000", "accumulations"},
      {{{"bin", "abc"}}, "Binning: 'abc' is not of the form HxV, e.g. 2x2", "bin"},
      {{{"read-mode", "fvb"}, {"bin", "2x2"}},
       "Binning applies to read mode image only: tracks are read at the full width",
       "bin"},
      {{{"read-mode", "random-track"}},
       "Read mode random-track needs track rows, e.g. track rows 10-29,40-59",
       "read-mode"},
      {{{"track-rows", "5"}, {"read-mode", "random-track"}},
       "Track rows: '5' is not of the form FIRST-LAST",
       "track-rows"},
      {{{"shutter", "half"}}, "Shutter: 'half' is not one of auto, open, closed", "shutter"},
      {{{"out", "/etc/passwd"}}, "unknown setting 'out'", "out"},
      {{{"exposure", true}}, "Exposure: a number or a text is expected", "exposure"},
      {Json::array(), "the settings must be a JSON object", ""},
  };
  for (const Case& c : bad) {
    try {
      AcquireFromJson(c.body);
      ADD_FAILURE() << c.body.dump() << " was taken";
    } catch (const FieldError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_EQ(e.Field(), c.field) << c.error;
    }
  }
}

TEST(WebRequests, SetPointsAreWholeDecimalDegreesAndSeriesAreCounted) {
  struct Good {
    Json value;
    int32_t degrees;
  } good[] = {{-60, -60}, {"-60", -60}, {" 15 ", 15}, {"+5", 5}, {0, 0}};
  // Text may carry spaces round it and a plus sign; a number and its text give the same degrees.
  for (const Good& g : good) EXPECT_EQ(SetPointFromJson(Json{{"value", g.value}}), g.degrees) << g.value.dump();
  struct Bad {
    Json body;
    // Hexadecimal and exponent forms are refused although many number parsers take them, and -60.5
    // is refused, not rounded. A text is quoted in the message and a number is not. 99999 is whole
    // but outside the range, and gets the same words.
    const char* error;
  } bad[] = {
      {{{"value", "0x10"}}, "Set point: '0x10' is not a whole number of degrees C, e.g. -60"},
      {{{"value", "1e1"}}, "Set point: '1e1' is not a whole number of degrees C, e.g. -60"},
      {{{"value", "-60.5"}}, "Set point: '-60.5' is not a whole number of degrees C, e.g. -60"},
      {{{"value", -60.5}}, "Set point: -60.5 is not a whole number of degrees C, e.g. -60"},
      {{{"value", "cold"}}, "Set point: 'cold' is not a whole number of degrees C, e.g. -60"},
      {{{"value", "99999"}}, "Set point: '99999' is not a whole number of degrees C, e.g. -60"},
      {{{"value", ""}}, "Set point: give a whole number of degrees C, e.g. -60"},
      {{{"val", 1}}, "Set point: give a whole number of degrees C, e.g. -60"},
  };
  for (const Bad& b : bad) {
    try {
      SetPointFromJson(b.body);
      ADD_FAILURE() << b.body.dump() << " was taken";
    } catch (const FieldError& e) {
      EXPECT_EQ(std::string(e.what()), b.error);
    }
  }

  EXPECT_EQ(CountFromJson(Json::object()).kind, AcquireCount::Kind::Once);
  EXPECT_EQ(CountFromJson(Json{{"live", true}}).kind, AcquireCount::Kind::Live);
  // A live flag of false is the same as none, so the series still counts. Only live set to true
  // together with a series is a contradiction, and that is refused below.
  EXPECT_EQ(CountFromJson(Json{{"live", false}, {"series", "12"}}).series, 12);
  EXPECT_EQ(CountFromJson(Json{{"series", 3}}).kind, AcquireCount::Kind::Series);
  for (const Json& b : {Json{{"series", 0}}, Json{{"series", "0x10"}}, Json{{"series", 10001}},
                        Json{{"series", "many"}}, Json{{"series", 2}, {"live", true}}}) {
    EXPECT_THROW(CountFromJson(b), FieldError) << b.dump();
  }
}

TEST(WebEvents, ViewersReadInOrderAndOneBehindTheListIsToldSo) {
  // The hub keeps the last three events. Ids start at 1, so a viewer that has seen nothing asks
  // with 0.
  EventHub hub(3);
  int wakes = 0;
  hub.Listen([&] { ++wakes; });
  EXPECT_TRUE(hub.Wait(0, std::chrono::milliseconds(0)).messages.empty());
  for (int i = 1; i <= 3; ++i) hub.Publish("n", std::to_string(i));
  EXPECT_EQ(wakes, 3);
  // Wait returns what came after the id given, here 2 and 3, and last is the id to ask with next
  // time.
  auto b = hub.Wait(1, std::chrono::milliseconds(0));
  ASSERT_EQ(b.messages.size(), 2u);
  // The text is already in the form of server-sent events, where the blank line ends the message.
  EXPECT_EQ(b.messages[0], "id: 2\nevent: n\ndata: 2\n\n");
  EXPECT_EQ(b.last, 3u);
  hub.Publish("n", "4");
  // The fourth event pushed out the first, and this viewer would have needed it. missed tells it
  // that what it gets has a gap.
  b = hub.Wait(0, std::chrono::milliseconds(0));  // event 1 is gone
  EXPECT_TRUE(b.missed);
  EXPECT_EQ(b.last, 4u);
  // A waiting viewer wakes for a new event and for the close.
  std::thread later([&] { hub.Publish("n", "5"); });
  b = hub.Wait(4, std::chrono::seconds(5));
  // The listener adds to wakes, a plain int, during Publish. Joining first makes sure that is
  // finished before wakes is read below.
  later.join();
  EXPECT_EQ(b.messages, std::vector<std::string>{"id: 5\nevent: n\ndata: 5\n\n"});
  hub.Listen(nullptr);
  hub.Close();
  // Three events, then the fourth and the fifth. The listener was taken away before Close, so the
  // close adds nothing.
  EXPECT_EQ(wakes, 5);
  EXPECT_TRUE(hub.Wait(5, std::chrono::seconds(5)).closed);
}

}  // namespace
}  // namespace ccdlink::tools
