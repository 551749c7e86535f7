#include "session/trace.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/form.h"
#include "session/replay.h"

namespace varleto {

namespace {

// Upper bounds of what one line can hold: every key, every number at its
// longest (a double needs at most 24 characters, an integer 20).
constexpr size_t kHeadChars = 2048;
constexpr size_t kEffectChars = 160 + 3 * 32 + 10 * 20 + 6 * 5 + 2;
constexpr size_t kSoundChars = 4;
constexpr size_t kLineChars =
    kHeadChars + TraceFormatter::kMaxSounds * kSoundChars + 300 * kEffectChars + 64;

class Writer {
 public:
  explicit Writer(char* p) : p_(p) {}
  Writer& raw(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
    return *this;
  }
  Writer& key(std::string_view k) {
    *p_++ = first_ ? '{' : ',';
    first_ = false;
    *p_++ = '"';
    raw(k);
    *p_++ = '"';
    *p_++ = ':';
    return *this;
  }
  template <class Int>
  Writer& integer(Int v) {
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
    return *this;
  }
  Writer& real(double v) {
    p_ = TraceFormatter::writeDouble(p_, v);
    return *this;
  }
  Writer& boolean(bool v) { return raw(v ? "true" : "false"); }
  Writer& string(std::string_view s) {
    p_ = TraceFormatter::writeString(p_, s);
    return *this;
  }
  Writer& put(char c) {
    *p_++ = c;
    return *this;
  }
  // Starts a new object inside the line.
  void open() { first_ = true; }
  char* end() const { return p_; }

 private:
  char* p_;
  bool first_ = true;
};

}  // namespace

TraceFormatter::TraceFormatter() : buf_(new char[kLineChars]) {}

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

// Whether the decimal reads back as v.
bool readsBackAs(const Decimal& d, double v) {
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
  auto tryLength = [v, lopsided](int significant, Decimal* out) {
    Decimal d = roundedDecimal(v, significant);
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
    d = roundedDecimal(v, 15);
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
  return roundedDecimal(v, 17);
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
  Writer w(buf_.get());
  w.key("tick").integer(tick);
  w.key("modo").integer(f.modo);
  w.key("pisca").integer(f.pisca);
  w.key("fase").integer(f.fase);
  w.key("contafase").integer(f.contafase);
  w.key("contamuitobem").integer(f.contamuitobem);
  w.key("meteoros").integer(f.meteoros);
  w.key("bonus").integer(f.bonus);
  w.key("contafimjogo").integer(f.contafimjogo);
  w.key("navex").real(f.navex);
  w.key("navey").real(f.navey);
  w.key("navevx").real(f.navevx);
  w.key("navevy").real(f.navevy);
  w.key("naveangulo").real(f.naveangulo);
  w.key("quadro").integer(f.quadro);
  w.key("invulneravel").integer(f.invulneravel);
  w.key("contamorte").integer(f.contamorte);
  w.key("tiroanterior").boolean(f.tiroanterior);
  w.key("pontos").integer(f.pontos);
  w.key("recorde").integer(f.recorde);
  w.key("vidas").integer(f.vidas);
  w.key("proximavida").integer(f.proximavida);
  w.key("etapafinal").integer(f.etapafinal);
  w.key("contafinal").integer(f.contafinal);
  w.key("escala").real(f.escala);
  w.key("heroix").integer(f.heroix);
  w.key("heroidesloc").integer(f.heroidesloc);

  char states[kStatesTextSize];
  w.key("input").string(std::string_view(states, formatStates(input, states)));

  w.key("sounds").put('[');
  size_t n = sounds.size() < kMaxSounds ? sounds.size() : kMaxSounds;
  for (size_t i = 0; i < n; ++i) {
    if (i) w.put(',');
    w.integer(sounds[i]);
  }
  w.put(']');

  int estrelas = 0;
  for (int i = 1; i <= decltype(f.estrelas)::kCount; ++i) estrelas += f.estrelas[i].ativa == 1;
  w.key("estrelas").integer(estrelas);

  w.key("efeitos").put('[');
  bool firstEffect = true;
  for (int i = 1; i <= decltype(f.efeitos)::kCount; ++i) {
    const TEfeito& e = f.efeitos[i];
    if (e.tipo == 0) continue;
    if (!firstEffect) w.put(',');
    firstEffect = false;
    w.open();
    w.key("slot").integer(i);
    w.key("tipo").integer(e.tipo);
    w.key("imagem").integer(e.imagem);
    w.key("x").real(e.x);
    w.key("y").real(e.y);
    w.key("direcao").real(e.direcao);
    w.key("velocidade").integer(e.velocidade);
    w.key("angulo").integer(e.angulo);
    w.key("giro").integer(e.giro);
    w.key("idade").integer(e.idade);
    w.key("duracao").integer(e.duracao);
    w.key("visivel").integer(e.visivel);
    w.key("mensagem").string(e.mensagem.view());
    w.put('}');
  }
  w.put(']').put('}').put('\n');
  return std::string_view(buf_.get(), size_t(w.end() - buf_.get()));
}

}  // namespace varleto
