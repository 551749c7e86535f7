// The HTTP front (libmicrohttpd): the API of the board and, when asked for,
// the page's site on the same origin. Connections are served by a few event
// threads that never block on a client: a slow client holds only its
// connection, and is cut off when its headers or body take too long.
// Submissions wait, suspended, for a verification worker; their answer is
// sent once the game is committed to the store.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "server/options.h"
#include "server/pool.h"
#include "server/rate_limit.h"
#include "server/store.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace varleto::server {

// Bodies larger than this are refused (413).
constexpr size_t kMaxBody = 1 << 20;

struct Connection;
struct Request;

// Where to answer: a --listen value, resolved.
struct ListenAddress {
  std::string text;  // as given, for messages
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Resolves a --listen value, ADDR:PORT ([v6]:PORT for IPv6) with a port from
// 0 to 65535. False with *why (one line) when it has not that form or ADDR
// is no address.
bool resolveListen(const std::string& text, ListenAddress* out, std::string* why);

// The real path of a --site folder; false with *why (one line) when it is
// not a folder that can be opened.
bool siteFolder(const std::string& site, std::string* real, std::string* why);

class HttpServer {
 public:
  HttpServer(const Options& options, StorePool& store, VerifyPool& pool);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket and starts answering, with the page's site
  // from siteRoot (a real path, see siteFolder; empty: API only); false
  // with *why.
  bool start(const ListenAddress& at, std::string siteRoot, std::string* why);
  // The address answered on, as http://ADDR:PORT/.
  std::string url() const { return url_; }

  // Stops taking connections, lets every request in flight finish, then
  // closes the rest.
  void stop();

  // Called by libmicrohttpd (public for its C callbacks).
  int handle(MHD_Connection* c, const char* url, const char* method, const char* upload,
             size_t* uploadSize, void** reqCls);
  void* startRequest(const char* uri, MHD_Connection* c);
  void finishRequest(MHD_Connection* c, void** reqCls);
  void connectionEvent(MHD_Connection* c, void** socketContext, bool started);

 private:
  int route(Request& r);
  int submission(Request& r, const char* upload, size_t* uploadSize);
  int finishUpload(Request& r);
  int scores(Request& r);
  int daily(Request& r);
  int game(Request& r, const std::string& id, bool bytes);
  int staticFile(Request& r, const std::string& path);
  void reap();
  void setDeadline(Connection* c, int64_t seconds);

  Options options_;
  StorePool& store_;
  VerifyPool& pool_;
  RateLimiter submitLimit_;
  RateLimiter requestLimit_;
  std::string siteRoot_;  // the site folder's real path, or empty
  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  std::string url_;

  std::atomic<int> inFlight_{0};
  std::mutex connectionsMutex_;
  std::unordered_set<Connection*> connections_;
  std::atomic<bool> reaping_{false};
  std::thread reaper_;
};

}  // namespace varleto::server
