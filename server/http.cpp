#include "server/http.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "server/head.h"
#include "server/library_answers.h"

namespace varleto::server {

namespace {

// What the library may hold of one connection: its request's line and
// headers, and the answer's head. The server refuses heads past kMaxHead
// itself (server/head.h), well within it: near the end of its memory
// libmicrohttpd 0.9.75 closes a connection with no answer, or waits for
// more that cannot fit. Past it, the library answers 414 or 431 itself
// (as JSON: server/library_answers.cpp).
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
MHD_Result onAccess(void* cls, MHD_Connection* c, const char* url, const char* method,
                    const char* version, const char* upload, size_t* uploadSize, void** reqCls) {
  return MHD_Result(
      static_cast<HttpServer*>(cls)->handle(c, url, method, version, upload, uploadSize, reqCls));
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
// The library's messages, through the bounded log; those that only say
// that the server refused a request on purpose (server/head.h,
// server/library_answers.cpp) are left out.
void onLibraryLog(void* cls, const char* format, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (line.starts_with("Application reported internal error") ||
      line.starts_with("Closing connection (failed to queue error response)") ||
      line.starts_with("Error processing request (HTTP response code is"))
    return;
  static_cast<Log*>(cls)->line("varleto-server: libmicrohttpd: " + line);
}

void onPanic(void*, const char* file, unsigned line, const char* reason) {
  std::fprintf(stderr, "varleto-server: libmicrohttpd failed at %s:%u: %s\n", file, line,
               reason ? reason : "no reason given");
  std::abort();
}

// The library's own limit on connections, past the server's: when the
// server's --max-connections are open, a new client still reaches the
// server (which closes an idle connection for it, or answers 503), instead
// of waiting in the kernel's backlog. The margin covers the connections
// being closed.
unsigned libraryLimit(unsigned maxConnections) {
  return maxConnections + maxConnections / 4 + 64;
}

// A client refused at once, before it has sent anything: there is no
// request to answer through the library yet.
void refuseFull(int fd, unsigned timeout) {
  const std::string body =
      errorJson("the server has every connection it can hold busy; try again shortly");
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: "
      "application/json\r\nCache-Control: no-store\r\nRetry-After: " +
      std::to_string(std::min(timeout, 5u)) + "\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The bytes the socket has received so far.
uint64_t received(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_bytes_received;
}

TrustedProxies trusted(const std::vector<std::string>& networks) {
  TrustedProxies out;
  for (const std::string& n : networks) out.add(n);
  return out;
}

}  // namespace

HttpServer::HttpServer(const Options& options, StorePool& store, VerifyPool& pool)
    : options_(options),
      proxies_(trusted(options.trustedProxies)),
      api_(options, store, pool, metrics_, log_),
      requestLimit_(options.requestRate),
      linger_(options.maxConnections, kLingerBytes, 3000 * int64_t(options.timeout),
              1000 * int64_t(options.timeout)) {}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(const ListenAddress& at, std::string siteRoot, std::string* why,
                       const ListenAddress* redirect) {
  const bool tls = !options_.tlsCert.empty();
  if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    *why = "this libmicrohttpd was built without TLS: install Debian's libmicrohttpd";
    return false;
  }
  if (tls && !tls_.load(options_.tlsCert, options_.tlsKey, why)) return false;
  if (!libraryQueueFound(why) || !site_.load(siteRoot, tls, why)) return false;
  listenFd_ = listenOn(at, &url_, why);
  if (listenFd_ < 0) return false;
  if (tls) url_.replace(0, 4, "https");
  tlsPort_ = ntohs(at.address.ss_family == AF_INET6
                       ? reinterpret_cast<const sockaddr_in6*>(&at.address)->sin6_port
                       : reinterpret_cast<const sockaddr_in*>(&at.address)->sin_port);
  if (tlsPort_ == 0) tlsPort_ = uint16_t(std::atoi(url_.substr(url_.rfind(':') + 1).c_str()));
  MHD_set_panic_func(&onPanic, nullptr);
  const unsigned threads = 4;
  std::vector<MHD_OptionItem> o = {
      {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&onLibraryLog), &log_},
      {MHD_OPTION_THREAD_POOL_SIZE, threads, nullptr},
      // Each thread may hold all of them: the server keeps to the limit itself
      // (acceptClients), and libmicrohttpd 0.9.75 leaves a thread locked up
      // for good when a connection handed to it finds the thread full.
      {MHD_OPTION_CONNECTION_LIMIT, threads * libraryLimit(options_.maxConnections), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, options_.timeout, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(kConnectionMemory), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&onUri), this},
      {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&onCompleted), this},
      {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&onConnection), this},
      {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
  };
  if (tls) {
    o.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
    o.push_back({MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&TlsKeys::retrieve)});
  }
  o.push_back({MHD_OPTION_END, 0, nullptr});
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_ERROR_LOG | MHD_USE_TURBO | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
  if (tls) flags |= MHD_USE_TLS;
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &onAccess, this, MHD_OPTION_ARRAY,
                             o.data(), MHD_OPTION_END);
  if (!daemon_) {
    *why = "cannot start the HTTP server on " + at.text;
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  if (redirect && !startRedirect(*redirect, why)) {
    stop();
    return false;
  }
  ListenAddress metrics;
  if (!options_.metricsListen.empty() &&
      (!resolveListen(options_.metricsListen, &metrics, why) || !startMetrics(metrics, why))) {
    stop();
    return false;
  }
  reaping_ = true;
  reaper_ = std::thread(&HttpServer::reap, this);
  accepting_ = true;
  acceptor_ = std::thread(&HttpServer::acceptClients, this);
  return true;
}

