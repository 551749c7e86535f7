#include "session/trace.h"

#include <charconv>
#include <cmath>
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

char* TraceFormatter::writeDouble(char* out, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  return std::to_chars(out, out + 32, v).ptr;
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
