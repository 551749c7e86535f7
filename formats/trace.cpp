#include "formats/trace.h"

#include <cassert>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "formats/replay.h"
#include "formats/trace_fields.h"
#include "game/form.h"

namespace varleto {

namespace {

// Writes a line into a buffer of fixed size. Every write checks its room
// first: a line that does not fit is a fault here, never a write past the
// end. After a failed check nothing more is written.
class Writer {
 public:
  Writer(char* p, size_t capacity) : p_(p), end_(p + capacity) {}

  template <class Int>
  void value(std::string_view k, Int v) {
    if constexpr (std::is_enum_v<Int>) {
      value(k, static_cast<std::underlying_type_t<Int>>(v));
    } else if (key(k, trace::maxValueChars<Int>())) {
      p_ = std::to_chars(p_, end_, v).ptr;
    }
  }
  void value(std::string_view k, double v) {
    if (key(k, trace::maxValueChars<double>())) p_ = TraceFormatter::writeDouble(p_, v);
  }
  void value(std::string_view k, bool v) {
    if (key(k, 5)) raw(v ? "true" : "false");
  }
  void value(std::string_view k, const Mensagem& m) { string(k, m.view()); }
  void states(std::string_view k, InputStates s) {
    char text[kStatesTextSize];
    string(k, std::string_view(text, formatStates(s, text)));
  }
  void sounds(std::string_view k, std::span<const uint8_t> list) {
    if (!key(k, 2 + list.size() * (trace::maxValueChars<uint8_t>() + 1))) return;
    *p_++ = '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) *p_++ = ',';
      p_ = std::to_chars(p_, end_, list[i]).ptr;
    }
    *p_++ = ']';
  }
  void beginList(std::string_view k, int) {
    if (key(k, 1)) *p_++ = '[';
    firstItem_ = true;
  }
  void beginItem() {
    if (!room(2)) return;
    if (!firstItem_) *p_++ = ',';
    firstItem_ = false;
    first_ = true;
  }
  void endItem() { put('}'); }
  void endList() { put(']'); }
  // The end of the line.
  void finish() {
    put('}');
    put('\n');
  }
  bool ok() const { return ok_; }
  char* end() const { return p_; }

 private:
  bool room(size_t n) {
    if (ok_ && size_t(end_ - p_) >= n) return true;
    assert(!"the trace line needs more room than its buffer has");
    ok_ = false;
    return false;
  }
  void raw(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void put(char c) {
    if (room(1)) *p_++ = c;
  }
  void string(std::string_view k, std::string_view s) {
    if (key(k, 6 * s.size() + 2)) p_ = TraceFormatter::writeString(p_, s);
  }
  // Writes the key with what comes before it and checks the room for it and
  // a value of at most valueChars.
  bool key(std::string_view k, size_t valueChars) {
    if (!room(trace::keyChars(k) + valueChars)) return false;
    *p_++ = first_ ? '{' : ',';
    first_ = false;
    *p_++ = '"';
    raw(k);
    *p_++ = '"';
    *p_++ = ':';
    return true;
  }

  char* p_;
  char* const end_;
  bool ok_ = true;
  bool first_ = true;
  bool firstItem_ = true;
};

// 64-bit FNV-1a over the encoding stateHash describes.
class Hasher {
 public:
  template <class Int>
  void value(std::string_view, Int v) {
    if constexpr (std::is_enum_v<Int>) {
      word(uint64_t(int64_t(static_cast<std::underlying_type_t<Int>>(v))));
    } else {
      word(uint64_t(int64_t(v)));
    }
  }
  void value(std::string_view, double v) {
    uint64_t bits;  // std::bit_cast, which the browser build's library lacks
    std::memcpy(&bits, &v, sizeof bits);
    word(bits);
  }
  void value(std::string_view, bool v) { byte(v ? 1 : 0); }
  void value(std::string_view, const Mensagem& m) {
    word(m.view().size());
    for (char c : m.view()) byte(uint8_t(c));
  }
  void states(std::string_view, InputStates s) { byte(s.bits); }
  void sounds(std::string_view, std::span<const uint8_t> list) {
    word(list.size());
    for (uint8_t w : list) byte(w);
  }
  void beginList(std::string_view, int n) { word(uint64_t(n)); }
  void beginItem() {}
  void endItem() {}
  void endList() {}
  uint64_t hash() const { return h_; }

