/*
 * Finds the address a request is charged to when proxies stand in front of the server. add() fills
 * the list of proxy networks; client() starts from the peer of the connection and, if a listed
 * network holds it, walks the forwarding header from its right end to the first hop outside the
 * list. It returns the key from addressKey and, when asked, the readable address in *text. The
 * header items are views into the caller's strings, which must outlive the walk.
 */
#include "server/proxy.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "formats/replay.h"
#include "server/head.h"
#include "server/rate_limit.h"

namespace varleto::server {

namespace {

// Quotes go along with blanks because Forwarded may quote a value, as in for="[2001:db8::1]:4711".
std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '"'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '"')) v.remove_suffix(1);
  return v;
}

// An address as a header writes it ("192.0.2.1", "2001:db8::1",
// "[2001:db8::1]:4711", "192.0.2.1:4711"), into a socket address.
bool parseAddress(std::string_view text, sockaddr_storage* out) {
  text = trim(text);
  if (text.size() > 2 && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    // In "[::1]:80" the bracket closes at 4, so three characters from 1 are kept, "::1"; the port
    // is ignored.
    text = text.substr(1, close - 1);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    // An IPv6 address has at least two colons, so a single one can only set off a port.
    text = text.substr(0, text.find(':'));  // IPv4 with a port
  }
  const std::string s(text);
  std::memset(out, 0, sizeof *out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  if (inet_pton(AF_INET, s.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET6, s.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

// The items of a list field, in order.
std::vector<std::string_view> items(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    out.push_back(trim(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The for= of each element of a Forwarded field, in order.
std::vector<std::string_view> forwardedFor(std::string_view value) {
  std::vector<std::string_view> out;
  for (std::string_view element : items(value)) {
    while (!element.empty()) {
      const size_t semi = element.find(';');
      std::string_view pair = trim(element.substr(0, semi));
      // The name is matched in either case, and an empty value is passed over. Trimming the pair
      // may have taken a closing quote alone; parseAddress trims the opening one.
      if (pair.size() > 4 && strncasecmp(pair.data(), "for=", 4) == 0)
        out.push_back(pair.substr(4));
      if (semi == std::string_view::npos) break;
      element.remove_prefix(semi + 1);
    }
  }
  return out;
}

}  // namespace

bool TrustedProxies::add(std::string_view cidr) {
  const size_t slash = cidr.find('/');
  Net net{};
  sockaddr_storage a{};
  // Without a slash, substr(0, npos) is the whole text and the prefix stays at full length, a
  // single host. Brackets are refused here although parseAddress reads them.
  if (!parseAddress(cidr.substr(0, slash), &a) ||
      cidr.substr(0, slash).find('[') != std::string_view::npos)
    return false;
  net.family = a.ss_family;
  const unsigned bits = net.family == AF_INET ? 32 : 128;
  if (net.family == AF_INET)
    std::memcpy(net.bytes, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, 4);
  else
    std::memcpy(net.bytes, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, 16);
  net.prefix = bits;
  if (slash != std::string_view::npos) {
    uint64_t p = 0;
    if (!parseUnsigned(cidr.substr(slash + 1), bits, &p)) return false;
    net.prefix = unsigned(p);
  }
  nets_.push_back(net);
  return true;
}

bool TrustedProxies::trusts(const sockaddr* address) const {
  if (!address) return false;
  uint8_t bytes[16];
  int family = address->sa_family;
  if (family == AF_INET) {
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (family == AF_INET6) {
    const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapped, 12) == 0) {
      family = AF_INET;
      std::memcpy(bytes, b + 12, 4);
    } else {
      std::memcpy(bytes, b, 16);
    }
  } else {
    return false;
  }
  for (const Net& n : nets_) {
    if (n.family != family) continue;
    const unsigned whole = n.prefix / 8, rest = n.prefix % 8;
    if (std::memcmp(n.bytes, bytes, whole) != 0) continue;
    if (rest && ((n.bytes[whole] ^ bytes[whole]) & uint8_t(0xff << (8 - rest)))) continue;
    return true;
  }
  return false;
}

std::string TrustedProxies::client(const sockaddr* peer, const std::string& xff,
                                   const std::string& forwarded, std::string* text) const {
  sockaddr_storage found{};
  if (peer)
    std::memcpy(&found, peer,
                peer->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  if (!nets_.empty() && trusts(peer)) {
    // Forwarded is used when X-Forwarded-For is empty; the two are not merged.
    const std::vector<std::string_view> hops = !xff.empty() ? items(xff) : forwardedFor(forwarded);
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
      sockaddr_storage a{};
      // Past a hop that is not an address, nothing to its left can be told
      // apart: the last proxy that wrote one is the client.
      if (!parseAddress(*it, &a)) break;
      found = a;
      if (!trusts(reinterpret_cast<const sockaddr*>(&a))) break;
    }
  }
  const sockaddr* client = peer ? reinterpret_cast<const sockaddr*>(&found) : nullptr;
  if (text) {
    char name[INET6_ADDRSTRLEN] = "?";
    if (client && client->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(client)->sin_addr, name,
                sizeof name);
    else if (client && client->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(client)->sin6_addr, name,
                sizeof name);
    *text = name;
  }
  return addressKey(client);
}

std::string TrustedProxies::client(MHD_Connection* c, std::string* text) const {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const sockaddr* peer = info ? info->client_addr : nullptr;
  // For a peer outside the list the headers are not even looked up: the other overload answers
  // with the peer itself, or "?" as text when there is none.
  if (nets_.empty() || !trusts(peer)) return client(peer, "", "", text);
  bool present = false;
  const std::string xff = joinedHeader(c, "X-Forwarded-For", &present);
  const std::string forwarded = joinedHeader(c, "Forwarded", &present);
  return client(peer, xff, forwarded, text);
}

}  // namespace varleto::server
