// The library answers some requests itself, before any of the server's
// code sees them (bad syntax, a bad Content-Length, a URL or headers past
// what it can hold, an HTTP version it does not speak), with a small HTML
// page and no Content-Type; it has no option to change them, and for some
// (a Content-Length it cannot read) libmicrohttpd 0.9.75 sends the head of
// that page twice. It queues them with MHD_queue_response, through the
// dynamic linker, so the server's own definition comes first: an answer
// with no Content-Type from 400 up is the library's. It is sent instead as
// the API's JSON, written to the client at once with Connection: close,
// and the library is told that it could not be queued, so that it closes
// the connection (a lingering close: the client reads the answer).
#include "server/library_answers.h"

#include <dlfcn.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>

#include "server/request.h"
#include "server/tls.h"

namespace {

using Queue = MHD_Result (*)(MHD_Connection*, unsigned int, MHD_Response*);

Queue libraryQueue() {
  static const Queue queue = reinterpret_cast<Queue>(dlsym(RTLD_NEXT, "MHD_queue_response"));
  return queue;
}

std::string why(unsigned status) {
  switch (status) {
    case MHD_HTTP_BAD_REQUEST:
      return "the request is not well-formed HTTP";
    case MHD_HTTP_URI_TOO_LONG:
      return "the URL is too long";
    case MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE:
      return "the request's headers are too large";
    case MHD_HTTP_HTTP_VERSION_NOT_SUPPORTED:
      return "only HTTP/1.0 and HTTP/1.1 are answered";
    case MHD_HTTP_CONTENT_TOO_LARGE:
      return "the replay is larger than 1 MiB";
    default: {
      const char* phrase = MHD_get_reason_phrase_for(status);
      return std::string("the request was refused: ") + (phrase ? phrase : "error");
    }
  }
}

// Writes all of data to the client, as far as its socket takes it now.
void writeAll(MHD_Connection* c, const std::string& data) {
  const MHD_ConnectionInfo* tls = MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (tls && tls->tls_session) {
    auto* session = static_cast<gnutls_session_t>(tls->tls_session);
    size_t sent = 0;
    for (int tries = 0; sent < data.size() && tries < 100; ++tries) {
      const ssize_t n = gnutls_record_send(session, data.data() + sent, data.size() - sent);
      if (n > 0)
        sent += size_t(n);
      else if (n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED)
        break;
    }
    return;
  }
  const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!fd) return;
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n =
        send(fd->connect_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += size_t(n);
  }
}

}  // namespace

namespace varleto::server {

int answerAndClose(MHD_Connection* c, unsigned status, const std::string& why) {
  const MHD_ConnectionInfo* session =
      MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  const bool tls = session && session->tls_session;
  const std::string body = errorJson(why);
  const char* phrase = MHD_get_reason_phrase_for(status);
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + (phrase ? phrase : "Error") +
      "\r\nDate: " + date +
      "\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n" +
      (tls ? std::string("Strict-Transport-Security: ") + kHstsValue + "\r\n" : std::string()) +
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  writeAll(c, answer);
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info && info->socket_context) {
    auto* conn = static_cast<Connection*>(info->socket_context);
    conn->linger = true;
    conn->refused = true;
    conn->status = status;
    conn->bytes = body.size();
  }
  return MHD_NO;
}

bool libraryQueueFound(std::string* why) {
  if (libraryQueue()) return true;
  *why = std::string("libmicrohttpd's MHD_queue_response was not found (") +
         (dlerror() ? "the dynamic linker found no library behind the server's" : "") +
         "); link the server with libmicrohttpd as a shared library";
  return false;
}

}  // namespace varleto::server

extern "C" MHD_Result MHD_queue_response(MHD_Connection* connection, unsigned int status,
                                         MHD_Response* response) {
  const Queue queue = libraryQueue();
  if (!queue) return MHD_NO;
  varleto::server::Connection* conn = nullptr;
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      info && info->socket_context) {
    conn = static_cast<varleto::server::Connection*>(info->socket_context);
    conn->status = status;
  }
  if (status < 400 || !response || MHD_get_response_header(response, "Content-Type")) {
    // A body follows the head (not for HEAD, 204 or 304): over TLS the
    // head is written with it.
    if (conn && conn->bytes > 0 && !conn->headOnly && status >= 200 && status != 204 &&
        status != 304)
      conn->tls.holdNext();
    // Over TLS every answer says to keep to HTTPS; the site's answers,
    // shared by every request, say so from the start.
    const MHD_ConnectionInfo* tls =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (response && tls && tls->tls_session &&
        !MHD_get_response_header(response, "Strict-Transport-Security") &&
        !MHD_get_response_header(response, "ETag"))
      MHD_add_response_header(response, "Strict-Transport-Security", varleto::server::kHstsValue);
    return queue(connection, status, response);
  }
  return MHD_Result(varleto::server::answerAndClose(connection, status, why(status)));
}
