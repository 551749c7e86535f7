/*
 * Builds HTTP answers and queues them on a libmicrohttpd connection, with small helpers for
 * clocks, deadlines, query arguments and rate limits. An error passes from sendError through
 * sendJson and sendBody to sendAnswer, while sendClosing fills an Answer itself because it must
 * set close. withinRate takes the sendError path when the client has no token left.
 */
#include "server/request.h"

#include <microhttpd.h>

#include <chrono>
#include <cstring>

namespace varleto::server {

// Steady time has an arbitrary start, so only differences mean anything; changes to the wall clock
// do not move deadlines.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t nowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void noteBytes(MHD_Connection* c, size_t bytes) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  // The context pointer is untyped: the cast holds only if a Connection was stored there. Without
  // one, nothing is noted.
  if (info && info->socket_context) static_cast<Connection*>(info->socket_context)->bytes = bytes;
}

void setDeadline(Connection* c, int64_t seconds) {
  // With nowMs() at 5000, 30 seconds stores 35000.
  if (c) c->deadlineMs = seconds ? nowMs() + seconds * 1000 : 0;
}

std::string dump(const Json& j) {
  // Invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string errorJson(const std::string& message) {
  return dump(Json{{"error", message}});
}

int sendAnswer(MHD_Connection* c, const Answer& a) {
  static const std::string none;
  const std::string& body = a.body ? *a.body : none;
  // The library copies the bytes, so callers may pass a body that dies on return, as sendError
  // does.
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", a.type);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Cache-Control", "no-store");
  if (a.retryAfter) MHD_add_response_header(r, "Retry-After", a.retryAfter);
  if (a.allow) MHD_add_response_header(r, "Allow", a.allow);
  if (a.contentRange) MHD_add_response_header(r, "Content-Range", a.contentRange);
  if (a.close) MHD_add_response_header(r, "Connection", "close");
  noteBytes(c, body.size());
  const MHD_Result ret = MHD_queue_response(c, a.status, r);
  // Drops only this function's reference; a queued response keeps its own until it is sent.
  MHD_destroy_response(r);
  return ret;
}

int sendBody(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
             const char* retryAfter, const char* allow) {
  return sendAnswer(c, Answer{status, &body, type, retryAfter, allow});
}

int sendClosing(MHD_Connection* c, unsigned status, const std::string& message) {
  const std::string body = errorJson(message);
  Answer a{status, &body};
  a.close = true;
  return sendAnswer(c, a);
}

int sendJson(MHD_Connection* c, unsigned status, const std::string& body, const char* retryAfter,
             const char* allow) {
  return sendBody(c, status, body, "application/json", retryAfter, allow);
}

int sendError(MHD_Connection* c, unsigned status, const std::string& message,
              const char* retryAfter, const char* allow) {
  return sendJson(c, status, errorJson(message), retryAfter, allow);
}

std::optional<std::string> argument(MHD_Connection* c, const char* key) {
  const char* value = nullptr;
  size_t size = 0;
  if (MHD_lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, key, std::strlen(key), &value,
                                    &size) != MHD_YES)
    return std::nullopt;
  // Built from the size, so embedded NULs survive. A key without a value gives an empty string, an
  // absent key nullopt.
  return std::string(value ? value : "", value ? size : 0);
}

bool withinRate(RateLimiter& limit, const std::string& client, MHD_Connection* c, const char* what,
                int* sent) {
  uint32_t retry = 0;
  if (limit.take(client, RateLimiter::Clock::now(), &retry)) return true;
  // Named so that the pointer given as Retry-After stays valid through the call.
  const std::string after = std::to_string(retry);
  *sent = sendError(
      c, MHD_HTTP_TOO_MANY_REQUESTS,
      std::string("too many ") + what + " from this address; try again in " + after + " s",
      after.c_str());
  return false;
}

}  // namespace varleto::server
