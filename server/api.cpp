/*
 * Answers the API's HTTP requests on top of libmicrohttpd. route() picks a handler by path and
 * method; one that needs the store goes through withStore(), which suspends the connection and
 * runs the work on a store thread. resume() then leaves status and body in the Request, and
 * proceed() sends them when libmicrohttpd calls again. A submission takes a longer path:
 * submission() gathers the body, finishUpload() looks for a known entry and queues the rest, and
 * verified() plays and stores the game on a verifier's thread. The rate limits, the body budget,
 * the board cache and the day's seed are shared between requests.
 */
#include "server/api.h"

#include <microhttpd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <vector>

#include "formats/replay.h"
#include "server/entry.h"

namespace varleto::server {

namespace {

Json entryJson(const Entry& e) {
  return Json{{"id", e.id},         {"name", e.name},
              {"score", e.score},   {"phase", e.phase},
              {"ending", e.ending}, {"ticks", e.ticks},
              {"seed", e.seed},     {"submitted", formatTime(e.submitted)}};
}

// Boards and submissions answer with this form; game() sends the plain entry, without a rank.
Json rankedJson(const RankedEntry& r) {
  Json j = entryJson(r.entry);
  j["rank"] = r.rank;
  return j;
}

// Only a proposal for a day without a seed: daily() answers with what the store returns, not with
// this number.
uint32_t randomSeed() {
  std::random_device device;
  return uint32_t(device());
}

}  // namespace

// bodyMemory counts MiB: 64 << 20 is 67,108,864 bytes. It is widened to size_t before the shift,
// so that large settings are not cut to the option's own width.
Api::Api(const Options& options, StorePool& store, VerifyPool& pool, Metrics& metrics, Log& log)
    : metrics_(metrics),
      log_(log),
      timeout_(options.timeout),
      store_(store),
      pool_(pool),
      bodies_(size_t(options.bodyMemory) << 20),
      submitLimit_(options.submitRate),
      tickBudget_(options.verifyRate, kMaxTicks) {}

// Sets r.route before anything can be refused, so that a 405 or 404 under a known path still
// carries its route. HEAD is let through wherever GET is.
int Api::route(Request& r, const std::string& path, const std::string& m, const char* upload,
               size_t* uploadSize) {
  MHD_Connection* c = r.mhd;
  const bool get = m == "GET" || m == "HEAD";
  if (path == "/api/games") r.route = Route::kSubmit;
  if (path == "/api/scores") r.route = Route::kScores;
  if (path == "/api/daily") r.route = Route::kDaily;
  if (path.starts_with("/api/games/"))
    r.route = path.ends_with("/replay") ? Route::kReplay : Route::kGame;
  if (path == "/api/games") {
    if (m != "POST")
      return sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "submit a game with POST", nullptr, "POST");
    // kRouting sends submission() into its header checks; the later calls reach it through
    // proceed() in state kReceiving.
    r.state = Request::kRouting;
    return submission(r, upload, uploadSize);
  }
  const bool known =
      path == "/api/scores" || path == "/api/daily" || path.starts_with("/api/games/");
  if (known && !get)
    return sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is answered here", nullptr,
                     "GET, HEAD");
  if (path == "/api/scores") return scores(r);
  if (path == "/api/daily") return daily(r);
  if (path.starts_with("/api/games/")) {
    // 11 is the length of "/api/games/" and 7 that of "/replay": "/api/games/abc/replay" becomes
    // "abc/replay", then "abc". A rest that is not an entry id falls through to the 404 and costs
    // no store call.
    std::string rest = path.substr(11);
    bool bytes = false;
    if (rest.ends_with("/replay")) {
      rest.resize(rest.size() - 7);
      bytes = true;
    }
    if (isEntryId(rest)) return game(r, rest, bytes);
  }
  return sendError(c, MHD_HTTP_NOT_FOUND, "no such API path: " + path.substr(0, 80));
}

