// The server's parts on their own: ids, names and dates, the rate limiter,
// verification by playing, and the SQLite store.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/catalogue.h"
#include "server/board_cache.h"
#include "server/entry.h"
#include "server/options.h"
#include "server/pool.h"
#include "server/proxy.h"
#include "server/rate_limit.h"
#include "server/sha256.h"
#include "server/store.h"
#include "server/verify.h"
#include "tests/support/scratch.h"

namespace varleto::server {
namespace {

// Calls the server's parts directly, with no server running: most tests walk a table of cases in
// one loop and put the case into the failure text. Replays are read from the source tree below
// VARLETO_SOURCE_DIR, so the tests need that tree at run time. The rate limiter is handed its
// times, so its tests never sleep, while the pool test holds its one worker on a condition
// variable to fix what is queued. Each store test works on its own scratch folder and reopens the
// database file to see what was really kept.
std::string replayFile(const char* name) {
  return varleto::testing::readAll(std::string(VARLETO_SOURCE_DIR) + "/docs/replays/" + name);
}

TEST(Sha256, KnownDigests) {
  const struct {
    // Held as std::string so that the long inputs can be built by count. The lengths matter: 56
    // bytes leave no room for SHA-256's padding in the first 64-byte block, and 64 bytes fill a
    // block exactly, so both need a further one.
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.in), c.hex) << c.in.size() << " bytes";
  // An id is the first 16 hex digits of the SHA-256 of the bytes, as the "abc" digest above shows,
  // so equal bytes give equal ids.
  EXPECT_EQ(entryId("abc"), "ba7816bf8f01cfea");
}

TEST(Entry, NamesIdsAndDates) {
  const struct {
    const char* raw;
    const char* kept;  // null: refused
  } names[] = {
      {"Ana", "Ana"},
      {"  Ana Maria  ", "Ana Maria"},
      {"a-b_c.d 9", "a-b_c.d 9"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"ABCDEFGHIJKLMNOPQ", nullptr},
      {"", nullptr},
      {"    ", nullptr},
      {"<b>", nullptr},
      {"a'b", nullptr},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"cafe\xcc\x81", "caf\xc3\xa9"},
      {"tab\there", nullptr},
      {"a;b", nullptr},
  };
  for (const auto& n : names) {
    std::string why;
    const auto got = checkName(n.raw, &why);
    if (n.kept) {
      EXPECT_EQ(got.value_or("(refused)"), n.kept) << n.raw;
    } else {
      EXPECT_FALSE(got) << n.raw;
      EXPECT_FALSE(why.empty());
    }
  }
  std::string why;
  EXPECT_FALSE(checkName(std::string("a\0b", 3), &why));

