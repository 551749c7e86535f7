// The HTTP front (libmicrohttpd): the library's setup, the limits on
// connections and the deadlines of slow clients; requests go to the API's
// routes (server/api.h) or to the site's files (server/site.h). Connections
// are served by a few event threads that never block on a client: a slow
// client holds only its connection, and is cut off when its headers or body
// take too long.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "server/api.h"
#include "server/linger.h"
#include "server/listen.h"
#include "server/log.h"
#include "server/options.h"
#include "server/pool.h"
#include "server/proxy.h"
#include "server/rate_limit.h"
#include "server/site.h"
#include "server/store.h"
#include "server/tls.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace varleto::server {

class HttpServer {
 public:
  HttpServer(const Options& options, StorePool& store, VerifyPool& pool);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket and starts answering, with the page's site
  // from siteRoot (a real path, see siteFolder; empty: API only); false
  // with *why.
  // With redirect, also answers plain HTTP there with a redirect to the
  // HTTPS address (--redirect-http).
  bool start(const ListenAddress& at, std::string siteRoot, std::string* why,
             const ListenAddress* redirect = nullptr);
  // The address answered on, as http://ADDR:PORT/ (https:// with TLS).
  std::string url() const { return url_; }
  // The redirect's address, as http://ADDR:PORT/ (empty: none).
  std::string redirectUrl() const { return redirectUrl_; }
  // The metrics' address, as http://ADDR:PORT/ (empty: none).
  std::string metricsUrl() const { return metricsUrl_; }

  // Called by the metrics' daemon (public for its C callback).
  int answerMetrics(MHD_Connection* c, const std::string& path);
  // Reads the certificate and key again (SIGHUP); false with *why, the
  // pair in use kept.
  bool reloadTls(std::string* why);

  // Stops taking connections, lets every request in flight finish, then
  // closes the rest.
  void stop();

  // Called by libmicrohttpd (public for its C callbacks).
  int handle(MHD_Connection* c, const char* url, const char* method, const char* version,
             const char* upload, size_t* uploadSize, void** reqCls);
  void* startRequest(const char* uri, MHD_Connection* c);
  void finishRequest(MHD_Connection* c, void** reqCls);
  void connectionEvent(MHD_Connection* c, void** socketContext, bool started);

 private:
  int route(Request& r, const char* method, const char* upload, size_t* uploadSize);
  bool startRedirect(const ListenAddress& at, std::string* why);
  bool startMetrics(const ListenAddress& at, std::string* why);
  void logRequest(const Request& r, const Connection* conn, double seconds);
  void reap();
  void acceptClients();

  Options options_;
  Log log_;
  Metrics metrics_;
  TrustedProxies proxies_;
  Api api_;
  Site site_;
  RateLimiter requestLimit_;
  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  // The server accepts the clients itself and hands them to the library's
  // threads in turn (the library's own accepting gives each thread as many
  // as it finds waiting, up to ten: a burst of new connections lands on
  // one or two of the four, and the others idle).
  std::atomic<bool> accepting_{false};
  std::thread acceptor_;
  std::atomic<unsigned> handed_{0};  // connections given to the library, not yet closed
  std::string url_;
  TlsKeys tls_;
  uint16_t tlsPort_ = 0;
  MHD_Daemon* redirect_ = nullptr;
  int redirectFd_ = -1;
  std::string redirectUrl_;
  MHD_Daemon* metricsDaemon_ = nullptr;
  int metricsFd_ = -1;
  std::string metricsUrl_;

  std::atomic<int> inFlight_{0};
  std::mutex connectionsMutex_;
  std::unordered_set<Connection*> connections_;
  std::unordered_map<std::string, unsigned> perAddress_;  // open connections by peer
  std::atomic<bool> reaping_{false};
  std::thread reaper_;
  Linger linger_;
};

}  // namespace varleto::server