bool Api::ready() {
  // Only whether the call throws matters. The looked-up value is dropped, so a store with no seed
  // for day 0 is ready too.
  try {
    stored(StoreCall::kReady, [](Store& s) { return s.storedDailySeed(0).has_value(); });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int Api::health(Request& r, bool ready) {
  r.route = Route::kHealth;
  if (!ready) return sendJson(r.mhd, MHD_HTTP_OK, R"({"ok": true})");
  // No catch is needed here: withStore() turns a StoreError into the 503 with Retry-After.
  return withStore(r, [this](Request& req) {
    stored(StoreCall::kReady, [](Store& s) { return s.storedDailySeed(0).has_value(); });
    req.answer = R"({"ok": true, "store": "answers"})";
    return int(MHD_HTTP_OK);
  });
}

int Api::proceed(Request& r, const char* upload, size_t* uploadSize) {
  if (r.state == Request::kReceiving) return submission(r, upload, uploadSize);
  if (r.state == Request::kWaiting) {
    // Resumed: the worker has left its answer.
    const int status = r.status.load();
    // resume() never leaves a 0, so 0 means no answer is there yet and the request keeps waiting.
    if (status == 0) return MHD_YES;
    r.state = Request::kAnswered;
    return sendBody(r.mhd, unsigned(status), r.answer,
                    r.answerType ? r.answerType : "application/json",
                    r.retryAfter.empty() ? nullptr : r.retryAfter.c_str());
  }
  // Answered already: what more of the body comes is dropped.
  *uploadSize = 0;
  return MHD_YES;
}

// Called once with the headers, then once per piece of the body, and a last time with *uploadSize
// at 0 when the upload is over. The header step starts by marking the request answered, so each
// early return leaves proceed() dropping whatever body still comes; only a request that passes
// every check moves on to kReceiving.
int Api::submission(Request& r, const char* upload, size_t* uploadSize) {
  MHD_Connection* c = r.mhd;
  if (r.state == Request::kRouting) {
    // Everything that can be said before the body is read is said now.
    r.state = Request::kAnswered;
    int refused = MHD_NO;
    // Charged before the name and length are looked at, so malformed submissions count against the
    // rate as well.
    if (!withinRate(submitLimit_, r.client, c, "submissions", &refused)) {
      metrics_.refused(Refusal::kRate);
      return refused;
    }
    // A missing name and a rejected one end in the same 400: the comma expression sets why and
    // yields nullopt, while checkName() gets why to fill.
    const std::optional<std::string> raw = argument(c, "name");
    std::string why;
    const std::optional<std::string> name =
        raw ? checkName(*raw, &why)
            : (why = "give a name: POST /api/games?name=NAME", std::nullopt);
    if (!name) return sendError(c, MHD_HTTP_BAD_REQUEST, why);
    r.name = *name;
    const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
    // Without a Content-Length the largest body is assumed, so such a request holds a full
    // 1,048,576 bytes of the budget. A number too big for strtoull comes back as its maximum and
    // is refused as too large.
    const uint64_t stated = length ? std::strtoull(length, nullptr, 10) : kMaxBody;
    if (stated > kMaxBody) {
      metrics_.refused(Refusal::kTooLarge);
      return sendError(c, 413, "the replay is larger than 1 MiB");
    }
    // The body's memory is taken before it is read; past the budget the
    // client is told to come back, before it sends it.
    if (!bodies_.take(size_t(stated)) && (metrics_.refused(Refusal::kBodies), true))
      return sendError(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                       "the server is receiving as many games as it can hold; try again shortly",
                       "2");
    // The request remembers which budget it drew on and how much. The amount is the stated length,
    // not the bytes that really arrive.
    r.budget = &bodies_;
    r.held = size_t(stated);
    if (length) r.body.reserve(size_t(stated));
    setDeadline(r.connection, 3 * int64_t(timeout_));
    if (r.connection) r.connection->receiving = true;
    r.state = Request::kReceiving;
    // Returning without queueing an answer asks libmicrohttpd for the body; its first piece comes
    // with the next call.
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    // A body of no stated length that grows too large: libmicrohttpd
    // answers only once the upload is over, so the rest is read and
    // dropped (the body's deadline still holds), up to a bound past which
    // the connection is closed without an answer.
    if (r.tooLarge || r.body.size() + *uploadSize > kMaxBody) {
      // Runs once, at the piece that crosses the limit. clear() alone would keep the capacity, so
      // shrink_to_fit() is asked to let the memory go while the rest is dropped.
      if (!r.tooLarge) {
        r.tooLarge = true;
        r.body.clear();
        r.body.shrink_to_fit();
      }
      r.dropped += *uploadSize;
      *uploadSize = 0;
      // The bound is 16 x 1 MiB = 16,777,216 dropped bytes; MHD_NO makes libmicrohttpd close the
      // connection.
      return r.dropped > 16 * kMaxBody ? MHD_NO : MHD_YES;
    }
    r.body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (r.tooLarge) {
    r.state = Request::kAnswered;
    metrics_.refused(Refusal::kTooLarge);
    return sendError(c, 413, "the replay is larger than 1 MiB");
  }
  return finishUpload(r);
}

namespace {

// Leaves an answer for a suspended request and resumes it.
void resume(Request& r, int status, std::string answer, const char* retryAfter = nullptr) {
  // The status goes in after the answer and the retry time, because proceed() takes a status other
  // than 0 as the sign that they are complete. Once the connection is resumed the event thread may
  // finish the request, so r must not be touched after that call.
  r.answer = std::move(answer);
  if (retryAfter) r.retryAfter = retryAfter;
  r.status = status;
  MHD_resume_connection(r.mhd);
}

const char* const kStoreDown = "the score store does not answer; try again later";

}  // namespace

// Suspends before posting: a store thread could otherwise finish and resume a connection that is
// not suspended yet. The Request is held by pointer, since the work outlives this call, and from
// here on exactly one resume() must follow.
int Api::withStore(Request& r, std::function<int(Request&)> work) {
  r.state = Request::kWaiting;
  MHD_suspend_connection(r.mhd);
  Request* req = &r;
  auto run = [this, req, work = std::move(work)] {
    int status;
    try {
      status = work(*req);
    } catch (const StoreError& e) {
      log_.line(std::string("varleto-server: ") + e.what());
      if (req->route == Route::kSubmit) metrics_.refused(Refusal::kStore);
      // A null type makes proceed() send JSON, whatever type the work had chosen before it failed.
      req->answerType = nullptr;
      req->answer = errorJson(kStoreDown);
      req->retryAfter = std::to_string(kStoreSeconds);
      status = MHD_HTTP_SERVICE_UNAVAILABLE;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "varleto-server: %s\n", e.what());
      req->answerType = nullptr;
      req->answer = errorJson("the server failed; try again later");
      status = MHD_HTTP_INTERNAL_SERVER_ERROR;
    }
    // 0: the work handed the request on (to a verifier), which resumes it.
    if (status != 0) resume(*req, status, std::move(req->answer));
  };
  const std::string after = std::to_string(kStoreSeconds);
  // The second ending handed to post(), used in place of the work: it answers 503 without touching
  // the store.
  auto stale = [this, req, after] {
    if (req->route == Route::kSubmit) metrics_.refused(Refusal::kStore);
    resume(*req, MHD_HTTP_SERVICE_UNAVAILABLE, errorJson(kStoreDown), after.c_str());
  };
  // The connection is already suspended, so even this refusal has to go through resume() and
  // cannot be sent directly. stale holds its own copy of after, which is why the string can still
  // be used here.
  if (!store_.post(std::move(run), std::move(stale))) {
    resume(r, MHD_HTTP_SERVICE_UNAVAILABLE,
           errorJson("the score store has too much to do; try again later"), after.c_str());
  }
  return MHD_YES;
}

// The whole body is in. A replay refused unplayed is answered at once; the
// others are charged to the address's ticks at their longest (what is not
// played is given back). The same bytes again are the entry they made; new
// ones wait for a worker, which plays them, stores the game and resumes the
// request with its answer.
int Api::finishUpload(Request& r) {
  MHD_Connection* c = r.mhd;
  setDeadline(r.connection, 0);
  if (r.connection) r.connection->receiving = false;
  // Holds for the 422 below; a replay that can be played is moved on to kWaiting by withStore().
  r.state = Request::kAnswered;
  uint64_t cost = 0;
  std::string why;
  // Fills r.replay, which the verifier plays later, so the body is not parsed a second time.
  if (!readSubmitted(r.body, &r.replay, &why)) {
    metrics_.refused(Refusal::kUnplayable);
    log_.line("varleto-server: refused a replay unplayed: " + why);
    return sendError(c, 422, why);
  }
  cost = replayCost(r.replay);
  // The address and the id are captured by value below, because the work runs after this function
  // has returned.
  const std::string address = r.client;
  // The id comes from the bytes alone, so the same replay sent under another name finds the first
  // entry and keeps its name.
  const std::string id = entryId(r.body);
  r.entry = id;
  return withStore(r, [this, id, address, cost](Request& req) {
    // Bytes sent before are the entry they made, whatever the budget:
    // nothing is played for them.
    const std::optional<RankedEntry> known =
        stored(StoreCall::kFind, [&](Store& s) { return s.find(id); });
    if (known) {
      req.answer = dump(rankedJson(*known));
      return int(MHD_HTTP_OK);
    }
    uint32_t retry = 0;
    // The whole cost is taken before the game is queued, so several games waiting at once cannot
    // together pass the budget. On refusal retry holds the seconds to wait.
    if (!tickBudget_.take(address, RateLimiter::Clock::now(), &retry, cost)) {
      metrics_.refused(Refusal::kTicks);
      req.retryAfter = std::to_string(retry);
      req.answer =
          errorJson("this address has had its minute's worth of games verified; try again in " +
                    req.retryAfter + " s");
      return int(MHD_HTTP_TOO_MANY_REQUESTS);
    }
    Request* p = &req;
    const bool queued =
        pool_.submit(VerifyPool::Job{[this, p, id, address, cost](Verifier& verifier) {
                                       verified(*p, id, address, cost, verifier);
                                     },
                                     address, cost});
    // 0 tells withStore() to leave the request alone. The verifier may have resumed it by now, so
    // req must not be used on this path.
    if (queued) return 0;
    // Nothing was played, so the full charge goes back.
    tickBudget_.giveBack(address, cost);
    metrics_.refused(Refusal::kQueue);
    req.answer = errorJson("every verifier is busy and the queue is full; try again shortly");
    req.retryAfter = "2";
    return int(MHD_HTTP_SERVICE_UNAVAILABLE);
  });
}

// A worker's part: play, give back the ticks not played, keep the game.
void Api::verified(Request& r, const std::string& id, const std::string& address, uint64_t cost,
                   Verifier& verifier) {
  int status;
  std::string answer;
  try {
    const Verdict v = verifier.verify(r.replay);
    // With a cost of 5000 and 3200 ticks run, 1800 go back. The min keeps the unsigned subtraction
    // from wrapping when more ticks ran than were charged: 5200 gives back 0.
    tickBudget_.giveBack(address, cost - std::min(cost, v.ticksRun));
    metrics_.verified(v.ticksRun);
    if (!v.ok) {
      metrics_.refused(Refusal::kUnplayable);
      log_.line("varleto-server: refused the game " + id + ": " + v.reason);
      status = 422;
      answer = errorJson(v.reason);
    } else {
      Entry e;
      e.id = id;
      e.name = r.name;
      // Score, phase, ending, ticks and seed come from the verifier's own run; the client supplies
      // only the name and the replay.
      e.score = v.best.pontos;
      e.phase = v.best.fase;
      e.ending = v.best.ending;
      e.ticks = v.best.tick;
      e.seed = v.seed;
      e.submitted = int64_t(std::time(nullptr));
      RankedEntry stored;
      // The local variable hides the member function of the same name, hence this->. add() returns
      // false for an entry already there, for instance when the same bytes were queued twice; the
      // answer is then 200 and the cached boards stay.
      const bool added =
          this->stored(StoreCall::kAdd, [&](Store& s) { return s.add(e, r.body, &stored); });
      if (added) boards_.changed();
      status = added ? MHD_HTTP_CREATED : MHD_HTTP_OK;
      answer = dump(rankedJson(stored));
    }
  } catch (const StoreError& e) {
    log_.line(std::string("varleto-server: keeping the game ") + id + ": " + e.what());
    metrics_.refused(Refusal::kStore);
    status = MHD_HTTP_SERVICE_UNAVAILABLE;
    // Set on r directly, since the resume() at the end passes no retry time and leaves this one in
    // place.
    r.retryAfter = std::to_string(kStoreSeconds);
    // The store may have committed the game before it failed to say so:
    // the client is told it may have been kept, and that sending it again
    // is safe (the same bytes are the same entry: 200, never a second one).
    answer = errorJson(
        "the score store did not confirm that the game was kept (it may have been); send the "
        "same replay again later: it is never entered twice");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varleto-server: verifying a game: %s\n", e.what());
    status = MHD_HTTP_INTERNAL_SERVER_ERROR;
    answer = errorJson("the server failed while verifying the game; try again later");
  }
  // Success, refusal and both failures meet here, so the suspended request is resumed once.
  resume(r, status, std::move(answer));
}

int Api::scores(Request& r) {
  MHD_Connection* c = r.mhd;
  const std::string board = argument(c, "board").value_or("all");
  if (board != "all" && board != "daily")
    return sendError(c, MHD_HTTP_BAD_REQUEST, "board is all or daily");
  int limit = 10;
  if (const auto text = argument(c, "limit")) {
    uint64_t v = 0;
    if (!parseUnsigned(*text, 1000, &v) || v < 1 || v > 100)
      return sendError(c, MHD_HTTP_BAD_REQUEST, "limit is a whole number from 1 to 100");
    limit = int(v);
  }
  const int64_t today = dayOf(int64_t(std::time(nullptr)));
  int64_t day = today;
  // A date given with the "all" board is ignored, even a malformed one.
  if (const auto text = argument(c, "date"); text && board == "daily") {
    const std::optional<int64_t> d = parseDate(*text);
    if (!d) return sendError(c, MHD_HTTP_BAD_REQUEST, "date is a day written YYYY-MM-DD");
    day = *d;
  }
  const Board which = board == "all" ? Board::kAll : Board::kDaily;
  // The all-time board has 0 in place of the day, so "all 0 10" stays the same key when the date
  // changes.
  const std::string key =
      board + " " + std::to_string(which == Board::kDaily ? day : 0) + " " + std::to_string(limit);
  // Read before the store is asked and handed to keep() with the answer, so that a game accepted
  // during the fetch shows as a changed generation.
  const uint64_t generation = boards_.generation();
  // Fetched on a store thread: the board's answer, kept for the next ones.
  auto fetch = [this, board, which, day, limit, key, generation] {
    // Taken before the query, so the answer's age includes the time the store needed.
    const BoardCache::Clock::time_point fetched = BoardCache::Clock::now();
    const std::vector<RankedEntry> entries =
        stored(StoreCall::kBoard, [&](Store& s) { return s.board(which, day, limit); });
    Json out{{"board", board}};
    if (which == Board::kDaily) out["date"] = formatDate(day);
    Json list = Json::array();
    for (const RankedEntry& e : entries) list.push_back(rankedJson(e));
    out["entries"] = std::move(list);
    std::string json = dump(out);
    boards_.keep(key, json, fetched, generation);
    return json;
  };
  const BoardCache::Hit hit = boards_.find(key, BoardCache::Clock::now());
  if (hit.json) {
    // The kept answer is sent at once and a store thread renews it behind the client's back; no
    // connection is suspended. A successful fetch ends in keep(). The other ways out, an
    // exception, a stale job or a full queue, call done() to tell the cache that this refresh is
    // over.
    if (hit.refresh) {
      const auto done = [this, key] { boards_.refreshed(key); };
      const bool posted = store_.post(
          [this, fetch, done] {
            try {
              fetch();
            } catch (const std::exception& e) {
              log_.line(std::string("varleto-server: ") + e.what());
              done();
            }
          },
          done);
      if (!posted) done();
    }
    metrics_.board(true);
    return sendJson(c, MHD_HTTP_OK, *hit.json);
  }
  // Nothing is kept for this key, so the client waits for the fetch. It is counted as a miss only
  // once the fetch has succeeded.
  return withStore(r, [this, fetch](Request& req) {
    req.answer = fetch();
    metrics_.board(false);
    return int(MHD_HTTP_OK);
  });
}

int Api::daily(Request& r) {
  // Read once, so that the date in the answer, the store lookup and the kept day agree even if
  // midnight passes meanwhile.
  const int64_t today = dayOf(int64_t(std::time(nullptr)));
  const auto answer = [today](uint32_t seed) {
    return dump(Json{{"date", formatDate(today)}, {"seed", seed}});
  };
  {
    // A day's seed never changes once stored: kept, it is answered even
    // while the store does not answer.
    std::lock_guard lock(dailyMutex_);
    if (dailyDay_ == today) return sendJson(r.mhd, MHD_HTTP_OK, answer(dailySeed_));
  }
  return withStore(r, [this, today, answer](Request& req) {
    const uint32_t seed = stored(StoreCall::kDaily, [&](Store& s) {
      // Looks before it proposes, so a random seed is drawn only for a day that has none.
      if (const std::optional<uint32_t> known = s.storedDailySeed(today)) return *known;
      return s.dailySeed(today, randomSeed());
    });
    {
      std::lock_guard lock(dailyMutex_);
      // Requests from either side of midnight can finish in the wrong order; the older day must
      // not replace the newer one.
      if (today >= dailyDay_) {
        dailyDay_ = today;
        dailySeed_ = seed;
      }
    }
    req.answer = answer(seed);
    return int(MHD_HTTP_OK);
  });
}

int Api::game(Request& r, const std::string& id, bool bytes) {
  return withStore(r, [this, id, bytes](Request& req) {
    if (bytes) {
      const std::optional<std::string> replay =
          stored(StoreCall::kReplay, [&](Store& s) { return s.replay(id); });
      if (!replay) {
        req.answer = errorJson("no game has the id " + id);
        return int(MHD_HTTP_NOT_FOUND);
      }
      req.answer = *replay;
      // Overrides the JSON default of proceed(). The pointer is kept, not the text, so it has to
      // be a string that lives as long as the request.
      req.answerType = "text/plain";
      return int(MHD_HTTP_OK);
    }
    const std::optional<RankedEntry> found =
        stored(StoreCall::kFind, [&](Store& s) { return s.find(id); });
    if (!found) {
      req.answer = errorJson("no game has the id " + id);
      return int(MHD_HTTP_NOT_FOUND);
    }
    req.answer = dump(entryJson(found->entry));
    return int(MHD_HTTP_OK);
  });
}

}  // namespace varleto::server
