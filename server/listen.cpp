/*
 * Turns an ADDR:PORT text into a socket address, then into a listening TCP socket and the URL it
 * answers on. resolveListen fills the ListenAddress that listenOn binds, so it must succeed first.
 * Both report failure through *why, and the descriptor listenOn returns is the caller's to close.
 */
#include "server/listen.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "formats/replay.h"

namespace varleto::server {

bool resolveListen(const std::string& text, ListenAddress* out, std::string* why) {
  // The last colon splits the text, since an IPv6 address has its own: [::1]:8080 gives [::1] and
  // 8080.
  const size_t colon = text.rfind(':');
  uint64_t number = 0;
  if (colon == std::string::npos || colon == 0 ||
      !parseUnsigned(std::string_view(text).substr(colon + 1), 65535, &number)) {
    *why =
        "--listen takes ADDR:PORT with a port from 0 to 65535 ([::1]:8080 for IPv6), not " + text;
    return false;
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // The host is empty here only for "[]"; the null name with AI_PASSIVE then means the wildcard
  // address.
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *why = "--listen " + text + ": " + gai_strerror(rc) + " (give an address of this machine)";
    return false;
  }
  out->text = text;
  // Only the first address found is used, copied out before the list is freed.
  out->length = std::min<socklen_t>(found->ai_addrlen, sizeof out->address);
  std::memcpy(&out->address, found->ai_addr, out->length);
  freeaddrinfo(found);
  return true;
}

int listenOn(const ListenAddress& at, std::string* url, std::string* why) {
  const sockaddr* address = reinterpret_cast<const sockaddr*>(&at.address);
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  int yes = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(fd, address, at.length) != 0 || listen(fd, 1024) != 0) {
    *why = "cannot listen on " + at.text + ": " + std::strerror(errno) +
           " (is another server there? pick another --listen)";
    // Closed only after the message is built, as close may change errno.
    if (fd >= 0) close(fd);
    return -1;
  }
  // Asks the socket for its address: with port 0 the kernel picks the port at bind, and the URL
  // must show that one.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  char name[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
  getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, name, sizeof name, service,
              sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  const bool v6 = bound.ss_family == AF_INET6;
  *url = std::string("http://") + (v6 ? "[" : "") + name + (v6 ? "]" : "") + ":" + service + "/";
  return fd;
}

}  // namespace varleto::server
