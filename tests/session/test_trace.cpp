#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "formats/trace.h"
#include "formats/trace_fields.h"
#include "tests/support/game_fixture.h"

namespace varleto::testing {
namespace {

// The keys of a JSON line at a nesting depth (1: the line's object; 3: the
// objects of an array inside it), in order. Strings are skipped correctly.
std::vector<std::string> keysAt(std::string_view line, int wanted) {
  std::vector<std::string> keys;
  int depth = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      size_t start = ++i;
      while (line[i] != '"') i += line[i] == '\\' ? 2 : 1;
      if (depth == wanted && line[i + 1] == ':') keys.emplace_back(line.substr(start, i - start));
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  EXPECT_EQ(depth, 0) << line;
  return keys;
}

// The text of a top-level value, up to the next comma or closing bracket.
std::string valueOf(std::string_view line, std::string_view key) {
  std::string k = "\"" + std::string(key) + "\":";
  size_t at = line.find(k);
  if (at == std::string_view::npos) return "<missing>";
  at += k.size();
  size_t end = at;
  int depth = 0;
  bool inString = false;
  for (; end < line.size(); ++end) {
    char c = line[end];
    if (inString) {
      if (c == '\\')
        ++end;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if ((c == ',' || c == '}') && depth == 0) {
      break;
    }
  }
  return std::string(line.substr(at, end - at));
}

const std::vector<std::string> kLineKeys = {
    "tick",     "modo",       "pisca",        "fase",         "contafase",  "contamuitobem",
    "meteoros", "bonus",      "contafimjogo", "navex",        "navey",      "navevx",
    "navevy",   "naveangulo", "quadro",       "invulneravel", "contamorte", "tiroanterior",
    "pontos",   "recorde",    "vidas",        "proximavida",  "etapafinal", "contafinal",
    "escala",   "heroix",     "heroidesloc",  "input",        "sounds",     "estrelas",
    "efeitos"};
const std::vector<std::string> kEffectKeys = {"slot",    "tipo",       "imagem",  "x",    "y",
                                              "direcao", "velocidade", "angulo",  "giro", "idade",
                                              "duracao", "visivel",    "mensagem"};

TEST(Trace, KeysComeInTheirOrderAndEffectsInSlotOrder) {
  Game g(5);
  TForm1& f = g.f();
  f.navex = 400.5;
  f.naveangulo = 1.57;
  f.tiroanterior = true;
  f.heroix = -12;
  f.efeitos[300].tipo = kPontuacao;
  f.efeitos[300].mensagem.assign("500");
  f.efeitos[300].giro = -3;
  f.efeitos[2].tipo = kMeteoroGrande;
  f.efeitos[2].x = 0.1;
  f.efeitos[2].direcao = 365.25;
  f.estrelas[7].ativa = 1;
  f.estrelas[8].ativa = 2;  // only stars in use count
  const uint8_t sounds[] = {2, 0, 0};
  TraceFormatter t;
  std::string line(
      t.format(f, 12, InputStates{InputStates::kButton1 | InputStates::kLeft}, sounds));

  ASSERT_TRUE(line.ends_with("}\n"));
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(keysAt(line, 1), kLineKeys);
  std::vector<std::string> effects = keysAt(line, 3);
  ASSERT_EQ(effects.size(), 2 * kEffectKeys.size());
  EXPECT_EQ(std::vector<std::string>(effects.begin(), effects.begin() + 13), kEffectKeys);

  EXPECT_TRUE(line.starts_with("{\"tick\":12,\"modo\":1,")) << line;
  EXPECT_EQ(valueOf(line, "navex"), "400.5");
  EXPECT_EQ(valueOf(line, "navey"), "0");
  EXPECT_EQ(valueOf(line, "naveangulo"), "1.57");
  EXPECT_EQ(valueOf(line, "tiroanterior"), "true");
  EXPECT_EQ(valueOf(line, "heroix"), "-12");
  EXPECT_EQ(valueOf(line, "input"), "\"L1\"");
  EXPECT_EQ(valueOf(line, "sounds"), "[2,0,0]");
  EXPECT_EQ(valueOf(line, "estrelas"), "1");
  EXPECT_EQ(valueOf(line, "efeitos"),
            "[{\"slot\":2,\"tipo\":2,\"imagem\":0,\"x\":0.1,\"y\":0,\"direcao\":365.25,"
            "\"velocidade\":0,\"angulo\":0,\"giro\":0,\"idade\":0,\"duracao\":0,\"visivel\":0,"
            "\"mensagem\":\"\"},"
            "{\"slot\":300,\"tipo\":7,\"imagem\":0,\"x\":0,\"y\":0,\"direcao\":0,"
            "\"velocidade\":0,\"angulo\":0,\"giro\":-3,\"idade\":0,\"duracao\":0,\"visivel\":0,"
            "\"mensagem\":\"500\"}]");
}

TEST(Trace, EmptyStateIsWrittenPlainly) {
  Game g(5);
  TraceFormatter t;
  std::string line(t.format(g.f(), 1, InputStates{}, {}));
  EXPECT_EQ(valueOf(line, "input"), "\"-\"");
  EXPECT_EQ(valueOf(line, "sounds"), "[]");
  EXPECT_EQ(valueOf(line, "efeitos"), "[]");
  EXPECT_EQ(valueOf(line, "recorde"), "5000");
  EXPECT_EQ(valueOf(line, "tiroanterior"), "false");
}

TEST(Trace, DoublesReadBackToTheSameValue) {
  const double values[] = {0.1,
                           1.57,
                           365.25,
                           -0.0,
                           0.0,
                           400,
                           -15,
                           1.0 / 3.0,
                           6.283185307179586,
                           0.1 + 0.2,
                           1e300,
                           -2.5e-8,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           std::nextafter(1.57, 2.0)};
  for (double v : values) {
    char buf[32];
    std::string text(buf, TraceFormatter::writeDouble(buf, v));
    double back = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789.-e+"), std::string::npos) << text;
  }
  char buf[32];
  EXPECT_EQ(std::string(buf, TraceFormatter::writeDouble(buf, 0.1)), "0.1");
  EXPECT_EQ(std::string(buf, TraceFormatter::writeDouble(buf, 300.0)), "300");
  // JSON holds no infinity or NaN.
  for (double v : {std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(std::string(buf, TraceFormatter::writeDouble(buf, v)), "null");
}

// The trace writes doubles with the C library's printf and strtod, so that a
// build whose C++ library cannot format doubles writes the same bytes; here,
// where std::to_chars can, the two must agree everywhere: random bit
// patterns (every exponent), values of the game's ranges, powers of two and
// ten and their neighbours, subnormals.
TEST(Trace, DoublesAreWrittenAsStdToCharsWritesThem) {
  std::vector<double> values;
  std::mt19937_64 random(13);
  for (int i = 0; i < 300000; ++i) {
    double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) values.push_back(v);
  }
  std::uniform_real_distribution<double> screen(-1000.0, 1000.0);
  for (int i = 0; i < 200000; ++i) values.push_back(screen(random));
  for (int i = 0; i < 20000; ++i) values.push_back(std::round(screen(random) * 100) / 100);
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e308)}) values.push_back(v);
  }
  for (int e = -323; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e308), 3 * p, 1.5 * p})
      values.push_back(v);
  }
  for (int i = 0; i < 20000; ++i)
    values.push_back(std::bit_cast<double>(random() & 0x000FFFFFFFFFFFFFull));  // subnormal
  for (int i = 1; i < 20000; ++i) values.push_back(i * 0.1);
  int wrong = 0;
  for (double v : values) {
    if (!std::isfinite(v)) continue;  // null, checked above
    char ours[32];
    char theirs[32];
    const std::string a(ours, TraceFormatter::writeDouble(ours, v));
    const std::string b(theirs, std::to_chars(theirs, theirs + sizeof theirs, v).ptr);
    if (a != b && ++wrong <= 10) ADD_FAILURE() << a << " against std::to_chars " << b;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Trace, MessagesAreEscapedIntoValidJsonStrings) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"100", "\"100\""},
      {"a\"b", "\"a\\\"b\""},
      {"\\", "\"\\\\\""},
      {"x\ny", "\"x\\u000ay\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x7f", "\"\\u007f\""},
      {"\xe9", "\"\\u00e9\""},
  };
  for (const Case& c : cases) {
    char buf[64];
    EXPECT_EQ(std::string(buf, TraceFormatter::writeString(buf, c.text)), c.json);
  }
  // Through a full line: the mensagem of an effect slot.
  Game g;
  g.f().efeitos[1].tipo = kPontuacao;
  g.f().efeitos[1].mensagem.assign("\"\\\n");
  TraceFormatter t;
  std::string line(t.format(g.f(), 1, InputStates{}, {}));
  EXPECT_NE(line.find("\"mensagem\":\"\\\"\\\\\\u000a\""), std::string::npos) << line;
}

