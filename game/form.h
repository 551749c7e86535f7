// The game window's unit: TForm1 owns the whole game state, the star field,
// the effect pool, and the frame tick that runs the title, play and ending.
// It is plain C++: it draws only into the frame surface, reads only the input
// states and asks only to play a wave, so a run is a deterministic function
// of the seed and the input states of each tick. The names are the game's
// own Portuguese words: game/README.md says what each one means.
// Positions are in pixels of the 800 x 600 frame (y grows downwards), times
// in ticks of the 60 Hz frame clock, angles of motion in radians (0 right,
// counter-clockwise).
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
  int16_t x = 0;           // place, pixels, 0 to 799 (the pass frees a star on or past an edge)
  int16_t y = 0;           // place, pixels, 0 to 599
  double direcao = 0;      // warp stars' direction, radians, 0 to 6.25
  uint8_t velocidade = 0;  // pixels per tick: 10 to 14 for warp stars, 0 for fixed ones
  Color cor;               // any colour, each channel 0 to 254
  uint8_t ativa = 0;       // 1 while the slot holds a star, 0 when it is free
  uint8_t cintila = 0;     // 1: twinkles (not drawn in one tick of five, at random)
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
  int16_t esquerda = 0;  // left edge, pixels
  int16_t direita = 0;   // right edge
  int16_t topo = 0;      // top edge
  int16_t baixo = 0;     // bottom edge
};

// Effect kinds (the tipo of a slot; kLivre: the slot is free).
enum Tipo : uint8_t {
  kLivre = 0,           // free
  kTiroEfeito = 1,      // a shot
  kMeteoroGrande = 2,   // large meteor: breaks into three medium ones
  kMeteoroMedio = 3,    // medium meteor: breaks into two small ones
  kMeteoroPequeno = 4,  // small meteor: may leave a bonus object
  kExplosao = 5,        // explosion
  kObjeto = 6,          // bonus object, collected by flying into it
  kPontuacao = 7,       // score pop-up: the collected object's points
  kCabeca = 8,          // the hero's head, flying off a destroyed ship
  kBraco = 9,           // an arm
  kPerna = 10,          // a leg
};

// One effect: a shot, a meteor, an explosion, a bonus object, a score pop-up
// or a flying piece of the hero.
struct TEfeito {
  Tipo tipo = kLivre;      // its kind; kLivre: the slot is free
  uint8_t imagem = 0;      // sprite in catalogue.efeitos, 0 to 17
  double x = 0;            // centre, pixels; wraps 30 pixels beyond the left and right edges
  double y = 0;            // centre, pixels; wraps 30 pixels beyond the top and bottom
  Mensagem mensagem;       // text drawn on it in red (a pop-up's points), often empty
  TArea area;              // hit box, set by each pass from the sprite, kept by boxless ones
  double direcao = 0;      // direction of motion, radians, 0 to 6.25 (a shot: the heading)
  uint8_t velocidade = 0;  // pixels per tick, 0 to 20
  uint8_t angulo = 0;      // drawn rotation, 256ths of a turn, clockwise on screen
  int8_t giro = 0;         // spin: angulo's change per tick, -5 to 5
  uint8_t idade = 0;       // ticks since it was made, counted only when it has a duracao
  uint8_t duracao = 0;     // lifetime in ticks; 0: lives until broken or collected (meteors)
  uint8_t visivel = 0;     // 1: its sprite is drawn (0 for a score pop-up: text only)
};

// What the frame tick runs: the title, the play or the ending.
enum Modo : uint8_t {
  kSemModo = 0,  // before FormCreate
  kTitulo = 1,
  kJogo = 2,
  kFim = 3,
};

// How an effect that flies sets off (efeitos.cpp).
struct Partida;

// Slots of the effect pool and of the sky.
constexpr int kMaxEfeitos = 300;
constexpr int kMaxEstrelas = 200;