  EXPECT_TRUE(isEntryId("0123456789abcdef"));
  for (const char* bad :
       {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdefa", "' OR 1=1 --x"})
    EXPECT_FALSE(isEntryId(bad)) << bad;

  EXPECT_EQ(formatDate(0), "1970-01-01");
  EXPECT_EQ(formatTime(951782400 + 3661), "2000-02-29T01:01:01Z");
  EXPECT_EQ(dayOf(86399), 0);
  EXPECT_EQ(dayOf(86400), 1);
  for (const char* good : {"2000-02-29", "2026-12-31", "1970-01-01"})
    EXPECT_EQ(formatDate(parseDate(good).value_or(-1)), good);
  for (const char* bad : {"2023-02-29", "2023-02-30", "2023-13-01", "2023-1-01", "1969-12-31",
                          "20230101", "2023-01-01x", ""})
    EXPECT_FALSE(parseDate(bad)) << bad;
}

TEST(Options, CommandLine) {
  Options o;
  std::string why;
  ASSERT_TRUE(
      parseOptions({"--listen", "[::1]:9000", "--site", "s", "--database", "sqlite:x", "--workers",
                    "3", "--submit-rate", "0", "--verify-rate", "0", "--queue-ticks", "432000"},
                   &o, &why));
  EXPECT_EQ(o.listen, "[::1]:9000");
  EXPECT_EQ(o.site.value_or(""), "s");
  EXPECT_EQ(o.workers, 3u);
  // Zero is a legal rate, and for the limiter it means no limit; zero workers, below, is refused.
  EXPECT_EQ(o.submitRate, 0u);
  EXPECT_EQ(o.verifyRate, 0u);
  EXPECT_EQ(o.queueTicks, 432000u);
  EXPECT_EQ(Options().verifyRate, 216000u);  // an hour of play a minute
  // An unknown flag, a missing value, and values out of range or not numbers. 1000 queue ticks is
  // a proper number but too small, while 432000 passed above.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--port", "1"},
                                             {"--listen"},
                                             {"--workers", "0"},
                                             {"--queue", "x"},
                                             {"--queue-ticks", "1000"},
                                             {"--timeout", "-1"}}) {
    Options p;
    EXPECT_FALSE(parseOptions(bad, &p, &why)) << bad[0];
    // The reason must name the flag at fault, which is the first word of each case.
    EXPECT_NE(why.find(bad[0]), std::string::npos) << why;
  }
  StoreUrl url;
  EXPECT_TRUE(parseStoreUrl("sqlite:/tmp/a.db", &url, &why));
  EXPECT_EQ(url.kind, StoreUrl::kSqlite);
  // The target is everything after "sqlite:", so an absolute path keeps its leading slash. A bare
  // path is refused below, since the scheme is what picks the kind of store.
  EXPECT_EQ(url.target, "/tmp/a.db");
  EXPECT_TRUE(parseStoreUrl("postgresql://u@h/db", &url, &why));
  EXPECT_EQ(url.kind, StoreUrl::kPostgres);
  for (const char* bad : {"sqlite:", "mysql://x", "/tmp/a.db"})
    EXPECT_FALSE(parseStoreUrl(bad, &url, &why)) << bad;
}

// The default database sits in the game's data folder, found as the kept
// record's is.
TEST(Options, DefaultDatabase) {
  // XDG_DATA_HOME wins when it is set, and its trailing slash is not doubled. When neither
  // variable holds an absolute path there is no default, and the result is empty.
  const struct {
    const char* xdg;
    const char* home;
    const char* database;
  } cases[] = {
      {"/data/", "/home/ana", "sqlite:/data/varleto/scores.db"},
      {nullptr, "/home/ana", "sqlite:/home/ana/.local/share/varleto/scores.db"},
      {"data", "home", ""},
  };
  // Null unsets the variable, which is not the same as setting it to an empty string.
  auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Copied before the loop, because setenv and unsetenv may invalidate what getenv returned.
  // Afterwards the old pointers serve only to tell a set variable from an unset one.
  const std::string keptXdg = xdg ? xdg : "", keptHome = home ? home : "";
  for (const auto& c : cases) {
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(defaultDatabase(), c.database) << (c.xdg ? c.xdg : "(unset)") << " " << c.home;
  }
  set("XDG_DATA_HOME", xdg ? keptXdg.c_str() : nullptr);
  set("HOME", home ? keptHome.c_str() : nullptr);
}

TEST(RateLimiter, AMinutesWorthThenSteady) {
  RateLimiter limit(60);  // one a second, sixty at once
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  uint32_t retry = 0;
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(limit.take("a", t0, &retry)) << i;
  EXPECT_FALSE(limit.take("a", t0, &retry));
  // The bucket is empty and gains one token a second, so the wait is one second.
  EXPECT_EQ(retry, 1u);
  EXPECT_TRUE(limit.take("b", t0, &retry));  // another address has its own
  // Exactly one token has come back after 1000 ms: this call takes it, and the next at the same
  // instant is refused.
  EXPECT_TRUE(limit.take("a", t0 + std::chrono::milliseconds(1000), &retry));
  EXPECT_FALSE(limit.take("a", t0 + std::chrono::milliseconds(1000), &retry));
  // After the sweep an idle address starts full again.
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(limit.take("a", t0 + std::chrono::minutes(5), &retry));

  // A rate of 0 switches the limiter off: a thousand calls at one instant all pass.
  RateLimiter none(0);
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(none.take("a", t0, &retry));
}

