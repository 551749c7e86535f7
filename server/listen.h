// The listening socket and the address it is opened on.
#pragma once

#include <sys/socket.h>

#include <string>

namespace varleto::server {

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

// The listening socket on an address resolved, with the address it took
// as http://ADDR:PORT/ in *url; -1 with *why.
int listenOn(const ListenAddress& at, std::string* url, std::string* why);

}  // namespace varleto::server
