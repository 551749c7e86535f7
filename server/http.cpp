#include "server/http.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "server/entry.h"
#include "session/replay.h"

namespace varleto::server {

using Json = nlohmann::ordered_json;

// What the server knows of one client connection: its socket, and when it
// must have sent what it owes (0: nothing owed).
struct Connection {
  int fd = -1;
  std::atomic<int64_t> deadlineMs{0};
};

struct Request {
  std::string uri;  // as the client sent it, before any decoding
  bool begun = false;
  enum State { kRouting, kReceiving, kVerifying, kAnswered } state = kRouting;
  std::string name;
  std::string body;
  bool tooLarge = false;  // the body grew past kMaxBody
  size_t dropped = 0;     // bytes of it read since, and dropped
  // The answer a worker left for a suspended request.
  int status = 0;
  std::string answer;
  Connection* connection = nullptr;
  MHD_Connection* mhd = nullptr;  // set at every call
};

namespace {

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string errorJson(const std::string& message) {
  return dump(Json{{"error", message}});
}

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

MHD_Result sendBody(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
                    const char* retryAfter = nullptr, const char* allow = nullptr) {
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", type);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Cache-Control", "no-store");
  if (retryAfter) MHD_add_response_header(r, "Retry-After", retryAfter);
  if (allow) MHD_add_response_header(r, "Allow", allow);
  const MHD_Result ret = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ret;
}

MHD_Result sendJson(MHD_Connection* c, unsigned status, const std::string& body,
                    const char* retryAfter = nullptr, const char* allow = nullptr) {
  return sendBody(c, status, body, "application/json", retryAfter, allow);
}

MHD_Result sendError(MHD_Connection* c, unsigned status, const std::string& message,
                     const char* retryAfter = nullptr, const char* allow = nullptr) {
  return sendJson(c, status, errorJson(message), retryAfter, allow);
}

// Percent-decoding of a URL's path. False for a bad escape or a NUL.
bool decodePath(std::string_view raw, std::string* out) {
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      if (i + 2 >= raw.size()) return false;
      const int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = char(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return false;
    *out += c;
  }
  return true;
}

// A query argument as MHD decoded it, NULs and all.
std::optional<std::string> argument(MHD_Connection* c, const char* key) {
  const char* value = nullptr;
  size_t size = 0;
  if (MHD_lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, key, std::strlen(key), &value,
                                    &size) != MHD_YES)
    return std::nullopt;
  return std::string(value ? value : "", value ? size : 0);
}

const char* contentType(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".wav", "audio/wav"},
      {".txt", "text/plain; charset=utf-8"},
      {".rep", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

std::string clientKey(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return addressKey(info ? info->client_addr : nullptr);
}

// Takes one of the client address's allowance of limit. When none is left,
// false with the refusal (429, with Retry-After) queued and its result in
// *sent; what names what was counted, "requests" or "submissions".
bool withinRate(RateLimiter& limit, MHD_Connection* c, const char* what, MHD_Result* sent) {
  uint32_t retry = 0;
  if (limit.take(clientKey(c), RateLimiter::Clock::now(), &retry)) return true;
  const std::string after = std::to_string(retry);
  *sent = sendError(
      c, MHD_HTTP_TOO_MANY_REQUESTS,
      std::string("too many ") + what + " from this address; try again in " + after + " s",
      after.c_str());
  return false;
}

uint32_t randomSeed() {
  std::random_device device;
  return uint32_t(device());
}

// The C callbacks.
MHD_Result onAccess(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                    const char* upload, size_t* uploadSize, void** reqCls) {
  return MHD_Result(
      static_cast<HttpServer*>(cls)->handle(c, url, method, upload, uploadSize, reqCls));
}
void* onUri(void* cls, const char* uri, MHD_Connection* c) {
  return static_cast<HttpServer*>(cls)->startRequest(uri, c);
}
void onCompleted(void* cls, MHD_Connection* c, void** reqCls, MHD_RequestTerminationCode) {
  static_cast<HttpServer*>(cls)->finishRequest(c, reqCls);
}
void onConnection(void* cls, MHD_Connection* c, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
  static_cast<HttpServer*>(cls)->connectionEvent(c, socketContext,
                                                 code == MHD_CONNECTION_NOTIFY_STARTED);
}
void onPanic(void*, const char* file, unsigned line, const char* reason) {
  std::fprintf(stderr, "varleto-server: libmicrohttpd failed at %s:%u: %s\n", file, line,
               reason ? reason : "no reason given");
  std::abort();
}

}  // namespace

