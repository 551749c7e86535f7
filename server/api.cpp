#include "server/api.h"

#include <microhttpd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>

#include "server/entry.h"
#include "session/replay.h"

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

Api::Api(const Options& options, StorePool& store, VerifyPool& pool)
    : timeout_(options.timeout), store_(store), pool_(pool), submitLimit_(options.submitRate) {}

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
  if (r.state == Request::kVerifying) {
    // Resumed: the worker has left its answer.
    if (r.status == 0) return MHD_YES;
    r.state = Request::kAnswered;
    return sendJson(r.mhd, unsigned(r.status), r.answer);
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

// The whole body is in: the same bytes again are the entry they made; new
// ones wait for a worker, which plays them, stores the game and resumes the
// request with its answer.
int Api::finishUpload(Request& r) {
  MHD_Connection* c = r.mhd;
  setDeadline(r.connection, 0);
  r.state = Request::kAnswered;
  const std::string id = entryId(r.body);
  const std::optional<RankedEntry> known = store_.with([&](Store& s) { return s.find(id); });
  if (known) return sendJson(c, MHD_HTTP_OK, dump(rankedJson(*known)));
  Request* req = &r;
  StorePool* store = &store_;
  const bool queued = pool_.submit(
      [req, store, id](Verifier& verifier) {
        int status;
        std::string answer;
        try {
          const Verdict v = verifier.verify(req->body);
          if (!v.ok) {
            status = 422;
            answer = errorJson(v.reason);
          } else {
            Entry e;
            e.id = id;
            e.name = req->name;
            e.score = v.best.pontos;
            e.phase = v.best.fase;
            e.ending = v.best.ending;
            e.ticks = v.best.tick;
            e.seed = v.seed;
            e.submitted = int64_t(std::time(nullptr));
            RankedEntry stored;
            const bool added = store->with([&](Store& s) { return s.add(e, req->body, &stored); });
            status = added ? MHD_HTTP_CREATED : MHD_HTTP_OK;
            answer = dump(rankedJson(stored));
          }
        } catch (const StoreError& e) {
          std::fprintf(stderr, "varleto-server: %s\n", e.what());
          status = MHD_HTTP_SERVICE_UNAVAILABLE;
          answer = errorJson(
              "the score store cannot be reached; the game was not kept, submit it again later");
        } catch (const std::exception& e) {
          std::fprintf(stderr, "varleto-server: verifying a game: %s\n", e.what());
          status = MHD_HTTP_INTERNAL_SERVER_ERROR;
          answer = errorJson("the server failed while verifying the game; try again later");
        }
        req->answer = std::move(answer);
        req->status = status;
        MHD_resume_connection(req->mhd);
      },
      [&] {
        r.state = Request::kVerifying;
        MHD_suspend_connection(c);
      });
  if (!queued)
    return sendError(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                     "every verifier is busy and the queue is full; try again shortly", "2");
  return MHD_YES;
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
  const std::vector<RankedEntry> entries =
      store_.with([&](Store& s) { return s.board(which, day, limit); });
  Json out{{"board", board}};
  if (which == Board::kDaily) out["date"] = formatDate(day);
  Json list = Json::array();
  for (const RankedEntry& e : entries) list.push_back(rankedJson(e));
  out["entries"] = std::move(list);
  return sendJson(c, MHD_HTTP_OK, dump(out));
}

int Api::daily(Request& r) {
  const int64_t today = dayOf(int64_t(std::time(nullptr)));
  const uint32_t seed = store_.with([&](Store& s) {
    if (const std::optional<uint32_t> known = s.storedDailySeed(today)) return *known;
    return s.dailySeed(today, randomSeed());
  });
  return sendJson(r.mhd, MHD_HTTP_OK, dump(Json{{"date", formatDate(today)}, {"seed", seed}}));
}

int Api::game(Request& r, const std::string& id, bool bytes) {
  MHD_Connection* c = r.mhd;
  if (bytes) {
    const std::optional<std::string> replay = store_.with([&](Store& s) { return s.replay(id); });
    if (!replay) return sendError(c, MHD_HTTP_NOT_FOUND, "no game has the id " + id);
    return sendBody(c, MHD_HTTP_OK, *replay, "text/plain");
  }
  const std::optional<RankedEntry> found = store_.with([&](Store& s) { return s.find(id); });
  if (!found) return sendError(c, MHD_HTTP_NOT_FOUND, "no game has the id " + id);
  return sendJson(c, MHD_HTTP_OK, dump(entryJson(found->entry)));
}

}  // namespace varleto::server
