// A short text built on the stack: a few words and decimal numbers, for the
// score, record, bonus and phase texts. No allocation.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace varleto {

class Frase {
 public:
  Frase& operator<<(std::string_view s) {
    for (char c : s)
      if (len_ < sizeof(buf_)) buf_[len_++] = c;
    return *this;
  }
  Frase& operator<<(uint32_t n) {
    char digits[12];
    auto r = std::to_chars(digits, digits + sizeof(digits), n);
    return *this << std::string_view(digits, size_t(r.ptr - digits));
  }
  std::string_view view() const { return {buf_, len_}; }

 private:
  char buf_[48];
  uint8_t len_ = 0;
};

}  // namespace varleto