bool resolveListen(const std::string& text, ListenAddress* out, std::string* why) {
  const size_t colon = text.rfind(':');
  uint64_t number = 0;
  if (colon == std::string::npos || colon == 0 ||
      !parseUnsigned(std::string_view(text).substr(colon + 1), 65535, &number)) {
    *why =
        "--listen takes ADDR:PORT with a port from 0 to 65535 ([::1]:8080 for IPv6), not " + text;
    return false;
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *why = "--listen " + text + ": " + gai_strerror(rc) + " (give an address of this machine)";
    return false;
  }
  out->text = text;
  out->length = std::min<socklen_t>(found->ai_addrlen, sizeof out->address);
  std::memcpy(&out->address, found->ai_addr, out->length);
  freeaddrinfo(found);
  return true;
}

bool siteFolder(const std::string& site, std::string* real, std::string* why) {
  char* path = realpath(site.c_str(), nullptr);
  struct stat st {};
  if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "the site folder " + site +
           " cannot be opened: " + (path ? "not a folder" : std::strerror(errno));
    std::free(path);
    return false;
  }
  *real = path;
  std::free(path);
  return true;
}

namespace {

// The listening socket on an address resolved; -1 with *why.
int listenOn(const ListenAddress& at, std::string* url, std::string* why) {
  const sockaddr* address = reinterpret_cast<const sockaddr*>(&at.address);
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(fd, address, at.length) != 0 || listen(fd, 1024) != 0) {
    *why = "cannot listen on " + at.text + ": " + std::strerror(errno) +
           " (is another server there? pick another --listen)";
    if (fd >= 0) close(fd);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  char name[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
  getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, name, sizeof name, service,
              sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  const bool v6 = bound.ss_family == AF_INET6;
  *url = std::string("http://") + (v6 ? "[" : "") + name + (v6 ? "]" : "") + ":" + service + "/";
  return fd;
}

}  // namespace

HttpServer::HttpServer(const Options& options, StorePool& store, VerifyPool& pool)
    : options_(options),
      store_(store),
      pool_(pool),
      submitLimit_(options.submitRate),
      requestLimit_(options.requestRate) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(const ListenAddress& at, std::string siteRoot, std::string* why) {
  siteRoot_ = std::move(siteRoot);
  listenFd_ = listenOn(at, &url_, why);
  if (listenFd_ < 0) return false;
  MHD_set_panic_func(&onPanic, nullptr);
  const unsigned threads = 4;
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                                 MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG,
                             0, nullptr, nullptr, &onAccess, this,                                //
                             MHD_OPTION_LISTEN_SOCKET, listenFd_,                                 //
                             MHD_OPTION_THREAD_POOL_SIZE, threads,                                //
                             MHD_OPTION_CONNECTION_LIMIT, options_.maxConnections,                //
                             MHD_OPTION_PER_IP_CONNECTION_LIMIT, options_.connectionsPerAddress,  //
                             MHD_OPTION_CONNECTION_TIMEOUT, options_.timeout,                     //
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(64 * 1024),               //
                             MHD_OPTION_URI_LOG_CALLBACK, &onUri, this,                           //
                             MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this,                     //
                             MHD_OPTION_NOTIFY_CONNECTION, &onConnection, this,                   //
                             MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,                               //
                             MHD_OPTION_END);
  if (!daemon_) {
    *why = "cannot start the HTTP server on " + at.text;
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  reaping_ = true;
  reaper_ = std::thread(&HttpServer::reap, this);
  return true;
}

void HttpServer::stop() {
  if (!daemon_) return;
  // No new connections; the listening socket is ours to close.
  const int fd = MHD_quiesce_daemon(daemon_);
  if (fd >= 0) close(fd);
  while (inFlight_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  reaping_ = false;
  if (reaper_.joinable()) reaper_.join();
}

void HttpServer::setDeadline(Connection* c, int64_t seconds) {
  if (c) c->deadlineMs = seconds ? nowMs() + seconds * 1000 : 0;
}

// Cuts off the clients that owe headers or a body past their deadline: the
// socket is shut down, and the event thread closes the connection.
void HttpServer::reap() {
  while (reaping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t now = nowMs();
    std::lock_guard lock(connectionsMutex_);
    for (Connection* c : connections_) {
      const int64_t d = c->deadlineMs.load();
      if (d != 0 && now > d) {
        c->deadlineMs = 0;
        shutdown(c->fd, SHUT_RDWR);
      }
    }
  }
}

void HttpServer::connectionEvent(MHD_Connection* c, void** socketContext, bool started) {
  if (started) {
    auto* conn = new Connection;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    conn->fd = info ? info->connect_fd : -1;
    setDeadline(conn, options_.timeout);
    *socketContext = conn;
    std::lock_guard lock(connectionsMutex_);
    connections_.insert(conn);
    return;
  }
  auto* conn = static_cast<Connection*>(*socketContext);
  if (!conn) return;
  {
    std::lock_guard lock(connectionsMutex_);
    connections_.erase(conn);
  }
  delete conn;
  *socketContext = nullptr;
}

void* HttpServer::startRequest(const char* uri, MHD_Connection* c) {
  auto* r = new Request;
  r->uri = uri ? uri : "";
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  r->connection = info ? static_cast<Connection*>(info->socket_context) : nullptr;
  return r;
}

void HttpServer::finishRequest(MHD_Connection*, void** reqCls) {
  auto* r = static_cast<Request*>(*reqCls);
  if (!r) return;
  // The next request on the connection owes its headers from now on.
  setDeadline(r->connection, options_.timeout);
  if (r->begun) --inFlight_;
  delete r;
  *reqCls = nullptr;
}

int HttpServer::handle(MHD_Connection* c, const char* url, const char* method, const char* upload,
                       size_t* uploadSize, void** reqCls) {
  auto* r = static_cast<Request*>(*reqCls);
  if (!r) {
    r = static_cast<Request*>(startRequest(url, c));
    *reqCls = r;
  }
  if (!r->begun) {
    r->begun = true;
    ++inFlight_;
    // Headers are in; only a submission's body is owed now.
    setDeadline(r->connection, 0);
  }
  r->mhd = c;
  try {
    if (r->state == Request::kRouting) {
      r->state = Request::kAnswered;  // unless a route says otherwise
      std::string path;
      const std::string raw = r->uri.substr(0, r->uri.find('?'));
      if (!decodePath(raw, &path) || path.empty() || path[0] != '/')
        return sendError(c, MHD_HTTP_BAD_REQUEST,
                         "the path is not a valid URL path (bad escape or NUL)");
      MHD_Result refused = MHD_NO;
      if (!withinRate(requestLimit_, c, "requests", &refused)) return refused;
      const std::string m = method;
      const bool get = m == "GET" || m == "HEAD";
      if (path == "/api" || path.starts_with("/api/")) {
        if (path == "/api/games") {
          if (m != "POST")
            return sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "submit a game with POST", nullptr,
                             "POST");
          r->state = Request::kRouting;
          return submission(*r, upload, uploadSize);
        }
        const bool known =
            path == "/api/scores" || path == "/api/daily" || path.starts_with("/api/games/");
        if (known && !get)
          return sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is answered here", nullptr,
                           "GET, HEAD");
        if (path == "/api/scores") return scores(*r);
        if (path == "/api/daily") return daily(*r);
        if (path.starts_with("/api/games/")) {
          std::string rest = path.substr(11);
          bool bytes = false;
          if (rest.ends_with("/replay")) {
            rest.resize(rest.size() - 7);
            bytes = true;
          }
          if (isEntryId(rest)) return game(*r, rest, bytes);
        }
        return sendError(c, MHD_HTTP_NOT_FOUND, "no such API path: " + path.substr(0, 80));
      }
      // The page asks /server.json whether scores are kept beside it: a
      // static host serves the site's own file ({"scores": false}), this
      // server answers for itself, with a site or without one.
      if (path == "/server.json" && get) return sendJson(c, MHD_HTTP_OK, R"({"scores": true})");
      if (siteRoot_.empty())
        return sendError(c, MHD_HTTP_NOT_FOUND,
                         "this server has no site, only the API under /api/");
      if (!get)
        return sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is answered here", nullptr,
                         "GET, HEAD");
      return staticFile(*r, path);
    }
    if (r->state == Request::kReceiving) return submission(*r, upload, uploadSize);
    if (r->state == Request::kVerifying) {
      // Resumed: the worker has left its answer.
      if (r->status == 0) return MHD_YES;
      r->state = Request::kAnswered;
      return sendJson(c, unsigned(r->status), r->answer);
    }
    // Answered already: what more of the body comes is dropped.
    *uploadSize = 0;
    return MHD_YES;
  } catch (const StoreError& e) {
    std::fprintf(stderr, "varleto-server: %s\n", e.what());
    r->state = Request::kAnswered;
    return sendError(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                     "the score store cannot be reached; try again later", "5");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varleto-server: %s\n", e.what());
    r->state = Request::kAnswered;
    return sendError(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "the server failed; try again later");
  }
}