TEST(RateLimiter, AddressKeys) {
  sockaddr_in6 a{}, b{}, c{};
  a.sin6_family = b.sin6_family = c.sin6_family = AF_INET6;
  // The first 8 bytes, a /64 network, are what an IPv6 key depends on: a and b differ only in byte
  // 15 and share a key.
  const uint8_t net[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2};
  std::memcpy(a.sin6_addr.s6_addr, net, 8);
  std::memcpy(b.sin6_addr.s6_addr, net, 8);
  std::memcpy(c.sin6_addr.s6_addr, net, 8);
  a.sin6_addr.s6_addr[15] = 1;
  b.sin6_addr.s6_addr[15] = 2;
  // Byte 7 is the last one inside the /64, so changing it from 2 to 3 makes another network and
  // another key.
  c.sin6_addr.s6_addr[7] = 3;
  EXPECT_EQ(addressKey(reinterpret_cast<sockaddr*>(&a)),
            addressKey(reinterpret_cast<sockaddr*>(&b)));
  EXPECT_NE(addressKey(reinterpret_cast<sockaddr*>(&a)),
            addressKey(reinterpret_cast<sockaddr*>(&c)));
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(0x7f000001);
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xff;
  mapped.sin6_addr.s6_addr[12] = 127;
  mapped.sin6_addr.s6_addr[15] = 1;
  EXPECT_EQ(addressKey(reinterpret_cast<sockaddr*>(&v4)),
            addressKey(reinterpret_cast<sockaddr*>(&mapped)));
}

// The client behind trusted proxies: the rightmost address of the chain
// that is not a trusted proxy, from a trusted peer only.
TEST(TrustedProxies, TheRightmostUntrustedAddress) {
  TrustedProxies proxies;
  ASSERT_TRUE(proxies.add("127.0.0.1/32"));
  ASSERT_TRUE(proxies.add("10.0.0.0/8"));
  ASSERT_TRUE(proxies.add("fd00::/8"));
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "nonsense", "::1/129", "[::1]/128", ""})
    EXPECT_FALSE(TrustedProxies().add(bad)) << bad;
  auto v4 = [](const char* text) {
    sockaddr_storage a{};
    auto* in = reinterpret_cast<sockaddr_in*>(&a);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text, &in->sin_addr);
    return a;
  };
  auto v6 = [](const char* text) {
    sockaddr_storage a{};
    auto* in = reinterpret_cast<sockaddr_in6*>(&a);
    in->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in->sin6_addr);
    return a;
  };
  auto key = [](const sockaddr_storage& a) {
    return addressKey(reinterpret_cast<const sockaddr*>(&a));
  };
  struct Case {
    sockaddr_storage peer;
    const char* xff;
    const char* forwarded;
    sockaddr_storage client;
    const char* text;
  };
  const Case cases[] = {
      // An untrusted peer is the client, whatever it writes.
      {v4("192.0.2.7"), "198.51.100.1", "", v4("192.0.2.7"), "192.0.2.7"},
      // A trusted one: the rightmost untrusted hop.
      {v4("127.0.0.1"), "198.51.100.1", "", v4("198.51.100.1"), "198.51.100.1"},
      {v4("127.0.0.1"), "203.0.113.9, 198.51.100.1, 10.1.2.3", "", v4("198.51.100.1"),
       "198.51.100.1"},
      // What a client wrote to the left of the real hops counts for nothing.
      {v4("127.0.0.1"), "1.2.3.4, 198.51.100.1", "", v4("198.51.100.1"), "198.51.100.1"},
      // Several fields are one list (joined before), ports and brackets.
      {v4("127.0.0.1"), "[2001:db8::1]:4711", "", v6("2001:db8::1"), "2001:db8::1"},
      {v4("127.0.0.1"), "198.51.100.1:4711", "", v4("198.51.100.1"), "198.51.100.1"},
      // Forwarded's for=, when there is no X-Forwarded-For.
      {v4("127.0.0.1"), "", "for=192.0.2.60;proto=https, for=\"[2001:db8::7]\"", v6("2001:db8::7"),
       "2001:db8::7"},
      {v6("fd00::1"), "", "for=192.0.2.60", v4("192.0.2.60"), "192.0.2.60"},
      // Every hop trusted: the leftmost; a hop that is no address: the
      // last address before it.
      {v4("127.0.0.1"), "10.0.0.5, 10.0.0.6", "", v4("10.0.0.5"), "10.0.0.5"},
      {v4("127.0.0.1"), "unknown, 10.0.0.6", "", v4("10.0.0.6"), "10.0.0.6"},
      {v4("127.0.0.1"), "", "", v4("127.0.0.1"), "127.0.0.1"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(proxies.client(reinterpret_cast<const sockaddr*>(&c.peer), c.xff, c.forwarded, &text),
              key(c.client))
        << c.xff << " | " << c.forwarded;
    EXPECT_EQ(text, c.text) << c.xff << " | " << c.forwarded;
  }
}