 private:
  void byte(uint8_t b) {
    h_ ^= b;
    h_ *= 0x100000001b3ull;
  }
  void word(uint64_t w) {
    for (int i = 0; i < 8; ++i) byte(uint8_t(w >> (8 * i)));
  }
  uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace

TraceFormatter::TraceFormatter() : TraceFormatter(trace::kMaxLineChars) {}

TraceFormatter::TraceFormatter(size_t capacity) : buf_(new char[capacity]), capacity_(capacity) {}

size_t TraceFormatter::maxLineChars() {
  return trace::kMaxLineChars;
}

namespace {

// A positive finite double's significant digits and decimal exponent:
// value = d[0].d[1]d[2]... x 10^exp10.
struct Decimal {
  char digits[20];
  int count = 0;
  int exp10 = 0;
};

// The correctly rounded decimal of v with the given number of significant
// digits (1 to 17), as the C library prints it.
Decimal roundedDecimal(double v, int significant) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*e", significant - 1, v);
  Decimal d;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  d.exp10 = std::atoi(p + 1);
  return d;
}

// Whether the decimal reads back as v. Where its digits make a whole number
// below 2^53 and its power of ten is at most 10^22, both are exact doubles
// and one IEEE multiplication or division rounds their product correctly
// (Clinger's fast path); otherwise strtod reads it.
bool readsBackAs(const Decimal& d, double v) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  uint64_t whole = 0;
  for (int i = 0; i < d.count; ++i) whole = whole * 10 + uint64_t(d.digits[i] - '0');
  const int power = d.exp10 - (d.count - 1);
  if (whole < (uint64_t(1) << 53) && power >= -22 && power <= 22) {
    const double w = double(whole);
    return (power < 0 ? w / kPowersOfTen[-power] : w * kPowersOfTen[power]) == v;
  }
  char text[40];
  std::memcpy(text, d.digits, size_t(d.count));
  std::snprintf(text + d.count, sizeof text - size_t(d.count), "e%d", d.exp10 - (d.count - 1));
  return std::strtod(text, nullptr) == v;
}

// The decimal one unit up or down in its last digit (the digit count may
// change at a power of ten).
Decimal neighbour(Decimal d, int step) {
  int i = d.count - 1;
  if (step > 0) {
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i < 0) {
      d.digits[0] = '1';  // 99...9 became 100...0: one digit fewer, one exponent more
      ++d.exp10;
    } else {
      ++d.digits[i];
    }
  } else {
    while (i >= 0 && d.digits[i] == '0') d.digits[i--] = '9';
    if (i < 0) return d;  // no such decimal of this length
    --d.digits[i];
    if (i == 0 && d.digits[0] == '0') {
      // 100...0 became 099...9: one exponent less, the same digit count
      std::memmove(d.digits, d.digits + 1, size_t(d.count - 1));
      d.digits[d.count - 1] = '9';
      --d.exp10;
    }
  }
  return d;
}

// The shortest decimal that reads back as v, and of those the nearest to v:
// the digits that a shortest round-trip formatter (Ryu, std::to_chars)
// chooses. At a given length the nearest candidate is the correctly rounded
// one; only where the gap below v is narrower than the gap above (v a power
// of two) can it miss while its neighbour reads back.
Decimal shortestDecimal(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool lopsided = (bits & 0x000FFFFFFFFFFFFFull) == 0 && (bits >> 52) > 1;
  // The 17-digit rounding, printed once; shorter roundings are taken from
  // its digits, except where they end in exactly 5 (then whether v lies
  // above or below that midpoint is not in them, and printf decides).
  const Decimal full = roundedDecimal(v, 17);
  auto rounded = [v, &full](int significant) {
    const char* rest = full.digits + significant;
    const int restCount = full.count - significant;
    bool onlyZeros = true;
    for (int i = 1; i < restCount; ++i) onlyZeros = onlyZeros && rest[i] == '0';
    if (rest[0] == '5' && onlyZeros) return roundedDecimal(v, significant);
    Decimal d = full;
    d.count = significant;
    return rest[0] >= '5' ? neighbour(d, 1) : d;
  };
  auto tryLength = [v, lopsided, &rounded](int significant, Decimal* out) {
    Decimal d =
        significant < 17 && v >= DBL_MIN ? rounded(significant) : roundedDecimal(v, significant);
    if (readsBackAs(d, v)) {
      *out = d;
      return true;
    }
    if (!lopsided) return false;
    for (int step : {1, -1}) {
      Decimal n = neighbour(d, step);
      if (n.count == significant && readsBackAs(n, v)) {
        *out = n;
        return true;
      }
    }
    return false;
  };
  Decimal d;
  if (v >= DBL_MIN) {
    // A decimal of 15 digits or fewer that reads back as a normal double is
    // its 15-digit rounding with the trailing zeros dropped.
    d = rounded(15);
    if (readsBackAs(d, v)) {
      while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
      return d;
    }
    if (tryLength(16, &d)) return d;
  } else {
    // Subnormals have fewer bits, so shorter decimals can name them.
    for (int significant = 1; significant <= 16; ++significant) {
      if (tryLength(significant, &d)) return d;
    }
  }
  return full;
}

}  // namespace

