#include "agents/env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "game/form.h"
#include "game/rounding.h"
#include "session/cli.h"
#include "formats/replay.h"
#include "formats/trace.h"
#include "formats/trace_fields.h"

namespace varleto::agents {
namespace {

// A field of the state as a number: flags 0 or 1, kinds and modes by their
// value; a message (the points a pop-up shows) by the number it spells, 0
// when it spells none.
template <class T>
double number(const T& v) {
  if constexpr (std::is_same_v<T, Mensagem>) {
    double n = 0;
    for (char c : v.view()) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    return n;
  } else if constexpr (std::is_enum_v<T>) {
    return double(std::underlying_type_t<T>(v));
  } else {
    return double(v);
  }
}

// The sum of 16 bytes: one instruction's work where the machine has it (a
// grey frame sums the whole surface, 1.9 MB, a byte at a time otherwise).
uint32_t sum16(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i s =
      _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  return uint32_t(_mm_cvtsi128_si32(s)) + uint32_t(_mm_extract_epi16(s, 4));
#else
  uint32_t s = 0;
  for (int k = 0; k < 16; ++k) s += p[k];
  return s;
#endif
}

constexpr size_t kFormCount = std::tuple_size_v<decltype(trace::kFormFields)>;
constexpr size_t kEffectCount = std::tuple_size_v<decltype(trace::kEffectFields)>;

}  // namespace

const Catalogue& sharedCatalogue() {
  // Decoded on first use; the game only reads it, from any thread.
  static const Catalogue catalogue = [] {
    std::string warning;
    return loadCatalogue(&warning);
  }();
  return catalogue;
}

AtlasText& sharedText() {
  static AtlasText text;
  return text;
}

std::string Env::checkOptions(const varleto_env_options& o) {
  if (o.frames != VARLETO_FRAMES_NONE && o.frames != VARLETO_FRAMES_RGB &&
      o.frames != VARLETO_FRAMES_GREY)
    return "frames is " + std::to_string(o.frames) + ": give 0 (none), 1 (RGB) or 2 (grey)";
  if (o.frame_skip < 1) return "frame_skip is 0: give 1 or more ticks a step";
  if (o.max_ticks < 1) return "max_ticks is 0: give 1 or more ticks";
  return {};
}

Env::Env(const varleto_env_options& options) : options_(options) {
  if (options.trace) tracePath_ = options.trace;
  options_.trace = nullptr;
  sounds_.reserve(TraceFormatter::kMaxSounds);
  entries_.reserve(4096);
  checks_.reserve(512);
}

Env::~Env() {
  run_.reset();
  if (trace_) std::fclose(trace_);
}

varleto_status Env::fail(varleto_status status, std::string text) {
  message_ = std::move(text);
  return status;
}

uint64_t Env::hashNow() const {
  const TForm1& form = run_->form();
  const InputStates input = devices_.read() ? InputStates{entries_.back().bits} : form.estados;
  return stateHash(form, run_->tick(), input, run_->sounds());
}

varleto_status Env::reset(uint32_t seed, int mode, varleto_step_result* result) {
  if (mode != VARLETO_RESET_PLAY && mode != VARLETO_RESET_TITLE)
    return fail(VARLETO_BAD_ARGUMENT, "reset mode " + std::to_string(mode) +
                                          ": give 0 (start playing) or 1 (stay on the title)");
  if (!tracePath_.empty()) {
    if (trace_) std::fclose(trace_);
    // Each run's trace from its first tick, as --trace writes it.
    trace_ = std::fopen(tracePath_.c_str(), "w");
    if (!trace_)
      return fail(VARLETO_IO, "cannot write the trace " + tracePath_ + ": " + std::strerror(errno) +
                                  "; give a writable file");
  }
  if (!run_) run_ = std::make_unique<Run>(devices_, sharedCatalogue());
  RunSetup setup;
  setup.seed = seed;
  setup.source = InputSource::kDevices;
  setup.trace = trace_;
  setup.traceName = tracePath_;
  setup.shown = options_.frames != VARLETO_FRAMES_NONE;
  run_->begin(setup);
  seed_ = seed;
  mode_ = mode;
  over_ = false;
  terminated_ = false;
  entries_.clear();
  checks_.clear();
  sounds_.clear();
  devices_.clearRead();
  message_.clear();
  if (mode == VARLETO_RESET_PLAY) {
    uint8_t start = InputStates::kButton1;
    if (options_.fourteen_lives)
      start |= InputStates::kButton2 | InputStates::kButton3 | InputStates::kButton4;
    if (!tickOnce(start, nullptr)) return VARLETO_IO;
  }
  if (trace_) std::fflush(trace_);
  if (result) {
    describe(result);
    result->reward = 0;
  }
  return VARLETO_OK;
}

// One tick holding action; false when the run failed (its message kept).
bool Env::tickOnce(uint8_t action, varleto_step_result* result) {
  const TForm1& form = run_->form();
  const uint32_t before = form.pontos;
  devices_.hold(InputStates{action});
  devices_.clearRead();
  if (!run_->step()) {
    over_ = true;
    fail(VARLETO_IO, run_->message().empty() ? "the run ended" : run_->message());
    return false;
  }
  const uint64_t tick = run_->tick();
  if (devices_.read() && (entries_.empty() || entries_.back().bits != action))
    entries_.push_back(ReplayEntry{tick, action});
  if (tick % kCheckEvery == 0) checks_.push_back(ReplayCheck{tick + 1, hashNow(), 0});
  for (uint8_t w : run_->sounds())
    if (sounds_.size() < sounds_.capacity()) sounds_.push_back(w);
  const FinishedGame* finished = run_->finished();
  // The tick that clears the score on the way to the title gains nothing.
  if (result && !finished && form.pontos > before) result->reward += form.pontos - before;
  if (finished && mode_ == VARLETO_RESET_PLAY) {
    terminated_ = true;
    over_ = true;
    endScore_ = finished->pontos;
    endPhase_ = finished->fase;
  }
  if (tick >= options_.max_ticks) over_ = true;
  return true;
}

void Env::describe(varleto_step_result* r) const {
  const TForm1& form = run_->form();
  r->tick = run_->tick();
  r->score = terminated_ ? endScore_ : form.pontos;
  r->phase = terminated_ ? endPhase_ : form.fase;
  r->lives = form.vidas;
  r->terminated = terminated_;
  r->truncated = over_ && !terminated_;
  r->ending = run_->endingReached();
  r->reset = 0;
  r->sound_count = uint32_t(sounds_.size());
  std::fill(std::begin(r->sounds), std::end(r->sounds), 0);
  std::copy_n(sounds_.begin(), std::min<size_t>(sounds_.size(), VARLETO_RESULT_SOUNDS), r->sounds);
}

varleto_status Env::step(uint8_t action, varleto_step_result* result) {
  if (!started())
    return fail(VARLETO_NOT_STARTED, "step before reset: reset the environment first");
  if (over_) {
    return fail(VARLETO_EPISODE_OVER, std::string("step after the episode ended (") +
                                          (terminated_ ? "terminated" : "truncated") + " at tick " +
                                          std::to_string(run_->tick()) +
                                          "): reset the environment first");
  }
  varleto_step_result local{};
  varleto_step_result* r = result ? result : &local;
  r->reward = 0;
  sounds_.clear();
  for (uint32_t k = 0; k < options_.frame_skip && !over_; ++k) {
    if (!tickOnce(action, r)) return VARLETO_IO;
  }
  if (trace_) std::fflush(trace_);
  describe(r);
  return VARLETO_OK;
}

size_t Env::sounds(uint8_t* out, size_t capacity) const {
  std::copy_n(sounds_.begin(), std::min(capacity, sounds_.size()), out);
  return sounds_.size();
}

varleto_status Env::observe(double* form, double* effects, uint8_t* in_use) const {
  if (!started()) return VARLETO_NOT_STARTED;
  const TForm1& f = run_->form();
  if (form) {
    size_t i = 0;
    std::apply([&](const auto&... field) { ((form[i++] = number(f.*field.member)), ...); },
               trace::kFormFields);
  }
  // The free slots' rows are zeros: the whole block cleared in one go, then
  // the slots in use written over it (most of the pool is free).
  if (effects) std::fill(effects, effects + size_t(kMaxEfeitos) * kEffectCount, 0.0);
  for (int slot = 1; slot <= kMaxEfeitos; ++slot) {
    const TEfeito& e = f.efeitos[slot];
    const bool used = e.tipo != kLivre;
    if (in_use) in_use[slot - 1] = used;
    if (!effects || !used) continue;
    double* row = effects + size_t(slot - 1) * kEffectCount;
    size_t i = 0;
    std::apply([&](const auto&... field) { ((row[i++] = number(e.*field.member)), ...); },
               trace::kEffectFields);
  }
  return VARLETO_OK;
}

size_t Env::frameSize() const {
  switch (options_.frames) {
    case VARLETO_FRAMES_RGB:
      return size_t(kSurfaceWidth) * kSurfaceHeight * 3;
    case VARLETO_FRAMES_GREY:
      return size_t(VARLETO_GREY_WIDTH) * VARLETO_GREY_HEIGHT;
    default:
      return 0;
  }
}

varleto_status Env::frame(uint8_t* out, size_t size, int kind) {
  if (options_.frames == VARLETO_FRAMES_NONE)
    return fail(VARLETO_NO_FRAMES,
                "no frame: the environment was made without frames; make it with frames "
                "\"rgb\" or \"grey\"");
  if (!started()) return fail(VARLETO_NOT_STARTED, "no frame before reset: reset first");
  if (kind == 0) kind = options_.frames;
  const size_t need = kind == VARLETO_FRAMES_RGB ? size_t(kSurfaceWidth) * kSurfaceHeight * 3
                                                 : size_t(VARLETO_GREY_WIDTH) * VARLETO_GREY_HEIGHT;
  if (size != need)
    return fail(VARLETO_BAD_ARGUMENT, "the frame needs " + std::to_string(need) +
                                          " bytes, the buffer has " + std::to_string(size));
  const Pixel* px = run_->frame().pixels();
  if (kind == VARLETO_FRAMES_RGB) {
    for (size_t i = 0, n = size_t(kSurfaceWidth) * kSurfaceHeight; i < n; ++i) {
      out[3 * i] = redOf(px[i]);
      out[3 * i + 1] = greenOf(px[i]);
      out[3 * i + 2] = blueOf(px[i]);
    }
    return VARLETO_OK;
  }
  // Grey: the mean of the 48 channel values of each 4 x 4 block, halves to
  // even. A block's row is 16 bytes of the surface, the fourth byte of each
  // pixel the same in every pixel (its share taken off after).
  const Pixel black = pixelFromRgb(0, 0, 0);
  const uint32_t fourth =
      (black & 0xff) + (black >> 8 & 0xff) + (black >> 16 & 0xff) + (black >> 24 & 0xff);
  uint32_t sums[VARLETO_GREY_WIDTH];
  for (int by = 0; by < VARLETO_GREY_HEIGHT; ++by) {
    std::fill(std::begin(sums), std::end(sums), 0u);
    for (int y = by * 4; y < by * 4 + 4; ++y) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(px + size_t(y) * kSurfaceWidth);
      for (int bx = 0; bx < VARLETO_GREY_WIDTH; ++bx) sums[bx] += sum16(row + bx * 16);
    }
    for (int bx = 0; bx < VARLETO_GREY_WIDTH; ++bx) {
      const uint32_t sum = sums[bx] - 16 * fourth;
      // sum / 48 is exact at the halves, which the game's rounding takes to even.
      out[size_t(by) * VARLETO_GREY_WIDTH + bx] = uint8_t(roundToInt(sum / 48.0));
    }
  }
  return VARLETO_OK;
}

