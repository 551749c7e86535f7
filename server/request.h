// What the HTTP front hands to the API's routes and the site's files: one
// request in progress on its connection, and the ways to answer it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "formats/replay.h"
#include "server/metrics.h"
#include "server/rate_limit.h"
#include "server/tls.h"

struct MHD_Connection;

namespace varleto::server {

using Json = nlohmann::ordered_json;

// What the server knows of one client connection: its socket, and when it
// must have sent what it owes (0: nothing owed).
struct Connection {
  // A descriptor of the server's own for the client's socket (a dup of
  // the library's), open as long as this is: the deadline reaper shuts it
  // down from its thread, and a descriptor the library closed may already
  // be another client's or the database's.
  int fd = -1;
  std::atomic<int64_t> deadlineMs{0};
  // Since when the connection has owed a request's headers (idle, or its
  // headers still arriving; 0: its request is in): when every slot is
  // taken, the one that has owed them longest is closed for a new client.
  std::atomic<int64_t> idleSinceMs{0};
  // A request's body is arriving: at stop it gets --timeout more at most.
  std::atomic<bool> receiving{false};
  // For a head the library gave up on (see HttpServer::connectionEvent):
  // the bytes the socket had received when its last request ended, and
  // whether the current request's line is in and its head has reached
  // the server. Used by the connection's event thread only.
  uint64_t receivedBefore = 0;
  bool lineIn = false, headIn = false;
  bool refused = false;  // an answer was written directly (library_answers.h)
  std::string address;   // the peer's key, for the connections per address
  // The last answer queued: its status and the bytes of its body; whether
  // its request is a HEAD (its answers have no body).
  unsigned status = 0;
  size_t bytes = 0;
  bool headOnly = false;
  // Over TLS: what the connection writes (an answer's head held for its body).
  TlsOutput tls;
  // A request was refused before its body was read: the socket is closed
  // with a lingering close (server/linger.h).
  std::atomic<bool> linger{false};
};

// The memory the bodies of submissions may hold at once. A body's size
// (its Content-Length, or the largest for a chunked one) is taken before
// it is read and given back when its request ends; past the budget a
// submission is refused (503) before its body is read.
class BodyBudget {
 public:
  explicit BodyBudget(size_t bytes) : limit_(bytes) {}
  bool take(size_t bytes) {
    size_t used = used_.load();
    do {
      if (used + bytes > limit_) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  void give(size_t bytes) { used_ -= bytes; }
  size_t used() const { return used_.load(); }

 private:
  size_t limit_;
  std::atomic<size_t> used_{0};
};

struct Request {
  std::string uri;         // as the client sent it, before any decoding
  std::string client;      // the key its client is counted under (server/proxy.h)
  std::string clientText;  // the same client, written out for the log
  std::string method;
  Route route = Route::kOther;
  int64_t startedUs = 0;  // when its head was in
  std::string entry;      // a submission's id, for the log
  bool begun = false;
  bool announced = false;  // a body follows the headers
  // kWaiting: suspended until a verifier or the store leaves its answer.
  enum State { kRouting, kReceiving, kWaiting, kAnswered } state = kRouting;
  std::string name;
  std::string body;
  Replay replay;  // the body read once it is in (server/verify.h)
  // What this request holds of the body budget, given back at its end.
  BodyBudget* budget = nullptr;
  size_t held = 0;
  bool tooLarge = false;  // the body grew past kMaxBody
  size_t dropped = 0;     // bytes of it read since, and dropped
  // The answer a worker left for a suspended request: its status, body,
  // Content-Type (null: JSON) and Retry-After (empty: none).
  std::atomic<int> status{0};
  std::string answer;
  const char* answerType = nullptr;
  std::string retryAfter;
  Connection* connection = nullptr;
  MHD_Connection* mhd = nullptr;  // set at every call

  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    if (budget) budget->give(held);
  }
};

int64_t nowMs();
int64_t nowUs();

// Notes the size of the body of the answer being queued (for the log).
void noteBytes(MHD_Connection* c, size_t bytes);

// The connection owes what it owes within seconds from now (0: nothing).
void setDeadline(Connection* c, int64_t seconds);

std::string dump(const Json& j);
std::string errorJson(const std::string& message);

// An answer: its status, body and Content-Type, and the headers some
// answers add. Every answer the server makes itself is queued by sendAnswer().
struct Answer {
  unsigned status = 200;
  const std::string* body = nullptr;
  const char* type = "application/json";
  const char* retryAfter = nullptr;
  const char* allow = nullptr;
  const char* contentRange = nullptr;
  bool close = false;  // Connection: close
};
int sendAnswer(MHD_Connection* c, const Answer& a);

// Answers with body as it is; the result is libmicrohttpd's (MHD_Result).
int sendBody(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
             const char* retryAfter = nullptr, const char* allow = nullptr);
int sendJson(MHD_Connection* c, unsigned status, const std::string& body,
             const char* retryAfter = nullptr, const char* allow = nullptr);
int sendError(MHD_Connection* c, unsigned status, const std::string& message,
              const char* retryAfter = nullptr, const char* allow = nullptr);
// A refusal after which the connection is closed (Connection: close), for
// a request whose framing cannot be trusted: what follows its head may be
// anything.
int sendClosing(MHD_Connection* c, unsigned status, const std::string& message);

// A query argument as libmicrohttpd decoded it, NULs and all.
std::optional<std::string> argument(MHD_Connection* c, const char* key);

// Takes one of the client address's allowance of limit. When none is left,
// false with the refusal (429, with Retry-After) queued and its result in
// *sent; what names what was counted, "requests" or "submissions".
bool withinRate(RateLimiter& limit, const std::string& client, MHD_Connection* c, const char* what,
                int* sent);

}  // namespace varleto::server