// The shortest round-trip form, in the layout of std::to_chars without a
// format: fixed or scientific, whichever is shorter, fixed on a tie. Built
// from the C library's correctly rounded printf and strtod, so that every
// build writes the same bytes whether or not its C++ library can format
// doubles itself.
char* TraceFormatter::writeDouble(char* out, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  if (std::signbit(v)) {
    *out++ = '-';
    v = -v;
  }
  if (v == 0) {
    *out++ = '0';
    return out;
  }
  const Decimal d = shortestDecimal(v);
  const int n = d.count;
  const int e = d.exp10;
  const int absExp = e < 0 ? -e : e;
  const int sciLength = n + (n > 1 ? 1 : 0) + 2 + (absExp >= 100 ? 3 : 2);
  const int fixedLength = e >= n - 1 ? e + 1 : e >= 0 ? n + 1 : n + 1 - e;
  if (fixedLength <= sciLength) {
    if (e >= n - 1) {
      // A whole number: its exact digits, as printf's %f writes them (the
      // shortest digits padded with zeros only where the two agree).
      char whole[32];
      std::snprintf(whole, sizeof whole, "%.0f", v);
      std::memcpy(out, whole, size_t(e + 1));
      return out + e + 1;
    }
    if (e >= 0) {
      std::memcpy(out, d.digits, size_t(e + 1));
      out[e + 1] = '.';
      std::memcpy(out + e + 2, d.digits + e + 1, size_t(n - e - 1));
      return out + n + 1;
    }
    out[0] = '0';
    out[1] = '.';
    std::memset(out + 2, '0', size_t(-e - 1));
    std::memcpy(out + 1 - e, d.digits, size_t(n));
    return out + n + 1 - e;
  }
  *out++ = d.digits[0];
  if (n > 1) {
    *out++ = '.';
    std::memcpy(out, d.digits + 1, size_t(n - 1));
    out += n - 1;
  }
  *out++ = 'e';
  *out++ = e < 0 ? '-' : '+';
  if (absExp >= 100) *out++ = char('0' + absExp / 100);
  *out++ = char('0' + absExp / 10 % 10);
  *out++ = char('0' + absExp % 10);
  return out;
}

char* TraceFormatter::writeString(char* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out++ = '\\';
      *out++ = c;
    } else if (u < 0x20 || u >= 0x7f) {
      // Control characters, and bytes beyond ASCII read as Latin-1, so that
      // the line is always valid UTF-8.
      std::memcpy(out, "\\u00", 4);
      out[4] = kHex[u >> 4];
      out[5] = kHex[u & 15];
      out += 6;
    } else {
      *out++ = c;
    }
  }
  *out++ = '"';
  return out;
}

std::string_view TraceFormatter::format(const TForm1& f, uint64_t tick, InputStates input,
                                        std::span<const uint8_t> sounds) {
  Writer w(buf_.get(), capacity_);
  trace::visit(trace::Line{f, tick, input, sounds}, w);
  w.finish();
  if (!w.ok()) return {};
  return std::string_view(buf_.get(), size_t(w.end() - buf_.get()));
}

uint64_t stateHash(const TForm1& f, uint64_t tick, InputStates input,
                   std::span<const uint8_t> sounds) {
  Hasher h;
  trace::visit(trace::Line{f, tick, input, sounds}, h);
  return h.hash();
}

}  // namespace varleto