// A board's answer: kept for a second, out of date once a game is accepted
// here, and past half its time one caller (only) asked to fetch it anew.
TEST(BoardCache, FreshForASecondOneRefreshAtATime) {
  using std::chrono::milliseconds;
  BoardCache cache;
  const BoardCache::Clock::time_point t0{};
  EXPECT_EQ(cache.find("all 0 10", t0).json, nullptr);
  cache.keep("all 0 10", "[1]", t0, cache.generation());
  struct Case {
    int ms;
    bool kept, refresh;
  };
  // In order: fresh, past half (one refresh), past half again (none), gone.
  for (const Case& c : {Case{100, true, false}, Case{600, true, true}, Case{700, true, false},
                        Case{1000, false, false}}) {
    const BoardCache::Hit hit = cache.find("all 0 10", t0 + milliseconds(c.ms));
    EXPECT_EQ(hit.json != nullptr, c.kept) << c.ms;
    EXPECT_EQ(hit.refresh, c.refresh) << c.ms;
    if (hit.json) {
      EXPECT_EQ(*hit.json, "[1]");
    }
  }
  // A refresh that ended with nothing lets the next caller try again.
  cache.keep("all 0 5", "[2]", t0, cache.generation());
  EXPECT_TRUE(cache.find("all 0 5", t0 + milliseconds(600)).refresh);
  cache.refreshed("all 0 5");
  EXPECT_TRUE(cache.find("all 0 5", t0 + milliseconds(650)).refresh);
  // A game accepted here: nothing kept is answered; an answer fetched
  // before it (an older generation) is not either.
  const uint64_t before = cache.generation();
  cache.changed();
  EXPECT_EQ(cache.find("all 0 5", t0 + milliseconds(10)).json, nullptr);
  cache.keep("all 0 5", "[3]", t0, before);
  EXPECT_EQ(cache.find("all 0 5", t0 + milliseconds(10)).json, nullptr);
  cache.keep("all 0 5", "[4]", t0, cache.generation());
  EXPECT_EQ(*cache.find("all 0 5", t0 + milliseconds(10)).json, "[4]");
}

