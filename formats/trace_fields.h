// The fields of a trace line, in their order, as one list: the trace
// formatter writes them, the drift check hashes them, and the room a line
// needs is worked out from them. A field added here appears in all three.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "formats/trace.h"
#include "frame/devices.h"
#include "game/form.h"

namespace varleto::trace {

// A member of Owner written under key.
template <class Owner, class T>
struct Field {
  std::string_view key;
  T Owner::*member;
};
template <class Owner, class T>
Field(const char*, T Owner::*) -> Field<Owner, T>;

// After "tick": the game state of TForm1.
inline constexpr std::tuple kFormFields{
    Field{"modo", &TForm1::modo},
    Field{"pisca", &TForm1::pisca},
    Field{"fase", &TForm1::fase},
    Field{"contafase", &TForm1::contafase},
    Field{"contamuitobem", &TForm1::contamuitobem},
    Field{"meteoros", &TForm1::meteoros},
    Field{"bonus", &TForm1::bonus},
    Field{"contafimjogo", &TForm1::contafimjogo},
    Field{"navex", &TForm1::navex},
    Field{"navey", &TForm1::navey},
    Field{"navevx", &TForm1::navevx},
    Field{"navevy", &TForm1::navevy},
    Field{"naveangulo", &TForm1::naveangulo},
    Field{"quadro", &TForm1::quadro},
    Field{"invulneravel", &TForm1::invulneravel},
    Field{"contamorte", &TForm1::contamorte},
    Field{"tiroanterior", &TForm1::tiroanterior},
    Field{"pontos", &TForm1::pontos},
    Field{"recorde", &TForm1::recorde},
    Field{"vidas", &TForm1::vidas},
    Field{"proximavida", &TForm1::proximavida},
    Field{"etapafinal", &TForm1::etapafinal},
    Field{"contafinal", &TForm1::contafinal},
    Field{"escala", &TForm1::escala},
    Field{"heroix", &TForm1::heroix},
    Field{"heroidesloc", &TForm1::heroidesloc},
};

// After "slot": one effect of the pool.
inline constexpr std::tuple kEffectFields{
    Field{"tipo", &TEfeito::tipo},
    Field{"imagem", &TEfeito::imagem},
    Field{"x", &TEfeito::x},
    Field{"y", &TEfeito::y},
    Field{"direcao", &TEfeito::direcao},
    Field{"velocidade", &TEfeito::velocidade},
    Field{"angulo", &TEfeito::angulo},
    Field{"giro", &TEfeito::giro},
    Field{"idade", &TEfeito::idade},
    Field{"duracao", &TEfeito::duracao},
    Field{"visivel", &TEfeito::visivel},
    Field{"mensagem", &TEfeito::mensagem},
};

inline constexpr size_t kMaxSounds = TraceFormatter::kMaxSounds;

// What one trace line is about: the state after tick, the states that tick's
// reads returned and the waves it started.
struct Line {
  const TForm1& form;
  uint64_t tick;
  InputStates input;
  std::span<const uint8_t> sounds;
};

// Hands every field of the line to the visitor, in the line's order:
//   v.value(key, x)          a number, a flag or a message
//   v.states(key, s)         the input states
//   v.sounds(key, list)      the waves started
//   v.beginList(key, n) / v.beginItem() / v.endItem() / v.endList()
// Only slots in use are listed; each list is announced with its length.
template <class V>
void visit(const Line& line, V& v) {
  const TForm1& f = line.form;
  v.value("tick", line.tick);
  std::apply([&](const auto&... field) { (v.value(field.key, f.*field.member), ...); },
             kFormFields);
  v.states("input", line.input);
  v.sounds("sounds", line.sounds.first(std::min(line.sounds.size(), kMaxSounds)));
  int stars = 0;
  for (int i = 1; i <= kMaxEstrelas; ++i) stars += f.estrelas[i].ativa == 1;
  v.value("estrelas", stars);
  int effects = 0;
  for (int i = 1; i <= kMaxEfeitos; ++i) effects += f.efeitos[i].tipo != kLivre;
  v.beginList("efeitos", effects);
  for (int i = 1; i <= kMaxEfeitos; ++i) {
    const TEfeito& e = f.efeitos[i];
    if (e.tipo == kLivre) continue;
    v.beginItem();
    v.value("slot", i);
    std::apply([&](const auto&... field) { (v.value(field.key, e.*field.member), ...); },
               kEffectFields);
    v.endItem();
  }
  v.endList();
}

// --- the room a line needs ---------------------------------------------------

// The longest text of a value of type T.
template <class T>
constexpr size_t maxValueChars() {
  if constexpr (std::is_same_v<T, double>) {
    return 24;  // "-2.2250738585072014e-308"
  } else if constexpr (std::is_same_v<T, bool>) {
    return 5;
  } else if constexpr (std::is_same_v<T, Mensagem>) {
    return 6 * sizeof(Mensagem::chars) + 2;  // every byte escaped, and the quotes
  } else if constexpr (std::is_enum_v<T>) {
    return maxValueChars<std::underlying_type_t<T>>();
  } else {
    static_assert(std::is_integral_v<T>);
    return size_t(std::numeric_limits<T>::digits10) + 1 + std::is_signed_v<T>;
  }
}

// A key with its quotes and colon, and the comma or brace before it.
constexpr size_t keyChars(std::string_view key) {
  return key.size() + 4;
}

template <class Owner, class T>
constexpr size_t fieldChars(const Field<Owner, T>& field) {
  return keyChars(field.key) + maxValueChars<T>();
}

template <class Tuple>
constexpr size_t fieldsChars(const Tuple& fields) {
  return std::apply([](const auto&... field) { return (size_t(0) + ... + fieldChars(field)); },
                    fields);
}

// The longest line: every field at its longest, every slot in use, every
// sound listed, the closing brackets and the line end.
inline constexpr size_t kMaxLineChars =
    keyChars("tick") + maxValueChars<uint64_t>() + fieldsChars(kFormFields) + keyChars("input") +
    2 + 8 +  // "UDLR1234"
    keyChars("sounds") + 2 + kMaxSounds * (maxValueChars<uint8_t>() + 1) + keyChars("estrelas") +
    maxValueChars<int>() + keyChars("efeitos") + 2 +
    size_t(kMaxEfeitos) *
        (1 + 2 + keyChars("slot") + maxValueChars<int>() + fieldsChars(kEffectFields)) +
    2;  // "}\n"

}  // namespace varleto::trace