// Every field at its longest: the line still fits the room worked out from
// the field list, and that room is not a loose guess.
TEST(Trace, TheLongestLineFitsItsRoom) {
  Game g;
  TForm1& f = g.f();
  const double longest = -std::numeric_limits<double>::min();  // -2.2250738585072014e-308
  for (int i = 1; i <= kMaxEfeitos; ++i) {
    TEfeito& e = f.efeitos[i];
    e.tipo = kPontuacao;
    e.x = e.y = e.direcao = longest;
    e.giro = -128;
    e.imagem = e.velocidade = e.angulo = e.idade = e.duracao = e.visivel = 255;
    e.mensagem.assign(std::string(5, '\x01'));
  }
  for (int i = 1; i <= kMaxEstrelas; ++i) f.estrelas[i].ativa = 1;
  f.navex = f.navey = f.navevx = f.navevy = f.naveangulo = f.escala = longest;
  f.pontos = f.recorde = f.proximavida = 4294967295u;
  f.heroix = f.heroidesloc = -32768;
  f.bonus = f.contafinal = 65535;
  std::vector<uint8_t> sounds(TraceFormatter::kMaxSounds + 10, 255);
  TraceFormatter t;
  std::string line(t.format(f, UINT64_MAX, InputStates{0xFF}, sounds));
  ASSERT_TRUE(line.ends_with("}]}\n")) << line.substr(0, 200);
  EXPECT_LE(line.size(), TraceFormatter::maxLineChars());
  EXPECT_GE(line.size(), TraceFormatter::maxLineChars() * 9 / 10);
  EXPECT_EQ(keysAt(line, 3).size(), kMaxEfeitos * kEffectKeys.size());
  EXPECT_EQ(valueOf(line, "estrelas"), "200");
  EXPECT_EQ(valueOf(line, "input"), "\"UDLR1234\"");
  EXPECT_EQ(valueOf(line, "x"), "-2.2250738585072014e-308");
  std::string soundsText = valueOf(line, "sounds");
  EXPECT_EQ(std::count(soundsText.begin(), soundsText.end(), ','),
            long(TraceFormatter::kMaxSounds) - 1);
}