int HttpServer::submission(Request& r, const char* upload, size_t* uploadSize) {
  MHD_Connection* c = r.mhd;
  if (r.state == Request::kRouting) {
    // Everything that can be said before the body is read is said now.
    r.state = Request::kAnswered;
    MHD_Result refused = MHD_NO;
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
    setDeadline(r.connection, 3 * int64_t(options_.timeout));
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
int HttpServer::finishUpload(Request& r) {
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

int HttpServer::scores(Request& r) {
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

int HttpServer::daily(Request& r) {
  const int64_t today = dayOf(int64_t(std::time(nullptr)));
  const uint32_t seed = store_.with([&](Store& s) {
    if (const std::optional<uint32_t> known = s.storedDailySeed(today)) return *known;
    return s.dailySeed(today, randomSeed());
  });
  return sendJson(r.mhd, MHD_HTTP_OK, dump(Json{{"date", formatDate(today)}, {"seed", seed}}));
}

int HttpServer::game(Request& r, const std::string& id, bool bytes) {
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

// A file of the site: no segment may leave the folder (no "." or ".."), and
// the file found, links resolved, must still lie inside it.
int HttpServer::staticFile(Request& r, const std::string& path) {
  MHD_Connection* c = r.mhd;
  std::string relative;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(at, end - at);
    if (segment == "." || segment == "..")
      return sendError(c, MHD_HTTP_BAD_REQUEST, "the path may not hold . or .. segments");
    if (!segment.empty()) relative += "/" + segment;
    at = end + 1;
  }
  std::string file = siteRoot_ + relative;
  struct stat st {};
  if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) file += "/index.html";
  char* real = realpath(file.c_str(), nullptr);
  const bool inside =
      real && (std::string_view(real).starts_with(siteRoot_ + "/") || siteRoot_ == "/");
  const int fd = inside ? open(real, O_RDONLY | O_CLOEXEC | O_NOCTTY) : -1;
  std::free(real);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return sendError(c, MHD_HTTP_NOT_FOUND, "no such file");
  }
  MHD_Response* response = MHD_create_response_from_fd64(uint64_t(st.st_size), fd);
  if (!response) {
    close(fd);
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", contentType(file));
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Cache-Control", "no-cache");
  const MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return ret;
}

}  // namespace varleto::server