varleto_status Env::pixels(const uint8_t** out, size_t* rowBytes, int* red, int* green, int* blue) {
  if (options_.frames == VARLETO_FRAMES_NONE)
    return fail(VARLETO_NO_FRAMES,
                "no frame: the environment was made without frames; make it with frames "
                "\"rgb\" or \"grey\"");
  if (!started()) return fail(VARLETO_NOT_STARTED, "no frame before reset: reset first");
  if (!out) return fail(VARLETO_BAD_ARGUMENT, "no place for the frame's address");
  *out = reinterpret_cast<const uint8_t*>(run_->frame().pixels());
  // The byte of each channel in a pixel, as this machine stores the word.
  const Pixel probe = pixelFromRgb(1, 2, 3);
  uint8_t bytes[sizeof probe];
  std::memcpy(bytes, &probe, sizeof probe);
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] == 1 && red) *red = i;
    if (bytes[i] == 2 && green) *green = i;
    if (bytes[i] == 3 && blue) *blue = i;
  }
  if (rowBytes) *rowBytes = size_t(kSurfaceWidth) * sizeof(Pixel);
  return VARLETO_OK;
}

varleto_status Env::saveReplay(const char* path) {
  if (!started()) return fail(VARLETO_NOT_STARTED, "no replay before reset: reset first");
  if (!path || !*path) return fail(VARLETO_BAD_ARGUMENT, "no file name for the replay");
  std::FILE* f = std::fopen(path, "w");
  if (!f)
    return fail(VARLETO_IO, std::string("cannot write the replay ") + path + ": " +
                                std::strerror(errno) + "; give a writable file");
  // The same lines, in the same order, as the run's own record would have:
  // a tick's states, then the check after it.
  ReplayWriter w(f);
  w.start(seed_, programName(), kStartRecord);
  size_t c = 0;
  for (const ReplayEntry& e : entries_) {
    for (; c < checks_.size() && checks_[c].tick <= e.tick; ++c)
      w.check(checks_[c].tick, checks_[c].hash);
    w.states(e.tick, InputStates{e.bits});
  }
  for (; c < checks_.size(); ++c) w.check(checks_[c].tick, checks_[c].hash);
  const uint64_t tick = run_->tick();
  if (tick % kCheckEvery != 0 || tick == 0) w.check(tick + 1, hashNow());
  w.quit(tick + 1);
  const bool ok = w.ok();
  const int err = errno;
  if (std::fclose(f) != 0 || !ok)
    return fail(VARLETO_IO, std::string("cannot write the replay ") + path + ": " +
                                std::strerror(ok ? errno : err) + "; the file is incomplete");
  return VARLETO_OK;
}

}  // namespace varleto::agents
