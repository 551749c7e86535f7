// Clients behind a reverse proxy. For a connection from a trusted proxy
// (--trusted-proxy CIDR), the client is the rightmost address of
// X-Forwarded-For (or else of Forwarded's for=) that is not itself a
// trusted proxy; from any other address those headers are ignored, so a
// client that writes its own gains nothing. Every per-address limit counts
// the client so found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;
struct MHD_Connection;

namespace varleto::server {

class TrustedProxies {
 public:
  // Adds a network, "10.0.0.0/8", "::1/128" or a single address; false
  // for anything else.
  bool add(std::string_view cidr);
  bool empty() const { return nets_.empty(); }
  bool trusts(const sockaddr* address) const;

  // The key the limits count the request's client under (addressKey).
  // *text: the same client's address written out (for the log).
  std::string client(MHD_Connection* c, std::string* text = nullptr) const;
  // The same from the peer's address and the two headers' values (each
  // empty when absent; several fields joined with ", ").
  std::string client(const sockaddr* peer, const std::string& forwardedFor,
                     const std::string& forwarded, std::string* text = nullptr) const;

 private:
  struct Net {
    int family;
    uint8_t bytes[16];
    unsigned prefix;
  };
  std::vector<Net> nets_;
};

}  // namespace varleto::server