TEST(Verifier, PlaysEachReplayToItsEnd) {
  static const Catalogue catalogue = loadCatalogue(nullptr);
  Verifier v(catalogue);
  const std::string two = replayFile("window-2-lives.rep");
  // Twice on one verifier: nothing of the first run is left for the second.
  for (int round = 0; round < 2; ++round) {
    const Verdict got = v.verify(two);
    ASSERT_TRUE(got.ok) << got.reason;
    EXPECT_EQ(got.seed, 4242u);
    EXPECT_EQ(got.best.pontos, 445u);
    EXPECT_EQ(got.best.fase, 1);
    EXPECT_FALSE(got.best.ending);
    EXPECT_EQ(got.best.tick, 1507u);
  }
  std::string drifted = two;
  // The 7 characters of " check " are skipped, which lands on the first digit of the first hash.
  // Swapping that digit for another keeps the line well formed, so the replay still parses and
  // fails only when the hash is compared in play.
  const size_t at = drifted.find(" check ") + 7;
  drifted[at] = drifted[at] == '0' ? '1' : '0';
  const struct {
    std::string bytes;
    // Only a part of the expected reason, looked for anywhere in the real one. The last tick
    // played is the one before quit, so a quit at 216002 means 216001 ticks, one too many.
    const char* reason;
  } refused[] = {
      {replayFile("window-14-lives.rep"), "no game in the replay finished"},
      {drifted, "drift before tick"},
      {"varleto-replay 1\nseed 1\n5 X\n9 quit\n", "replay:3"},
      {"varleto-replay 1\nseed 1\n70 1\n", "no quit line"},
      {"varleto-replay 1\nseed 1\n70 1\n216002 quit\n", "runs past 216000 ticks"},
  };
  for (const auto& r : refused) {
    const Verdict got = v.verify(r.bytes);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.reason.find(r.reason), std::string::npos) << got.reason;
  }
}

// The replay's lines without its checks, its quit moved to tick quit.
std::string withoutChecks(const std::string& bytes, uint64_t quit) {
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    // A last line without a newline ends at the end of the text; the step past it then ends the
    // loop.
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.find(" check ") != std::string::npos || line.ends_with(" quit")) continue;
    out += line + "\n";
  }
  // Nothing here compares quit with the ticks of the lines kept, so callers must pass one later
  // than the last input.
  return out + std::to_string(quit) + " quit\n";
}

// Stopping once the game is on the title with nothing left that could start
// another (or fail a check) gives every replay the verdict playing on does.
TEST(Verifier, StopsOnTheTitleWithTheVerdictPlayingOnGives) {
  static const Catalogue catalogue = loadCatalogue(nullptr);
  Verifier v(catalogue);
  const std::string two = replayFile("window-2-lives.rep");
  const std::string fourteen = replayFile("window-14-lives.rep");
  const std::string pilot = varleto::testing::readAll(std::string(VARLETO_SOURCE_DIR) +
                                                      "/tests/session/pilot_to_ending.rep");
  const std::string head = "varleto-replay 1\nseed 3\n";
  std::string wrongLateCheck = withoutChecks(two, 9000);
  // The recorded checks are gone, so this made-up hash at tick 8990 is the only one left, long
  // after the game is over. Stopping on the title before it would miss the failure. The search
  // runs from the end to find the quit line itself.
  wrongLateCheck.insert(wrongLateCheck.rfind("9000 quit"), "8990 check 0123456789abcdef\n");
  const struct {
    const char* what;
    std::string bytes;
    bool stopsEarly;  // whether the run must stop before its quit
  } cases[] = {
      {"window-2-lives", two, false},
      {"window-14-lives", fourteen, false},
      {"the pilot to the ending", pilot, false},
      {"window-2-lives, no checks, idle after", withoutChecks(two, 9000), true},
      {"window-14-lives, no checks, idle after", withoutChecks(fourteen, 9000), false},
      {"the pilot, no checks, idle after", withoutChecks(pilot, 15000), false},
      {"never started", "varleto-replay 1\nseed 1\n20001 quit\n", true},
      {"buttons 2 to 4 on the title", head + "10 234\n20001 quit\n", true},
      {"one game, then the title", head + "70 1\n72 -\n20000 quit\n", true},
      {"a second game started late", head + "70 1\n72 -\n5000 1\n5002 -\n12000 quit\n", true},
      {"button 1 held to the end", head + "70 1\n8000 quit\n", false},
      {"a wrong check after the games", wrongLateCheck, false},
      {"a wrong check alone", "varleto-replay 1\nseed 1\n900 check 0123456789abcdef\n1000 quit\n",
       false},
  };
  for (const auto& c : cases) {
    // The second argument allows stopping early; the same bytes are then played to their quit for
    // comparison.
    const Verdict stopped = v.verify(c.bytes, true);
    const Verdict played = v.verify(c.bytes, false);
    EXPECT_EQ(stopped.ok, played.ok) << c.what;
    EXPECT_EQ(stopped.reason, played.reason) << c.what;
    EXPECT_EQ(stopped.seed, played.seed) << c.what;
    EXPECT_EQ(stopped.best.pontos, played.best.pontos) << c.what;
    EXPECT_EQ(stopped.best.fase, played.best.fase) << c.what;
    EXPECT_EQ(stopped.best.ending, played.best.ending) << c.what;
    EXPECT_EQ(stopped.best.tick, played.best.tick) << c.what;
    // Holds for every case, since stopping may save ticks but never add any. The rows marked true
    // must save at least one, and the others may come out equal.
    EXPECT_LE(stopped.ticksRun, played.ticksRun) << c.what;
    if (c.stopsEarly) {
      EXPECT_LT(stopped.ticksRun, played.ticksRun) << c.what;
    }
  }
  // The replay that holds nothing for an hour costs a tick, and says where
  // it stops as playing it would.
  const Verdict idle = v.verify("varleto-replay 1\nseed 1\n216001 quit\n");
  EXPECT_FALSE(idle.ok);
  EXPECT_NE(idle.reason.find("the replay stops at tick 216000"), std::string::npos) << idle.reason;
  // What was run and what is charged differ: this idle replay runs at most one tick, yet its cost
  // below is the full 216000, quit minus one, because replayCost does not play it.
  EXPECT_LE(idle.ticksRun, 1u);
  uint64_t cost = 0;
  std::string why;
  ASSERT_TRUE(replayCost("varleto-replay 1\nseed 1\n216001 quit\n", &cost, &why));
  EXPECT_EQ(cost, 216000u);
  EXPECT_FALSE(replayCost("varleto-replay 1\nseed 1\n216002 quit\n", &cost, &why));
  EXPECT_NE(why.find("runs past 216000 ticks"), std::string::npos) << why;
}

