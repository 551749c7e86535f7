// What is checked of a request's head before anything else reads it: that
// its framing has one reading (one Content-Length of digits, or one
// Transfer-Encoding that is chunked, never both), that it names one Host,
// that no field holds a NUL or has a name with blanks, and that the whole
// head is within what the server answers. A proxy in front relies on the
// server reading a request as it does; a head read two ways is refused and
// its connection closed (what follows it cannot be told apart from a next
// request).
#pragma once

#include <cstddef>
#include <string>

struct MHD_Connection;

namespace varleto::server {

// The line and headers of a request, at most (414 or 431 past it); the
// library holds a little more, so that it can still answer past it.
constexpr size_t kMaxHead = 48 * 1024;

// A refusal of a request's head: its status (400, 414, 431, 501) and why.
struct HeadRefusal {
  unsigned status = 0;
  std::string why;
};

// Checks the head of a request whose headers are in: false with the
// refusal. version is the request line's ("HTTP/1.1"), url as sent.
bool checkHead(MHD_Connection* c, const char* version, const std::string& url, HeadRefusal* out);

// Every value of a header, in order, joined with ", " (a list field sent
// as several lines is one list); empty when there is none.
std::string joinedHeader(MHD_Connection* c, const char* name, bool* present);

}  // namespace varleto::server