// A buffer too small for the line: every write checks its room, so the
// formatter stops at the end of its buffer (a fault it asserts in checked
// builds) and hands back no half line.
TEST(Trace, ALineThatDoesNotFitIsNeverWrittenPastItsBuffer) {
  Game g;
  g.f().efeitos[1].tipo = kPontuacao;
  for (size_t capacity : {size_t(1), size_t(40), size_t(400)}) {
    TraceFormatter t(capacity);
#ifdef NDEBUG
    EXPECT_EQ(t.format(g.f(), 1, InputStates{}, {}), "") << capacity;
#else
    EXPECT_DEATH(t.format(g.f(), 1, InputStates{}, {}), "more room") << capacity;
#endif
  }
  TraceFormatter enough(TraceFormatter::maxLineChars());
  EXPECT_TRUE(enough.format(g.f(), 1, InputStates{}, {}).ends_with("}\n"));
}

// --- the state's hash -------------------------------------------------------

uint64_t hashOf(const TForm1& f, uint64_t tick = 9, InputStates input = InputStates{3},
                std::vector<uint8_t> sounds = {1, 4}) {
  return stateHash(f, tick, input, sounds);
}

// A value that differs from v in a way each field's type can hold.
template <class T>
T changed(T v) {
  if constexpr (std::is_same_v<T, double>) {
    return std::nextafter(v, 1e9);  // the last bit alone
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_same_v<T, Mensagem>) {
    Mensagem m = v;
    m.assign(std::string(v.view()) + "0");
    return m;
  } else if constexpr (std::is_enum_v<T>) {
    return T(std::underlying_type_t<T>(v) ^ 1);
  } else {
    return T(v ^ 1);
  }
}