// New clients, as they come, to the library's threads (it gives each one
// to a thread by its descriptor, so a burst of them is spread over all).
void HttpServer::acceptClients() {
  bool told = false;
  const unsigned limit = libraryLimit(options_.maxConnections);
  while (accepting_) {
    // Past the limit the clients wait in the kernel's backlog.
    if (handed_.load() >= limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const int fd =
        accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (!accepting_) break;
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EPROTO) continue;
      // Out of descriptors or memory: the clients wait in the backlog.
      if (!told)
        log_.line(std::string("varleto-server: cannot accept a connection (") +
                  std::strerror(errno) + "); raise the limit on open files (ulimit -n)");
      told = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    told = false;
    // On failure the library has closed the socket.
    ++handed_;
    if (MHD_add_connection(daemon_, fd, reinterpret_cast<sockaddr*>(&from), size) != MHD_YES)
      --handed_;
  }
}

namespace {

// A host name as a Host header may give it (name or address, no port).
bool plainHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  return host.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-[]:") ==
         std::string::npos;
}

// The redirect keeps the whole URL as sent, its query too.
// A request to the redirect: its whole URL as sent (its query too), and
// whether the library's first call for it has been seen.
struct Redirected {
  std::string uri;
  bool called = false;
};

void* onRedirectUri(void*, const char* uri, MHD_Connection*) {
  auto* r = new Redirected;
  r->uri = uri && uri[0] == '/' ? uri : "/";
  return r;
}
void onRedirectDone(void*, MHD_Connection*, void** reqCls, MHD_RequestTerminationCode) {
  delete static_cast<Redirected*>(*reqCls);
  *reqCls = nullptr;
}

MHD_Result onRedirect(void* cls, MHD_Connection* c, const char*, const char*, const char*,
                      const char*, size_t* uploadSize, void** reqCls) {
  auto* req = static_cast<Redirected*>(*reqCls);
  if (!req) *reqCls = req = new Redirected{"/"};
  // Answered at the second call (see HttpServer::handle), the body dropped.
  if (!req->called) {
    req->called = true;
    return MHD_YES;
  }
  if (*uploadSize) {
    *uploadSize = 0;
    return MHD_YES;
  }
  const char* given = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
  std::string host = given ? given : "";
  // The port, if any, is the plain one's: the HTTPS one replaces it.
  const size_t bracket = host.rfind(']');
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
    host.resize(colon);
  if (!plainHost(host)) return MHD_Result(sendClosing(c, 400, "the request names no valid Host"));
  const uint16_t port = *static_cast<const uint16_t*>(cls);
  const std::string location =
      "https://" + host + (port == 443 ? "" : ":" + std::to_string(port)) + req->uri;
  const std::string body = errorJson("this server answers over HTTPS: " + location);
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", "application/json");
  MHD_add_response_header(r, "Location", location.c_str());
  MHD_add_response_header(r, "Cache-Control", "no-store");
  const MHD_Result ret = MHD_queue_response(c, 308, r);
  MHD_destroy_response(r);
  return ret;
}

}  // namespace

