// The answers libmicrohttpd gives by itself (server/library_answers.cpp).
#pragma once

#include <string>

struct MHD_Connection;

namespace varleto::server {

// Whether the library's own MHD_queue_response was found behind the
// server's; false with *why (the server cannot answer without it).
bool libraryQueueFound(std::string* why);

// Refuses a request at once: the answer (JSON, with Connection: close) is
// written to the client directly, and the connection is closed with a
// lingering close. For what the library answers itself, and for a head the
// server refuses: near the end of the library's memory for a connection
// there is no room left to queue an answer. The result is for the
// library (MHD_NO: close).
int answerAndClose(MHD_Connection* c, unsigned status, const std::string& why);

}  // namespace varleto::server