// Each field of the line, one at a time, changes the hash; nothing else does.
TEST(StateHash, EveryFieldOfTheLineCounts) {
  Game g(5);
  g.start();
  g.ticks(40, InputStates::kUp | InputStates::kButton1);
  TForm1& f = g.f();
  const uint64_t base = hashOf(f);
  EXPECT_EQ(hashOf(f), base);
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& fd) {
          auto saved = f.*fd.member;
          f.*fd.member = changed(saved);
          EXPECT_NE(hashOf(f), base) << fd.key;
          f.*fd.member = saved;
        };
        (one(field), ...);
      },
      trace::kFormFields);
  int slot = 0;
  for (int i = 1; i <= kMaxEfeitos && !slot; ++i)
    if (f.efeitos[i].tipo) slot = i;
  ASSERT_NE(slot, 0);
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& fd) {
          auto saved = f.efeitos[slot].*fd.member;
          f.efeitos[slot].*fd.member = changed(saved);
          EXPECT_NE(hashOf(f), base) << fd.key;
          f.efeitos[slot].*fd.member = saved;
        };
        (one(field), ...);
      },
      trace::kEffectFields);
  EXPECT_EQ(hashOf(f), base);
  EXPECT_NE(hashOf(f, 10), base) << "tick";
  EXPECT_NE(hashOf(f, 9, InputStates{7}), base) << "input";
  EXPECT_NE(hashOf(f, 9, InputStates{3}, {1}), base) << "sounds";
  EXPECT_NE(hashOf(f, 9, InputStates{3}, {4, 1}), base) << "sounds in order";
  // A star's own values are not in the line, only how many are in use.
  const uint8_t ativa = f.estrelas[1].ativa;
  f.estrelas[1].x = int16_t(f.estrelas[1].x + 1);
  EXPECT_EQ(hashOf(f), base) << "a star's position";
  f.estrelas[1].ativa = ativa == 1 ? 0 : 1;
  EXPECT_NE(hashOf(f), base) << "estrelas";
  f.estrelas[1].ativa = ativa;
  // An effect moved to another slot.
  std::swap(f.efeitos[slot], f.efeitos[slot == 300 ? 299 : 300]);
  EXPECT_NE(hashOf(f), base) << "slot";
}

// The encoding is part of the record format: the same state hashes the same
// in every build. The value is what tests/cli/check_trace.py, which follows
// the description in docs/command-line.md, works out from the trace line of
// this tick.
TEST(StateHash, TheEncodingIsFixed) {
  Game g(5);
  const std::vector<uint8_t> waves = g.tick();
  EXPECT_EQ(stateHash(g.f(), 1, g.f().estados, waves), 0x18860464a63dc909u);
}

}  // namespace
}  // namespace varleto::testing
