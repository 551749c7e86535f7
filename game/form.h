// The game window's unit: TForm1 owns the whole game state, the star field,
// the effect pool, and the frame tick that runs the title, play and ending.
// It is plain C++: it draws only into the frame surface, reads only the input
// states and asks only to play a wave, so a run is a deterministic function
// of the seed and the input states of each tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/catalogue.h"
#include "frame/devices.h"
#include "frame/surface.h"
#include "game/rng.h"
#include "game/slots.h"

namespace varleto {

// One star of the sky.
struct TEstrela {
  int16_t x = 0;
  int16_t y = 0;
  double direcao = 0;  // radians, 0 right, counter-clockwise
  uint8_t velocidade = 0;
  Color cor;
  uint8_t ativa = 0;
  uint8_t cintila = 0;
};

// Text of at most five characters with a fixed capacity.
struct Mensagem {
  uint8_t len = 0;
  char chars[5] = {};
  std::string_view view() const { return {chars, len}; }
  void assign(std::string_view s) {
    len = uint8_t(s.size() < 5 ? s.size() : 5);
    for (uint8_t i = 0; i < len; ++i) chars[i] = s[i];
  }
};

// Hit box in whole pixels.
struct TArea {
  int16_t esquerda = 0;
  int16_t direita = 0;
  int16_t topo = 0;
  int16_t baixo = 0;
};

// Effect kinds (the tipo of a slot; kLivre: the slot is free).
enum Tipo : uint8_t {
  kLivre = 0,
  kTiroEfeito = 1,
  kMeteoroGrande = 2,
  kMeteoroMedio = 3,
  kMeteoroPequeno = 4,
  kExplosao = 5,
  kObjeto = 6,
  kPontuacao = 7,
  kCabeca = 8,
  kBraco = 9,
  kPerna = 10,
};

// One effect: a shot, a meteor, an explosion, a bonus object, a score pop-up
// or a flying piece of the hero.
struct TEfeito {
  Tipo tipo = kLivre;
  uint8_t imagem = 0;
  double x = 0;
  double y = 0;
  Mensagem mensagem;
  TArea area;
  double direcao = 0;
  uint8_t velocidade = 0;
  uint8_t angulo = 0;
  int8_t giro = 0;
  uint8_t idade = 0;
  uint8_t duracao = 0;
  uint8_t visivel = 0;
};

// What the frame tick runs: the title, the play or the ending.
enum Modo : uint8_t {
  kSemModo = 0,  // before FormCreate
  kTitulo = 1,
  kJogo = 2,
  kFim = 3,
};

// Slots of the effect pool and of the sky.
constexpr int kMaxEfeitos = 300;
constexpr int kMaxEstrelas = 200;

class TForm1 {
 public:
  TForm1(Devices& devices, const Catalogue& catalogue, Surface& surface);

  // Seeds the generator and sets the start values of the game state.
  void FormCreate(uint64_t seed);
  // Key-down handler: true when the key (a Windows virtual-key code) ends the
  // program, which only Escape does. The window asks this same rule.
  static constexpr int kVkEscape = 27;
  static bool FormKeyDown(int key) { return key == kVkEscape; }
  // One frame tick: background, the handler of each mode in turn, present,
  // latch button 1.
  void DXTimer1Timer();

  // --- game state -------------------------------------------------------
  Modo modo = kSemModo;
  uint8_t pisca = 0;
  uint8_t fase = 0;
  uint8_t contafase = 0;
  uint8_t contamuitobem = 0;
  uint8_t meteoros = 0;
  uint16_t bonus = 0;
  uint8_t contafimjogo = 0;

  double navex = 0, navey = 0;
  double navevx = 0, navevy = 0;
  double naveangulo = 0;
  uint8_t quadro = 0;
  uint8_t invulneravel = 0;
  uint8_t contamorte = 0;
  bool tiroanterior = false;

  uint32_t pontos = 0;
  uint32_t recorde = 0;
  uint8_t vidas = 0;
  uint32_t proximavida = 0;

  uint8_t etapafinal = 0;
  uint16_t contafinal = 0;
  double escala = 0;
  int16_t heroix = 0;
  int16_t heroidesloc = 0;

  Slots<TEstrela, kMaxEstrelas> estrelas;
  Slots<TEfeito, kMaxEfeitos> efeitos;

  // The input state set as the last input read found it.
  InputStates estados;
  Rng rng;

  // --- methods of the game ---------------------------------------------
  void criaestrela(uint8_t tipo);
  void desenhaestrela();
  void criaefeito(int16_t x, int16_t y, Tipo tipo, std::string_view mensagem);
  void definearea(int slot, int16_t left, int16_t top, int16_t right, int16_t bottom);
  void desenhaefeitos();
  void criafase(uint8_t n);

  void texto(int x, int y, std::string_view frase, char alinhamento, uint8_t tamanho, Color cor);
  void retangulo(int x1, int y1, int x2, int y2, Color cor);
  void barra(int x1, int y1, int x2, int y2, Color cor);
  void barraredonda(int x1, int y1, int x2, int y2, int canto, Color corlinha, Color corfundo);
  void circulopintado(int x1, int y1, int x2, int y2, Color corlinha, Color corfundo);

  // The three mode handlers of the frame tick.
  void titulo();
  void jogo();
  void fim();

  // Parts of the play handler, in the order the tick runs them.
  void desenhanave();
  void placar();
  void controlanave();

  Devices& devices() { return devices_; }
  Surface& surface() { return surface_; }
  const Catalogue& catalogue() const { return catalogue_; }

 private:
  void lerentrada();
  void liberacanvas() {}  // the canvas needs no locking on our surface
  void apagaestrelas();
  // Frees the sky and fills every slot with a fixed star.
  void novoceu();
  // The ship back in the centre, at rest, heading up, briefly invulnerable.
  void novanave();
  uint32_t Random(uint32_t n) { return rng.Random(n); }
  void direcaoaleatoria(TEfeito& e);
  Color coraleatoria();

  // No slot above this one is in use during the effect pass (its loops'
  // end); set at the start of the pass, raised by criaefeito.
  int ultimoefeito_ = kMaxEfeitos;

  Devices& devices_;
  const Catalogue& catalogue_;
  Surface& surface_;
};

// Colours of the game's texts.
constexpr Color kVerde = rgb(50, 255, 50);
constexpr Color kBranco = rgb(255, 255, 255);
constexpr Color kVermelho = rgb(255, 20, 20);
constexpr Color kPreto = rgb(0, 0, 0);

}  // namespace varleto