bool HttpServer::startRedirect(const ListenAddress& at, std::string* why) {
  std::string url;
  redirectFd_ = listenOn(at, &url, why);
  if (redirectFd_ < 0) return false;
  redirect_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG | MHD_USE_ITC, 0, nullptr,
      nullptr, &onRedirect, &tlsPort_, MHD_OPTION_EXTERNAL_LOGGER, &onLibraryLog, &log_,
      MHD_OPTION_URI_LOG_CALLBACK, &onRedirectUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
      &onRedirectDone, nullptr, MHD_OPTION_LISTEN_SOCKET, redirectFd_, MHD_OPTION_CONNECTION_LIMIT,
      options_.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, options_.connectionsPerAddress,
      MHD_OPTION_CONNECTION_TIMEOUT, options_.timeout, MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_END);
  if (!redirect_) {
    *why = "cannot start the HTTP redirect on " + at.text;
    close(redirectFd_);
    redirectFd_ = -1;
    return false;
  }
  redirectUrl_ = url;
  return true;
}

namespace {

MHD_Result onMetrics(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char*, size_t* uploadSize, void** reqCls) {
  if (!*reqCls) {
    *reqCls = c;
    return MHD_YES;
  }
  if (*uploadSize) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    return MHD_Result(sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is answered here",
                                nullptr, "GET, HEAD"));
  return MHD_Result(static_cast<HttpServer*>(cls)->answerMetrics(c, url ? url : "/"));
}

}  // namespace

int HttpServer::answerMetrics(MHD_Connection* c, const std::string& path) {
  if (path == "/metrics") {
    const VerifyPool::Counts q = api_.queue();
    return sendBody(c, MHD_HTTP_OK,
                    metrics_.text(q.waiting, q.playing, q.ticksWaiting, q.ticksPlaying),
                    "text/plain; version=0.0.4; charset=utf-8");
  }
  if (path == "/healthz") return sendJson(c, MHD_HTTP_OK, R"({"ok": true})");
  if (path == "/readyz") {
    // This daemon's one thread waits for the store, within its time.
    if (api_.ready()) return sendJson(c, MHD_HTTP_OK, R"({"ok": true, "store": "answers"})");
    return sendError(c, MHD_HTTP_SERVICE_UNAVAILABLE, "the score store does not answer",
                     std::to_string(kStoreSeconds).c_str());
  }
  return sendError(c, MHD_HTTP_NOT_FOUND, "only /metrics, /healthz and /readyz are answered here");
}

bool HttpServer::startMetrics(const ListenAddress& at, std::string* why) {
  metricsFd_ = listenOn(at, &metricsUrl_, why);
  if (metricsFd_ < 0) return false;
  metricsDaemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
      &onMetrics, this, MHD_OPTION_EXTERNAL_LOGGER, &onLibraryLog, &log_, MHD_OPTION_LISTEN_SOCKET,
      metricsFd_, MHD_OPTION_CONNECTION_LIMIT, 64u, MHD_OPTION_CONNECTION_TIMEOUT, options_.timeout,
      MHD_OPTION_END);
  if (!metricsDaemon_) {
    *why = "cannot start the metrics on " + at.text;
    close(metricsFd_);
    metricsFd_ = -1;
    metricsUrl_.clear();
    return false;
  }
  return true;
}

namespace {

// A path with its query's names only: no value a client sent (a name, say)
// reaches the log.
std::string loggedPath(const std::string& uri) {
  const size_t q = uri.find('?');
  std::string out = uri.substr(0, std::min(q, size_t(200)));
  if (q == std::string::npos) return out;
  std::string_view rest(uri);
  rest.remove_prefix(q + 1);
  char sep = '?';
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    out += sep;
    out += std::string(pair.substr(0, std::min(pair.find('='), size_t(32))));
    sep = '&';
    if (amp == std::string_view::npos || out.size() > 300) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// Text as a JSON string's inside, and printable for the text log.
std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += char(ch);
    } else if (ch < 0x20 || ch >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", ch);
      out += hex;
    } else {
      out += char(ch);
    }
  }
  return out;
}

}  // namespace