// How long the game's counted stretches last, in ticks: the death (the
// respawn or the start of the game over at its end), "FIM DO JOGO" (then
// the title), and a phase without meteors (then the next phase).
constexpr uint8_t kDeathTicks = 60;
constexpr uint8_t kGameOverTicks = 150;
constexpr uint8_t kPhaseClearedTicks = 50;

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
  // The run of a game: mode, phase, counters.
  Modo modo = kSemModo;       // title, play or ending; the ending is never left
  uint8_t pisca = 0;          // blink counter, ticks: 0-19 title, 0-20 play, 0-40 ending's hero
  uint8_t fase = 0;           // phase, 1 to 10 in play; 11 once the tenth is cleared
  uint8_t contafase = 0;      // phase banner countdown, ticks, 80 down to 0 ("FASE n" below 70)
  uint8_t contamuitobem = 0;  // play ticks without a meteor: bonus at 20, next phase at 50
  uint8_t meteoros = 0;       // meteors met by this tick's effect pass (a byte: wraps past 255)
  uint16_t bonus = 0;         // points still to win by clearing the phase, a multiple of 10
  uint8_t contafimjogo = 0;   // game over: 0 in play, 1 to 150 while "FIM DO JOGO" shows

  // The ship (and in the ending the ship that flies to the planet).
  double navex = 0, navey = 0;    // centre, pixels, -30 to 830 and -30 to 630 in play
  double navevx = 0, navevy = 0;  // velocity, pixels per tick, -15 to 15 each in play
  double naveangulo = 0;          // heading, radians, 0 right, counter-clockwise, 0 to 6.28
  uint8_t quadro = 0;             // picture: play, the ship's icon (1, 2 thrust); ending, pose 0-8
  uint8_t invulneravel = 0;       // invulnerability left, ticks, 50 down to 0 (the ship blinks)
  uint8_t contamorte = 0;         // death: 0 alive, 1 on a hit, then up to 60 (respawn, game over)
  bool tiroanterior = false;      // button 1 held at the end of the last tick (fire needs a press)

  // Score and lives.
  uint32_t pontos = 0;       // score of the current or last game, points
  uint32_t recorde = 0;      // the best score of this program's run, points, 5000 at start
  uint8_t vidas = 0;         // lives in reserve, not counting the ship in play
  uint32_t proximavida = 0;  // score that gives the next extra life, 10000 and up by 10000

  // The ending.
  uint8_t etapafinal = 0;   // stage: 1 the flight to the planet, 2 on the ground
  uint16_t contafinal = 0;  // ticks into the stage: stage 1 0-500, stage 2 0-699 (680-699 repeat)
  double escala = 0;        // size of the flying ship, 1.0 shrinking by 0.002 a tick
  int16_t heroix = 0;       // the hero's x on the ground, pixels, 60 then walking right
  int16_t heroidesloc = 0;  // how far left of heroix the hero's pose is drawn, pixels, 0 to 30

  Slots<TEstrela, kMaxEstrelas> estrelas;  // the sky; slot 1 to 200 (ativa 0: free)
  Slots<TEfeito, kMaxEfeitos> efeitos;     // the effect pool; slot 1 to 300 (tipo kLivre: free)

  InputStates estados;  // the eight input states as the last input read found them
  Rng rng;              // the game's one random generator, seeded by FormCreate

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

  // Parts of the play handler, in the order the tick runs them (its steps 1
  // and 2 are desenhaestrela and desenhaefeitos).
  // 3. The ship, where the last tick left it.
  void desenhanave();
  // 4 to 16. The course of the game: the death and game-over counters, the
  // invulnerability, score, record and extra lives, the lives icons, the
  // bonus, the phase banner, clearing a phase (the next one or the ending),
  // the blink counter.
  void andamento();
  // 17 to 25. The input read, then the ship steered, thrust, braked, moved,
  // fired and wrapped around.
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
  // A new effect's start by its kind: lifetime, motion, picture, points.
  void iniciaefeito(TEfeito& e);
  // One of the five bonus objects' sprites, 9 to 13, in 6, 9, 11, 9 and 15
  // of 50 draws.
  uint8_t objetoaleatorio();
  // Sets a new effect flying: its lifetime, direction, speed and spin.
  void lanca(TEfeito& e, const Partida& partida);

  // The steps of the effect pass (desenhaefeitos) that need the game's state.
  // 2. The hit box of the slot's sprite, if it has one.
  void areadoefeito(int slot);
  // 3, 4. The sprite, unless hidden, and the text.
  void mostraefeito(const TEfeito& e);
  // 8. Whether the box overlaps the ship's, strictly.
  bool tocaanave(const TArea& area) const;
  // 8. What touching the ship does: a meteor destroys it, an object is
  // collected.
  void colidecomanave(TEfeito& e);
  // The ship hit: the death counter starts, 30 explosions and the hero's
  // five pieces fly out.
  void destroinave();
  // An effect of kind tipo somewhere within raio pixels of the ship's centre.
  void criaemvoltadanave(Tipo tipo, int raio);
  // 9. A shot breaks every meteor its box overlaps.
  void quebrameteoros(TEfeito& tiro);
  // A meteor broken: into smaller ones, or the smallest, now and then, into
  // a bonus object.
  void quebrameteoro(TEfeito& meteoro);
  // Whether every slot above this one is free (checked after each pass).
  bool livresacima(int slot) const;

  // The stages of the ending (fim), in the order they run.
  // The first tick of each: a new sky, and the ship at (x, y) moving down 5
  // pixels a tick.
  void iniciaetapa(double x, double y);
  // Stage 1: the small ship flies in from the left, shrinking, and circles
  // in on the planet for 501 ticks.
  void viagemaoplaneta();
  // Its steering: towards a point above the planet's middle, at most 3
  // pixels a tick each way.
  void rumoaoplaneta();
  // Stage 2: the large ship on the red ground; from tick 180 the hero, drawn
  // before the ship; ticks 680 to 699 repeat for ever.
  void nosolo();
  // The hero out of the ship: his walk (to tick 305), the flag planted
  // (325), his poses, the dance (from 560) and "FIM" with the score (650).
  void heroinosolo();
  // The large ship: it lands (to tick 150), waits, lifts off empty (401 to
  // 599) and stops out of sight.
  void navedopouso();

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
