// SHA-256, for the id of a submitted replay: the start of the
// hash of its bytes names the entry, so the same bytes are one entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace varleto::server {

std::array<uint8_t, 32> sha256(std::string_view data);
// The whole digest as 64 lowercase hex digits.
std::string sha256Hex(std::string_view data);

}  // namespace varleto::server