void HttpServer::logRequest(const Request& r, const Connection* conn, double seconds) {
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &parts);
  const unsigned status = conn ? conn->status : 0;
  const size_t bytes = conn ? conn->bytes : 0;
  const std::string path = escaped(loggedPath(r.uri));
  const std::string method = escaped(r.method.substr(0, 16));
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.3f", seconds * 1000);
  if (options_.logFormat == Options::kLogJson)
    log_.line(std::string("{\"time\":\"") + when + "\",\"client\":\"" + r.clientText +
              "\",\"method\":\"" + method + "\",\"path\":\"" + path +
              "\",\"status\":" + std::to_string(status) + ",\"bytes\":" + std::to_string(bytes) +
              ",\"ms\":" + ms + (r.entry.empty() ? "" : ",\"id\":\"" + r.entry + "\"") + "}");
  else
    log_.line(std::string(when) + " " + r.clientText + " " + method + " " + path + " " +
              std::to_string(status) + " " + std::to_string(bytes) + " " + ms + "ms" +
              (r.entry.empty() ? "" : " id=" + r.entry));
}

bool HttpServer::reloadTls(std::string* why) {
  if (options_.tlsCert.empty()) {
    *why = "no --tls-cert to read again";
    return false;
  }
  return tls_.load(options_.tlsCert, options_.tlsKey, why);
}