// The pool takes the oldest job of the least loaded address, holds no more
// ticks than its limit, and gives an address no more than its share.
TEST(VerifyPool, LeastLoadedAddressFirstAndATickLimit) {
  static const Catalogue catalogue = loadCatalogue(nullptr);
  // One worker, 16 places and 5000 ticks in the queue. With a single worker jobs finish in the
  // order they were taken, so the order of names shows the pool's choices.
  VerifyPool pool(catalogue, 1, 16, 5000);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> order;
  const auto job = [&](std::string name, bool hold) {
    // The name and hold are copied because the job runs after this call has returned; the lock,
    // the flag and the list are shared by reference.
    return [&, name, hold](Verifier&) {
      std::unique_lock lock(m);
      // Waiting gives up the mutex, so the test can go on queueing jobs while a0 keeps the only
      // worker busy.
      if (hold) cv.wait(lock, [&] { return release; });
      order.push_back(name);
      cv.notify_all();
    };
  };
  // With 1000 ticks for a0, the 4001 of the next job would make 5001, one over the limit, for as
  // long as a0 is queued.
  ASSERT_TRUE(pool.submit({job("a0", true), "a", 1000}));
  // a0 may still be queued: wait until the worker holds it.
  for (;;) {
    // A job of 4001 ticks does not fit beside what is queued while a0 waits
    // in the queue; once a0 is taken the queue is empty and it fits.
    if (pool.submit({job("big", false), "c", 4001})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(pool.submit({job("a1", false), "a", 500}));
  // A single tick would fit beside the 4501 queued, so it is the address's share that refuses it.
  // The running a0 still counts as one of its two.
  EXPECT_FALSE(pool.submit({job("a2", false), "a", 1}));    // a has its two of 16 places
  EXPECT_FALSE(pool.submit({job("x", false), "d", 1000}));  // 4001 + 500 + 1000 > 5000
  // 4001 + 500 + 400 = 4901 fits. This job arrives last and the big one first, so the order
  // expected below cannot come from arrival.
  ASSERT_TRUE(pool.submit({job("b0", false), "b", 400}));
  {
    // The flag is set under the mutex that a0 waits with, so the change cannot fall between its
    // test of the flag and its sleep.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return order.size() == 4; });
  // Once a0 is done: a holds 500 ticks (a1), b 400, c 4001.
  EXPECT_EQ(order, (std::vector<std::string>{"a0", "b0", "a1", "big"}));
}

// A budget of ticks: a charge as large as a game, what was not played
// given back.
TEST(RateLimiter, ATickBudget) {
  RateLimiter budget(60000, 216000);  // 1000 ticks a second, an hour's game at once
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  uint32_t retry = 0;
  ASSERT_TRUE(budget.take("a", t0, &retry, 216000));
  EXPECT_FALSE(budget.take("a", t0, &retry, 2000));
  // The bucket is empty and 2000 ticks at 1000 a second take 2 seconds.
  EXPECT_EQ(retry, 2u);
  budget.giveBack("a", 215999);  // it played one tick
  // Leaves 999 of the 215999 given back, so the next 1000 are refused; a second later there are
  // 1999 and they pass.
  EXPECT_TRUE(budget.take("a", t0, &retry, 215000));
  EXPECT_FALSE(budget.take("a", t0, &retry, 1000));
  EXPECT_TRUE(budget.take("a", t0 + std::chrono::seconds(1), &retry, 1000));
  budget.giveBack("a", 1000000);  // never past a full bucket
  EXPECT_TRUE(budget.take("a", t0 + std::chrono::seconds(1), &retry, 216000));
  // The bucket was capped at 216000 and has just been emptied. Had the million given back been
  // kept whole, this tick would pass.
  EXPECT_FALSE(budget.take("a", t0 + std::chrono::seconds(1), &retry, 1));
}

// GoogleTest builds a new fixture for each test, so no test sees another's database.
class SqliteStoreTest : public ::testing::Test {
 protected:
  // Score, seed and submission time are what the boards depend on, so those are passed in; the
  // name is made from the id so that a mix-up of entries shows.
  static Entry entry(const char* id, uint32_t score, uint32_t seed, int64_t submitted) {
    Entry e;
    e.id = id;
    e.name = std::string("N") + id;
    e.score = score;
    e.phase = 2;
    e.ending = score > 1000;
    e.ticks = 100;
    e.seed = seed;
    e.submitted = submitted;
    return e;
  }

  // Must stay above path_: members are initialised in the order they are declared, and path_ is
  // built from this one.
  varleto::testing::ScratchDir dir_;
  // The folder "a" does not exist yet, so opening the store has to create it as well as the file.
  const std::string path_ = dir_ / "a/scores.db";
};

TEST_F(SqliteStoreTest, EntriesRanksAndDailyBoards) {
  const int64_t day = 20000;
  // 100 seconds into day 20000, so adding whole multiples of 86400 moves an entry to exactly that
  // many days later.
  const int64_t t = day * 86400 + 100;
  {
    auto store = openSqliteStore(path_);
    // Stores the seed offered if the day has none and returns the one stored, so the second call
    // gets 77 and not its own 99.
    EXPECT_EQ(store->dailySeed(day, 77), 77u);
    EXPECT_EQ(store->dailySeed(day, 99), 77u);  // the first one stays
    // Looks without storing, which leaves the next day without a seed for the empty board checked
    // further down.
    EXPECT_FALSE(store->storedDailySeed(day + 1));
    RankedEntry out;
    EXPECT_TRUE(store->add(entry("000000000000000a", 500, 77, t), "bytes a", &out));
    EXPECT_EQ(out.rank, 1u);
    EXPECT_TRUE(store->add(entry("000000000000000b", 900, 5, t + 1), "bytes b", &out));
    // The rank is the one at the moment of adding: 900 beats 500, so this entry is first and the
    // earlier one moves to second.
    EXPECT_EQ(out.rank, 1u);
    // A tie ranks after the earlier submission.
    EXPECT_TRUE(store->add(entry("000000000000000c", 500, 77, t + 86400), "bytes c", &out));
    EXPECT_EQ(out.rank, 3u);
    EXPECT_TRUE(store->add(entry("000000000000000d", 2000, 77, t + 2 * 86400), "bytes d", &out));
    // The same id again adds nothing and gives the first entry.
    EXPECT_FALSE(store->add(entry("000000000000000a", 1, 1, t + 5), "other", &out));
    EXPECT_EQ(out.entry.score, 500u);
    EXPECT_EQ(out.entry.name, "N000000000000000a");
    // The rank is worked out afresh and not remembered: the first entry was first when added, and
    // now 2000 and 900 stand above it.
    EXPECT_EQ(out.rank, 3u);
  }
  // Opened again: the schema is there, and so is everything committed.
  auto store = openSqliteStore(path_);
  std::vector<std::string> ids;
  for (const RankedEntry& e : store->board(Board::kAll, day, 10)) ids.push_back(e.entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"000000000000000d", "000000000000000b",
                                           "000000000000000a", "000000000000000c"}));
  EXPECT_EQ(store->board(Board::kAll, day, 2).size(), 2u);
  // Day D's board: D's seed, submitted on D or D + 1.
  ids.clear();
  for (const RankedEntry& e : store->board(Board::kDaily, day, 10)) {
    ids.push_back(e.entry.id);
    // Ranks count within the board asked for: the entry ending in a is first here but third over
    // all.
    EXPECT_EQ(e.rank, ids.size());
  }
  // The entry with 900 points was submitted that day but played seed 5; the one with 2000 played
  // seed 77 but came two days later.
  EXPECT_EQ(ids, (std::vector<std::string>{"000000000000000a", "000000000000000c"}));
  EXPECT_TRUE(store->board(Board::kDaily, day + 1, 10).empty());  // no seed that day
  EXPECT_EQ(store->replay("000000000000000b").value_or(""), "bytes b");
  EXPECT_FALSE(store->replay("00000000000000ff"));
  const auto found = store->find("000000000000000c");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->rank, 4u);
  EXPECT_EQ(found->entry.submitted, t + 86400);
}

