// The digest is nettle's (Debian's libnettle).
#include "server/sha256.h"

#include <nettle/sha2.h>

namespace varleto::server {

std::array<uint8_t, 32> sha256(std::string_view data) {
  // sha256_digest writes as many bytes as it is told; this ties the array to the full digest.
  static_assert(SHA256_DIGEST_SIZE == 32);
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  std::array<uint8_t, 32> out{};
  sha256_digest(&ctx, out.size(), out.data());
  return out;
}

std::string sha256Hex(std::string_view data) {
  static const char kHex[] = "0123456789abcdef";
  const std::array<uint8_t, 32> d = sha256(data);
  std::string out(64, '0');
  for (size_t i = 0; i < d.size(); ++i) {
    // The high half goes first: byte 0xAF gives a, then f, so 32 bytes fill all 64 places.
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

}  // namespace varleto::server
