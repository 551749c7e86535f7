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

#include "server/entry.h"
#include "formats/replay.h"

namespace varleto::server {

namespace {

Json entryJson(const Entry& e) {
  return Json{{"id", e.id},         {"name", e.name},
              {"score", e.score},   {"phase", e.phase},
              {"ending", e.ending}, {"ticks", e.ticks},
              {"seed", e.seed},     {"submitted", formatTime(e.submitted)}};
}

Json rankedJson(const RankedEntry& r) {
  Json j = entryJson(r.entry);
  j["rank"] = r.rank;
  return j;
}

uint32_t randomSeed() {
  std::random_device device;
  return uint32_t(device());
}

}  // namespace

// A board's answer is served from memory for this long at most: what other
// servers on the same database accepted shows within it.
// Counted in milliseconds: half of it (when one refresh is made, below)
// must be 500 ms; seconds(1) / 2 is 0 s, and every request refreshed it.
constexpr auto kBoardFresh = std::chrono::milliseconds(1000);
// Boards kept at most (one per board, day and limit asked for).
constexpr size_t kBoardsKept = 256;

Api::Api(const Options& options, StorePool& store, VerifyPool& pool)
    : timeout_(options.timeout),
      store_(store),
      pool_(pool),
      submitLimit_(options.submitRate),
      tickBudget_(options.verifyRate, kMaxTicks) {}

int Api::route(Request& r, const std::string& path, const std::string& m, const char* upload,
               size_t* uploadSize) {
  MHD_Connection* c = r.mhd;
  const bool get = m == "GET" || m == "HEAD";
  if (path == "/api/games") {
    if (m != "POST")
      return sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "submit a game with POST", nullptr, "POST");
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

int Api::proceed(Request& r, const char* upload, size_t* uploadSize) {
  if (r.state == Request::kReceiving) return submission(r, upload, uploadSize);
  if (r.state == Request::kWaiting) {
    // Resumed: the worker has left its answer.
    const int status = r.status.load();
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

int Api::submission(Request& r, const char* upload, size_t* uploadSize) {
  MHD_Connection* c = r.mhd;
  if (r.state == Request::kRouting) {
    // Everything that can be said before the body is read is said now.
    r.state = Request::kAnswered;
    int refused = MHD_NO;
    if (!withinRate(submitLimit_, c, "submissions", &refused)) return refused;
    const std::optional<std::string> raw = argument(c, "name");
    std::string why;
    const std::optional<std::string> name =
        raw ? checkName(*raw, &why)
            : (why = "give a name: POST /api/games?name=NAME", std::nullopt);
    if (!name) return sendError(c, MHD_HTTP_BAD_REQUEST, why);
    r.name = *name;
    const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
    if (length && std::strtoull(length, nullptr, 10) > kMaxBody)
      return sendError(c, 413, "the replay is larger than 1 MiB");
    setDeadline(r.connection, 3 * int64_t(timeout_));
    r.state = Request::kReceiving;
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    // A body of no stated length that grows too large: libmicrohttpd
    // answers only once the upload is over, so the rest is read and
    // dropped (the body's deadline still holds), up to a bound past which
    // the connection is closed without an answer.
    if (r.tooLarge || r.body.size() + *uploadSize > kMaxBody) {
      if (!r.tooLarge) {
        r.tooLarge = true;
        r.body.clear();
        r.body.shrink_to_fit();
      }
      r.dropped += *uploadSize;
      *uploadSize = 0;
      return r.dropped > 16 * kMaxBody ? MHD_NO : MHD_YES;
    }
    r.body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (r.tooLarge) {
    r.state = Request::kAnswered;
    return sendError(c, 413, "the replay is larger than 1 MiB");
  }
  return finishUpload(r);
}

namespace {

// Leaves an answer for a suspended request and resumes it.
void resume(Request& r, int status, std::string answer, const char* retryAfter = nullptr) {
  r.answer = std::move(answer);
  if (retryAfter) r.retryAfter = retryAfter;
  r.status = status;
  MHD_resume_connection(r.mhd);
}

const char* const kStoreDown = "the score store does not answer; try again later";

}  // namespace

int Api::withStore(Request& r, std::function<int(Request&)> work) {
  r.state = Request::kWaiting;
  MHD_suspend_connection(r.mhd);
  Request* req = &r;
  auto run = [req, work = std::move(work)] {
    int status;
    try {
      status = work(*req);
    } catch (const StoreError& e) {
      std::fprintf(stderr, "varleto-server: %s\n", e.what());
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
  auto stale = [req, after] {
    resume(*req, MHD_HTTP_SERVICE_UNAVAILABLE, errorJson(kStoreDown), after.c_str());
  };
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
  r.state = Request::kAnswered;
  uint64_t cost = 0;
  std::string why;
  if (!replayCost(r.body, &cost, &why)) return sendError(c, 422, why);
  const std::string address = clientKey(c);
  const std::string id = entryId(r.body);
  return withStore(r, [this, id, address, cost](Request& req) {
    // Bytes sent before are the entry they made, whatever the budget:
    // nothing is played for them.
    const std::optional<RankedEntry> known = store_.with([&](Store& s) { return s.find(id); });
    if (known) {
      req.answer = dump(rankedJson(*known));
      return int(MHD_HTTP_OK);
    }
    uint32_t retry = 0;
    if (!tickBudget_.take(address, RateLimiter::Clock::now(), &retry, cost)) {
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
    if (queued) return 0;
    tickBudget_.giveBack(address, cost);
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
    const Verdict v = verifier.verify(r.body);
    tickBudget_.giveBack(address, cost - std::min(cost, v.ticksRun));
    if (!v.ok) {
      status = 422;
      answer = errorJson(v.reason);
    } else {
      Entry e;
      e.id = id;
      e.name = r.name;
      e.score = v.best.pontos;
      e.phase = v.best.fase;
      e.ending = v.best.ending;
      e.ticks = v.best.tick;
      e.seed = v.seed;
      e.submitted = int64_t(std::time(nullptr));
      RankedEntry stored;
      const bool added = store_.with([&](Store& s) { return s.add(e, r.body, &stored); });
      if (added) ++generation_;
      status = added ? MHD_HTTP_CREATED : MHD_HTTP_OK;
      answer = dump(rankedJson(stored));
    }
  } catch (const StoreError& e) {
    std::fprintf(stderr, "varleto-server: %s\n", e.what());
    status = MHD_HTTP_SERVICE_UNAVAILABLE;
    r.retryAfter = std::to_string(kStoreSeconds);
    answer =
        errorJson("the score store does not answer; the game was not kept, submit it again later");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varleto-server: verifying a game: %s\n", e.what());
    status = MHD_HTTP_INTERNAL_SERVER_ERROR;
    answer = errorJson("the server failed while verifying the game; try again later");
  }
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
  if (const auto text = argument(c, "date"); text && board == "daily") {
    const std::optional<int64_t> d = parseDate(*text);
    if (!d) return sendError(c, MHD_HTTP_BAD_REQUEST, "date is a day written YYYY-MM-DD");
    day = *d;
  }
  const Board which = board == "all" ? Board::kAll : Board::kDaily;
  const std::string key =
      board + " " + std::to_string(which == Board::kDaily ? day : 0) + " " + std::to_string(limit);
  const uint64_t generation = generation_.load();
  // Fetched on a store thread: the board's answer, kept for the next ones.
  auto fetch = [this, board, which, day, limit, key, generation] {
    const RateLimiter::Clock::time_point fetched = RateLimiter::Clock::now();
    const std::vector<RankedEntry> entries =
        store_.with([&](Store& s) { return s.board(which, day, limit); });
    Json out{{"board", board}};
    if (which == Board::kDaily) out["date"] = formatDate(day);
    Json list = Json::array();
    for (const RankedEntry& e : entries) list.push_back(rankedJson(e));
    out["entries"] = std::move(list);
    std::string json = dump(out);
    std::lock_guard lock(cacheMutex_);
    if (boards_.size() >= kBoardsKept) boards_.clear();
    boards_[key] = CachedBoard{json, fetched, generation, false};
    return json;
  };
  {
    std::lock_guard lock(cacheMutex_);
    const auto it = boards_.find(key);
    if (it != boards_.end() && it->second.generation == generation) {
      const auto age = RateLimiter::Clock::now() - it->second.fetched;
      if (age < kBoardFresh) {
        // Past half its time, one refresh is made while the answer kept is
        // still given: under load a board is never waited for.
        if (age >= kBoardFresh / 2 && !it->second.refreshing) {
          it->second.refreshing = true;
          const auto done = [this, key] {
            std::lock_guard lock(cacheMutex_);
            if (const auto found = boards_.find(key); found != boards_.end())
              found->second.refreshing = false;
          };
          const bool posted = store_.post(
              [fetch, done] {
                try {
                  fetch();
                } catch (const std::exception& e) {
                  std::fprintf(stderr, "varleto-server: %s\n", e.what());
                  done();
                }
              },
              done);
          if (!posted) it->second.refreshing = false;
        }
        return sendJson(c, MHD_HTTP_OK, it->second.json);
      }
    }
  }
  return withStore(r, [fetch](Request& req) {
    req.answer = fetch();
    return int(MHD_HTTP_OK);
  });
}

int Api::daily(Request& r) {
  const int64_t today = dayOf(int64_t(std::time(nullptr)));
  const auto answer = [today](uint32_t seed) {
    return dump(Json{{"date", formatDate(today)}, {"seed", seed}});
  };
  {
    // A day's seed never changes once stored: kept, it is answered even
    // while the store does not answer.
    std::lock_guard lock(cacheMutex_);
    if (dailyDay_ == today) return sendJson(r.mhd, MHD_HTTP_OK, answer(dailySeed_));
  }
  return withStore(r, [this, today, answer](Request& req) {
    const uint32_t seed = store_.with([&](Store& s) {
      if (const std::optional<uint32_t> known = s.storedDailySeed(today)) return *known;
      return s.dailySeed(today, randomSeed());
    });
    {
      std::lock_guard lock(cacheMutex_);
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
      const std::optional<std::string> replay = store_.with([&](Store& s) { return s.replay(id); });
      if (!replay) {
        req.answer = errorJson("no game has the id " + id);
        return int(MHD_HTTP_NOT_FOUND);
      }
      req.answer = *replay;
      req.answerType = "text/plain";
      return int(MHD_HTTP_OK);
    }
    const std::optional<RankedEntry> found = store_.with([&](Store& s) { return s.find(id); });
    if (!found) {
      req.answer = errorJson("no game has the id " + id);
      return int(MHD_HTTP_NOT_FOUND);
    }
    req.answer = dump(entryJson(found->entry));
    return int(MHD_HTTP_OK);
  });
}

}  // namespace varleto::server
