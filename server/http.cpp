#include "server/http.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace varleto::server {

namespace {

// What the library may hold of one connection: its request's line and
// headers, and the answer's head. Past it, the library answers 414 or 431
// itself (as JSON: see MHD_queue_response below).
constexpr size_t kConnectionMemory = 64 * 1024;

// A lingering close reads on for at most this much of a refused body, for
// as long as a body may take (three times --timeout), and no longer than
// --timeout with nothing coming.
constexpr size_t kLingerBytes = 16 * kMaxBody;

// Whether the request says a body follows its headers.
bool announcesBody(MHD_Connection* c) {
  if (MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding")) return true;
  const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
  return length && std::strtoull(length, nullptr, 10) > 0;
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

HttpServer::HttpServer(const Options& options, StorePool& store, VerifyPool& pool)
    : options_(options),
      api_(options, store, pool),
      requestLimit_(options.requestRate),
      linger_(options.maxConnections, kLingerBytes, 3000 * int64_t(options.timeout),
              1000 * int64_t(options.timeout)) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(const ListenAddress& at, std::string siteRoot, std::string* why) {
  if (!site_.load(siteRoot, why)) return false;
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
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,               //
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

// Cuts off the clients that owe headers or a body past their deadline: the
// socket is shut down, and the event thread closes the connection. The
// descriptor shut down is the connection's own dup (Connection::fd), closed
// only once the connection has left connections_, under the same lock: it
// is this client's socket for as long as the reaper can see it, even after
// the library has closed its own descriptor and the kernel has given that
// number to another client or to the database.
void HttpServer::reap() {
  while (reaping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t now = nowMs();
    std::lock_guard lock(connectionsMutex_);
    for (Connection* c : connections_) {
      const int64_t d = c->deadlineMs.load();
      if (d != 0 && now > d) {
        c->deadlineMs = 0;
        if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
      }
    }
  }
}

void HttpServer::connectionEvent(MHD_Connection* c, void** socketContext, bool started) {
  if (started) {
    auto* conn = new Connection;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    conn->fd = info ? fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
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
  if (conn->linger)
    linger_.hand(conn->fd);
  else if (conn->fd >= 0)
    close(conn->fd);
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
  r->mhd = c;
  if (!r->begun) {
    r->begun = true;
    ++inFlight_;
    // Headers are in; only a submission's body is owed now.
    setDeadline(r->connection, 0);
    // A request with no body is answered at the library's next call: an
    // answer given in the first one closes the connection after it (the
    // library cannot know what else the client sends).
    r->announced = announcesBody(c);
    if (!r->announced) return MHD_YES;
  }
  try {
    if (r->state == Request::kRouting) {
      const int sent = route(*r, method, upload, uploadSize);
      // Refused before its body was read: the client may still be sending it.
      if (r->announced && r->state == Request::kAnswered && r->connection)
        r->connection->linger = true;
      return sent;
    }
    return api_.proceed(*r, upload, uploadSize);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varleto-server: %s\n", e.what());
    r->state = Request::kAnswered;
    return sendError(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "the server failed; try again later");
  }
}

// A request whose headers are in: to the API or to the site.
int HttpServer::route(Request& r, const char* method, const char* upload, size_t* uploadSize) {
  MHD_Connection* c = r.mhd;
  r.state = Request::kAnswered;  // unless a route says otherwise
  std::string path;
  const std::string raw = r.uri.substr(0, r.uri.find('?'));
  if (!decodePath(raw, &path) || path.empty() || path[0] != '/')
    return sendError(c, MHD_HTTP_BAD_REQUEST,
                     "the path is not a valid URL path (bad escape or NUL)");
  int refused = MHD_NO;
  if (!withinRate(requestLimit_, c, "requests", &refused)) return refused;
  const std::string m = method;
  if (path == "/api" || path.starts_with("/api/"))
    return api_.route(r, path, m, upload, uploadSize);
  // The page asks /server.json whether scores are kept beside it: a static
  // host serves the site's own file ({"scores": false}), this server answers
  // for itself, with a site or without one.
  if (path == "/server.json" && (m == "GET" || m == "HEAD"))
    return sendJson(c, MHD_HTTP_OK, R"({"scores": true})");
  if (site_.empty())
    return sendError(c, MHD_HTTP_NOT_FOUND, "this server has no site, only the API under /api/");
  if (m != "GET" && m != "HEAD")
    return sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is answered here", nullptr,
                     "GET, HEAD");
  return site_.answer(r, path);
}

}  // namespace varleto::server

// The library answers some requests itself, before any of the server's
// code sees them (bad syntax, a URL or headers past what it can hold, an
// HTTP version it does not speak), with a small HTML page and no
// Content-Type; it has no option to change them. It queues them with this
// function, through the dynamic linker, so the server's own definition
// comes first: an answer with no Content-Type from 400 up is the library's,
// and is sent as the API's JSON instead, its status kept. (The server's own
// answers all carry a Content-Type.)
extern "C" MHD_Result MHD_queue_response(MHD_Connection* connection, unsigned int status,
                                         MHD_Response* response) {
  using Queue = MHD_Result (*)(MHD_Connection*, unsigned int, MHD_Response*);
  static const Queue queue = reinterpret_cast<Queue>(dlsym(RTLD_NEXT, "MHD_queue_response"));
  if (!queue) return MHD_NO;
  if (status < 400 || !response || MHD_get_response_header(response, "Content-Type"))
    return queue(connection, status, response);
  std::string why;
  switch (status) {
    case MHD_HTTP_BAD_REQUEST:
      why = "the request is not well-formed HTTP";
      break;
    case MHD_HTTP_URI_TOO_LONG:
      why = "the URL is too long";
      break;
    case MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE:
      why = "the request's headers are too large";
      break;
    case MHD_HTTP_HTTP_VERSION_NOT_SUPPORTED:
      why = "only HTTP/1.0 and HTTP/1.1 are answered";
      break;
    default: {
      const char* phrase = MHD_get_reason_phrase_for(status);
      why = std::string("the request was refused: ") + (phrase ? phrase : "error");
    }
  }
  const std::string body = varleto::server::errorJson(why);
  MHD_Response* json = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                       MHD_RESPMEM_MUST_COPY);
  if (!json) return queue(connection, status, response);
  MHD_add_response_header(json, "Content-Type", "application/json");
  MHD_add_response_header(json, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(json, "Cache-Control", "no-store");
  const MHD_Result ret = queue(connection, status, json);
  MHD_destroy_response(json);
  return ret;
}