TEST_F(SqliteStoreTest, ANewerSchemaIsRefused) {
  // The store is not kept; this call only leaves a file with the current schema for the raw
  // connection to alter.
  openSqliteStore(path_);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  try {
    openSqliteStore(path_);
    FAIL() << "opened a database of schema version 99";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
  }
}

// Another writer that holds the database is waited for within the store's
// time, not for ever: the call fails, and works again once it lets go.
TEST_F(SqliteStoreTest, AWriterThatHoldsTheLockIsWaitedForOnlyAWhile) {
  auto store = openSqliteStore(path_);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes SQLite's write lock at once, with nothing written; a plain BEGIN would not
  // take it until the first write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  RankedEntry out;
  EXPECT_THROW(store->add(entry("00000000000000aa", 10, 1, 86400), "bytes", &out), StoreError);
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  auto again = openSqliteStore(path_);
  // True means the id was new, so the attempt that failed left no entry behind.
  EXPECT_TRUE(again->add(entry("00000000000000aa", 10, 1, 86400), "bytes", &out));
  EXPECT_EQ(out.rank, 1u);
}

TEST_F(SqliteStoreTest, AFileThatIsNoDatabase) {
  // The test writes the file itself, and an ofstream does not create missing folders.
  std::filesystem::create_directories(dir_ / "a");
  // The stream is a temporary, so the text is flushed and the file closed before the store opens
  // it.
  std::ofstream(path_) << "this is not a database, just text long enough to be read as a header";
  EXPECT_THROW(openSqliteStore(path_), StoreError);
}

}  // namespace
}  // namespace varleto::server