void HttpServer::stop() {
  if (metricsDaemon_) {
    MHD_stop_daemon(metricsDaemon_);
    metricsDaemon_ = nullptr;
    close(metricsFd_);
    metricsFd_ = -1;
  }
  if (redirect_) {
    const int fd = MHD_quiesce_daemon(redirect_);
    if (fd >= 0) close(fd);
    MHD_stop_daemon(redirect_);
    redirect_ = nullptr;
  }
  if (!daemon_) return;
  // No new connections: the listening socket is shut down (which wakes the
  // thread accepting on it) and closed.
  accepting_ = false;
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  // What is in flight finishes; a body still arriving has --timeout more
  // at most (a client trickling one cannot hold the stop).
  const int64_t cut = nowMs() + 1000 * int64_t(options_.timeout);
  while (inFlight_.load() > 0) {
    {
      std::lock_guard lock(connectionsMutex_);
      for (Connection* c : connections_) {
        const int64_t d = c->deadlineMs.load();
        if (c->receiving && (d == 0 || d > cut)) c->deadlineMs = cut;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
    const int libraryFd = info ? info->connect_fd : -1;
    conn->fd = libraryFd >= 0 ? fcntl(libraryFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (!options_.tlsCert.empty()) {
      const MHD_ConnectionInfo* session =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
      if (session && session->tls_session) {
        tls_.attach(static_cast<gnutls_session_t>(session->tls_session));
        if (conn->fd >= 0)
          conn->tls.attach(static_cast<gnutls_session_t>(session->tls_session), conn->fd,
                           libraryFd);
      }
    }
    setDeadline(conn, options_.timeout);
    conn->idleSinceMs = nowMs();
    *socketContext = conn;
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const sockaddr* address = peer ? peer->client_addr : nullptr;
    conn->address = addressKey(address);
    std::lock_guard lock(connectionsMutex_);
    // Connections per address (a trusted proxy's are its clients', and
    // not counted).
    const unsigned open = ++perAddress_[conn->address];
    if (options_.connectionsPerAddress && open > options_.connectionsPerAddress &&
        !proxies_.trusts(address)) {
      if (conn->fd >= 0) shutdown(conn->fd, SHUT_RDWR);
    } else if (connections_.size() >= options_.maxConnections) {
      // Every slot is taken: the connection that has owed its headers the
      // longest (idle, or its headers trickling) makes room; when every
      // one has a request in progress, the new client is refused at once.
      Connection* oldest = nullptr;
      for (Connection* other : connections_) {
        const int64_t since = other->idleSinceMs.load();
        if (since != 0 && (!oldest || since < oldest->idleSinceMs.load())) oldest = other;
      }
      if (oldest) {
        oldest->idleSinceMs = 0;
        oldest->deadlineMs = 0;
        if (oldest->fd >= 0) shutdown(oldest->fd, SHUT_RDWR);
      } else if (conn->fd >= 0) {
        refuseFull(conn->fd, options_.timeout);
        shutdown(conn->fd, SHUT_RDWR);
      }
    }
    connections_.insert(conn);
    metrics_.connection(+1);
    return;
  }
  --handed_;
  auto* conn = static_cast<Connection*>(*socketContext);
  if (!conn) return;
  // A head that filled the library's memory for the connection: near its
  // end libmicrohttpd 0.9.75 closes the connection with nothing sent. The
  // client has sent more than any head the server takes and nothing has
  // reached the server: it is told so, 414 if its URL never ended.
  if (options_.tlsCert.empty() && !conn->headIn && !conn->refused &&
      received(conn->fd) - conn->receivedBefore > kMaxHead) {
    const bool url = !conn->lineIn;
    const std::string body =
        errorJson(url ? "the URL is too long" : "the request's headers are too large");
    const std::string answer =
        std::string(url ? "HTTP/1.1 414 URI Too Long"
                        : "HTTP/1.1 431 Request Header Fields Too Large") +
        "\r\nConnection: close\r\nContent-Type: application/json\r\nCache-Control: "
        "no-store\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!send(conn->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    conn->linger = true;
  }
  {
    std::lock_guard lock(connectionsMutex_);
    connections_.erase(conn);
    metrics_.connection(-1);
    const auto it = perAddress_.find(conn->address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
  }
  conn->tls.detach();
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
  if (r->connection) r->connection->lineIn = true;
  return r;
}

void HttpServer::finishRequest(MHD_Connection*, void** reqCls) {
  auto* r = static_cast<Request*>(*reqCls);
  if (!r) return;
  // The next request on the connection owes its headers from now on.
  setDeadline(r->connection, options_.timeout);
  if (r->begun) {
    const double seconds = double(nowUs() - r->startedUs) / 1e6;
    metrics_.request(r->route, r->connection ? r->connection->status : 0, seconds);
    if (options_.logFormat != Options::kLogNone) logRequest(*r, r->connection, seconds);
  }
  // The answer is all out (a head held for a body that did not come, too).
  if (r->connection && !r->connection->tls.flush()) shutdown(r->connection->fd, SHUT_RDWR);
  if (r->connection && r->begun) {
    r->connection->idleSinceMs = nowMs();
    r->connection->receiving = false;
    r->connection->lineIn = r->connection->headIn = false;
    // Only plain HTTP counts them (over TLS the socket's bytes are records).
    if (options_.tlsCert.empty()) r->connection->receivedBefore = received(r->connection->fd);
  }
  if (r->begun) --inFlight_;
  delete r;
  *reqCls = nullptr;
}

int HttpServer::handle(MHD_Connection* c, const char* url, const char* method, const char* version,
                       const char* upload, size_t* uploadSize, void** reqCls) {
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
    if (r->connection) {
      r->connection->idleSinceMs = 0;
      r->connection->headIn = true;
      r->connection->bytes = 0;
      r->connection->headOnly = method && std::strcmp(method, "HEAD") == 0;
    }
    HeadRefusal refusal;
    if (!checkHead(c, version, r->uri, &refusal)) {
      r->state = Request::kAnswered;
      return answerAndClose(c, refusal.status, refusal.why);
    }
    r->client = proxies_.client(c, &r->clientText);
    r->method = method ? method : "";
    r->startedUs = nowUs();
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
  if (!withinRate(requestLimit_, r.client, c, "requests", &refused)) return refused;
  const std::string m = method;
  if ((path == "/healthz" || path == "/readyz") && (m == "GET" || m == "HEAD"))
    return api_.health(r, path == "/readyz");
  if (path == "/api" || path.starts_with("/api/"))
    return api_.route(r, path, m, upload, uploadSize);
  // The page asks /server.json whether scores are kept beside it: a static
  // host serves the site's own file ({"scores": false}), this server answers
  // for itself, with a site or without one.
  if (path == "/server.json" && (m == "GET" || m == "HEAD"))
    return sendJson(c, MHD_HTTP_OK, R"({"scores": true})");
  if (site_.empty())
    return sendError(c, MHD_HTTP_NOT_FOUND, "this server has no site, only the API under /api/");
  r.route = Route::kSite;
  if (m != "GET" && m != "HEAD")
    return sendError(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is answered here", nullptr,
                     "GET, HEAD");
  return site_.answer(r, path);
}

}  // namespace varleto::server
