#include "agents/env.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "formats/replay.h"
#include "formats/trace.h"
#include "formats/trace_fields.h"
#include "game/form.h"
#include "game/rounding.h"
#include "session/cli.h"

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

constexpr size_t kEffectCount = std::tuple_size_v<decltype(trace::kEffectFields)>;

// The room kept for a message: a failure without memory still says so.
constexpr size_t kMessageRoom = 256;

// The frame's size when none is asked for.
uint32_t defaultWidth(int kind) {
  return kind == VARLETO_FRAMES_GREY ? VARLETO_GREY_WIDTH : VARLETO_FRAME_WIDTH;
}
uint32_t defaultHeight(int kind) {
  return kind == VARLETO_FRAMES_GREY ? VARLETO_GREY_HEIGHT : VARLETO_FRAME_HEIGHT;
}

// How the source pixels 0 .. from - 1 spread over to output pixels: pixel
// x covers [x * to, (x + 1) * to) in units where output pixel j covers
// [j * from, (j + 1) * from).
template <class Span>
std::vector<Span> spans(uint32_t from, uint32_t to) {
  std::vector<Span> out(from);
  for (uint32_t x = 0; x < from; ++x) {
    const uint64_t begin = uint64_t(x) * to, end = begin + to;
    const uint32_t first = uint32_t(begin / from);
    const uint64_t split = std::min<uint64_t>(end, uint64_t(first + 1) * from);
    out[x] = Span{first, uint32_t(split - begin), uint32_t(end - split)};
  }
  return out;
}

// The byte offsets of red, green and blue in a pixel as this machine
// stores the word.
struct ChannelBytes {
  int red = 0, green = 1, blue = 2;
};
ChannelBytes channelBytes() {
  const Pixel probe = pixelFromRgb(1, 2, 3);
  uint8_t bytes[sizeof probe];
  std::memcpy(bytes, &probe, sizeof probe);
  ChannelBytes c;
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] == 1) c.red = i;
    if (bytes[i] == 2) c.green = i;
    if (bytes[i] == 3) c.blue = i;
  }
  return c;
}

// The larger of two pixels, byte by byte (each channel its maximum).
inline Pixel maxPixel(Pixel a, Pixel b) {
  Pixel out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= std::max(a >> shift & 0xff, b >> shift & 0xff) << shift;
  return out;
}

// Next of the sticky actions' generator (xorshift64*).
inline uint64_t nextRandom(uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return s * 0x2545F4914F6CDD1Dull;
}

}  // namespace

bool mayEndInNextTick(const TForm1& f, bool lives) {
  // Each count goes up by one a tick and ends the stretch at its length.
  return f.modo != kJogo || f.contafimjogo >= kGameOverTicks - 1 ||
         f.contamuitobem >= kPhaseClearedTicks - 1 || (lives && f.contamorte >= kDeathTicks - 1);
}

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

FrameReducer::FrameReducer(int kind, uint32_t width, uint32_t height, bool channelsFirst,
                           bool maxed)
    : kind_(kind),
      width_(width),
      height_(height),
      channels_(kind == VARLETO_FRAMES_RGB ? 3 : 1),
      channelsFirst_(channelsFirst) {
  // The sums only where the frame is not the surface itself or its 4 x 4
  // blocks (an RGB environment holds no 5.8 MB it never uses).
  const bool full = kind == VARLETO_FRAMES_RGB && width == uint32_t(kSurfaceWidth) &&
                    height == uint32_t(kSurfaceHeight);
  const bool blocks = kind == VARLETO_FRAMES_GREY && width == VARLETO_GREY_WIDTH &&
                      height == VARLETO_GREY_HEIGHT && !maxed;
  if (full || blocks) return;
  const std::vector<Span> columns = spans<Span>(kSurfaceWidth, width);
  rows_ = spans<Span>(kSurfaceHeight, height);
  // The source columns of each output column, with their weights.
  tapStart_.assign(width + 1, 0);
  for (uint32_t col = 0; col < width; ++col) {
    tapStart_[col] = uint32_t(taps_.size());
    for (uint32_t x = 0; x < uint32_t(kSurfaceWidth); ++x) {
      const Span& s = columns[x];
      if (s.first == col && s.w0) taps_.push_back(Tap{x, s.w0});
      if (s.first + 1 == col && s.w1) taps_.push_back(Tap{x, s.w1});
    }
  }
  tapStart_[width] = uint32_t(taps_.size());
  line_.resize(size_t(kSurfaceWidth) * channels_);
  // One spare row: a source row's second share may fall past the last.
  rowSums_.resize(size_t(kSurfaceWidth) * channels_ * (height + 1));
  sums_.resize(size_t(width) * height * channels_);
}

void FrameReducer::rgbCopy(const Pixel* px, const Pixel* other, uint8_t* out) const {
  const size_t n = size_t(kSurfaceWidth) * kSurfaceHeight;
  for (size_t i = 0; i < n; ++i) {
    const Pixel p = other ? maxPixel(px[i], other[i]) : px[i];
    if (channelsFirst_) {
      out[i] = redOf(p);
      out[n + i] = greenOf(p);
      out[2 * n + i] = blueOf(p);
    } else {
      out[3 * i] = redOf(p);
      out[3 * i + 1] = greenOf(p);
      out[3 * i + 2] = blueOf(p);
    }
  }
}

void FrameReducer::reduceGreyBlocks(const Pixel* px, uint8_t* out) const {
  // The mean of the 48 channel values of each 4 x 4 block, halves to even.
  // A block's row is 16 bytes of the surface, the fourth byte of each pixel
  // the same in every pixel (its share taken off after).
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
}

namespace {

// The channel values of a row of pixels (the maximum with other's, when
// given), grey (the sum of the three) or red, green, blue one after the
// other.
void lineValues(const Pixel* row, const Pixel* other, int channels, const ChannelBytes& cb,
                uint32_t* out) {
  const int sr = cb.red * 8, sg = cb.green * 8, sb = cb.blue * 8;
  int x = 0;
#if defined(__SSE2__)
  if (channels == 1) {
    const __m128i mask = _mm_set1_epi32(0xff);
    const __m128i r = _mm_cvtsi32_si128(sr), g = _mm_cvtsi32_si128(sg), b = _mm_cvtsi32_si128(sb);
    for (; x + 4 <= kSurfaceWidth; x += 4) {
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      if (other) p = _mm_max_epu8(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + x)));
      const __m128i v = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(_mm_srl_epi32(p, r), mask),
                                                    _mm_and_si128(_mm_srl_epi32(p, g), mask)),
                                      _mm_and_si128(_mm_srl_epi32(p, b), mask));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
    }
  }
#endif
  for (; x < kSurfaceWidth; ++x) {
    const Pixel p = other ? maxPixel(row[x], other[x]) : row[x];
    if (channels == 1) {
      out[x] = (p >> sr & 0xff) + (p >> sg & 0xff) + (p >> sb & 0xff);
    } else {
      out[3 * x] = p >> sr & 0xff;
      out[3 * x + 1] = p >> sg & 0xff;
      out[3 * x + 2] = p >> sb & 0xff;
    }
  }
}

// into[i] += weight * values[i]; values and weight below 2^15, so that each
// product is one instruction's pair of 16-bit halves.
void addScaled(uint32_t* into, const uint32_t* values, uint32_t weight, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i w = _mm_set1_epi32(int(weight));
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
    __m128i* a = reinterpret_cast<__m128i*>(into + i);
    _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_madd_epi16(v, w)));
  }
#endif
  for (; i < n; ++i) into[i] += weight * values[i];
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VARLETO_GREY_AVX2 1
// The grey values of a row (maxed with other's when given) added at once
// into one or two output rows' sums, 8 pixels an instruction: the same
// integers as lineValues and addScaled, for processors with AVX2.
__attribute__((target("avx2"))) void greyRowAvx2(const Pixel* row, const Pixel* other,
                                                 const ChannelBytes& cb, uint32_t* into0,
                                                 uint32_t w0, uint32_t* into1, uint32_t w1) {
  // A pixel's bytes times 1 for its channels and 0 for the fourth, in two
  // pairs of 16 bits (at most 510), then each pair times the row's weight
  // and the two added: the weighted grey value in 32 bits, two instructions.
  alignas(32) uint8_t ones[32] = {};
  for (int i = 0; i < 32; i += 4) ones[i + cb.red] = ones[i + cb.green] = ones[i + cb.blue] = 1;
  const __m256i channels = _mm256_load_si256(reinterpret_cast<const __m256i*>(ones));
  const __m256i m0 = _mm256_set1_epi16(int16_t(w0)), m1 = _mm256_set1_epi16(int16_t(w1));
  for (int x = 0; x < kSurfaceWidth; x += 8) {
    __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    if (other)
      p = _mm256_max_epu8(p, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + x)));
    const __m256i pairs = _mm256_maddubs_epi16(p, channels);
    __m256i* a0 = reinterpret_cast<__m256i*>(into0 + x);
    _mm256_storeu_si256(a0, _mm256_add_epi32(_mm256_loadu_si256(a0), _mm256_madd_epi16(pairs, m0)));
    if (w1) {
      __m256i* a1 = reinterpret_cast<__m256i*>(into1 + x);
      _mm256_storeu_si256(a1,
                          _mm256_add_epi32(_mm256_loadu_si256(a1), _mm256_madd_epi16(pairs, m1)));
    }
  }
}
static_assert(kSurfaceWidth % 8 == 0);

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

void FrameReducer::reduce(const Pixel* px, const Pixel* other, uint8_t* out) {
  if (width_ == uint32_t(kSurfaceWidth) && height_ == uint32_t(kSurfaceHeight) &&
      kind_ == VARLETO_FRAMES_RGB)
    return rgbCopy(px, other, out);
  if (!other && kind_ == VARLETO_FRAMES_GREY && width_ == VARLETO_GREY_WIDTH &&
      height_ == VARLETO_GREY_HEIGHT)
    return reduceGreyBlocks(px, out);
  // Each output value is the sum over the source of value x weight, the
  // weights of a pixel summing to the surface's width times its height:
  // 255 x 3 x 800 x 600 fits in 32 bits. Rows first: each source row adds
  // into the one or two output rows it covers (whole rows at a time), then
  // each output row's columns are gathered.
  const ChannelBytes cb = channelBytes();
  const uint32_t c = channels_, w = width_;
  const size_t line = size_t(kSurfaceWidth) * c;
  std::fill(rowSums_.begin(), rowSums_.end(), 0u);
  for (int y = 0; y < kSurfaceHeight; ++y) {
    const Pixel* row = px + size_t(y) * kSurfaceWidth;
    const Pixel* otherRow = other ? other + size_t(y) * kSurfaceWidth : nullptr;
    const Span& r = rows_[size_t(y)];
    uint32_t* into = rowSums_.data() + size_t(r.first) * line;
#ifdef VARLETO_GREY_AVX2
    if (c == 1 && haveAvx2()) {
      greyRowAvx2(row, otherRow, cb, into, r.w0, into + line, r.w1);
      continue;
    }
#endif
    lineValues(row, otherRow, int(c), cb, line_.data());
    addScaled(into, line_.data(), r.w0, line);
    if (r.w1) addScaled(into + line, line_.data(), r.w1, line);
  }
  // Each output column sums its source columns in a register (adding into
  // memory column by column waits on the store before it).
  // The tables through local pointers: the stores into the sums (32-bit
  // words too) would otherwise make the compiler read them again each time.
  const Tap* taps = taps_.data();
  const uint32_t* tapStart = tapStart_.data();
  for (uint32_t j = 0; j < height_; ++j) {
    const uint32_t* from = rowSums_.data() + size_t(j) * line;
    uint32_t* to = sums_.data() + size_t(j) * w * c;
    for (uint32_t col = 0; col < w; ++col) {
      const Tap* begin = taps + tapStart[col];
      const Tap* end = taps + tapStart[col + 1];
      for (uint32_t k = 0; k < c; ++k) {
        uint32_t sum = 0;
        for (const Tap* t = begin; t != end; ++t) sum += t->weight * from[size_t(t->x) * c + k];
        to[size_t(col) * c + k] = sum;
      }
    }
  }
  // The mean, halves to even: sum / total is exact at the halves.
  const double total = double(kSurfaceWidth) * kSurfaceHeight * (c == 1 ? 3 : 1);
  const size_t plane = size_t(w) * height_;
  for (size_t i = 0; i < plane; ++i) {
    for (uint32_t k = 0; k < c; ++k) {
      const uint8_t v = uint8_t(roundToInt(sums_[i * c + k] / total));
      if (channelsFirst_)
        out[k * plane + i] = v;
      else
        out[i * c + k] = v;
    }
  }
}

std::string Env::checkOptions(const varleto_env_options& o) {
  if (o.frames != VARLETO_FRAMES_NONE && o.frames != VARLETO_FRAMES_RGB &&
      o.frames != VARLETO_FRAMES_GREY)
    return "frames is " + std::to_string(o.frames) + ": give 0 (none), 1 (RGB) or 2 (grey)";
  if (o.frame_skip < 1) return "frame_skip is 0: give 1 or more ticks a step";
  if (o.max_ticks < 1) return "max_ticks is 0: give 1 or more ticks";
  if ((o.frame_width == 0) != (o.frame_height == 0) || o.frame_width > VARLETO_FRAME_WIDTH ||
      o.frame_height > VARLETO_FRAME_HEIGHT)
    return "the frame size is " + std::to_string(o.frame_width) + " x " +
           std::to_string(o.frame_height) +
           ": give a width 1 to 800 and a height 1 to 600, or 0 x 0";
  if (o.frame_stack < 1 || o.frame_stack > 64)
    return "frame_stack is " + std::to_string(o.frame_stack) + ": give 1 to 64 frames";
  if (!(o.repeat_action_probability >= 0 && o.repeat_action_probability <= 1))
    return "repeat_action_probability is " + std::to_string(o.repeat_action_probability) +
           ": give 0 to 1";
  return {};
}

Env::Env(const varleto_env_options& options) : options_(options) {
  message_.reserve(kMessageRoom);
  if (options.trace) tracePath_ = options.trace;
  options_.trace = nullptr;
  sounds_.reserve(TraceFormatter::kMaxSounds);
  if (options_.frames != VARLETO_FRAMES_NONE) {
    if (options_.frame_width == 0) {
      options_.frame_width = defaultWidth(options_.frames);
      options_.frame_height = defaultHeight(options_.frames);
    }
    reducer_ =
        std::make_unique<FrameReducer>(options_.frames, options_.frame_width, options_.frame_height,
                                       options_.channels_first, options_.frame_max);
    if (options_.frame_max)
      before_.assign(size_t(kSurfaceWidth) * kSurfaceHeight, pixelFromRgb(0, 0, 0));
    if (options_.frame_stack > 1 || options_.frame_max)
      stack_.resize(reducer_->bytes() * options_.frame_stack);
  }
}

Env::~Env() {
  run_.reset();
  if (trace_) std::fclose(trace_);
  if (record_) std::fclose(record_);
}

varleto_status Env::fail(varleto_status status, std::string text) {
  message_ = std::move(text);
  return status;
}

varleto_status Env::fail(varleto_status status, const char* text) {
  message_.assign(text);
  return status;
}

varleto_status Env::usable() const {
  if (broken_) return VARLETO_FAILED;
  if (!started()) return VARLETO_NOT_STARTED;
  return VARLETO_OK;
}

varleto_status Env::reset(uint32_t seed, int mode, varleto_step_result* result) {
  if (mode != VARLETO_RESET_PLAY && mode != VARLETO_RESET_TITLE)
    return fail(VARLETO_BAD_ARGUMENT, "reset mode " + std::to_string(mode) +
                                          ": give 0 (start playing) or 1 (stay on the title)");
  // Every file the new run needs is there before the old run is touched: a
  // reset that fails leaves the environment refusing every call but reset,
  // never running on with a file half replaced.
  if (!tracePath_.empty()) {
    // Each run's trace from its first tick, as --trace writes it.
    std::FILE* next = std::fopen(tracePath_.c_str(), "w");
    if (!next) {
      broken_ = run_ != nullptr;
      return fail(VARLETO_IO, "cannot write the trace " + tracePath_ + ": " + std::strerror(errno) +
                                  "; give a writable file and reset again");
    }
    if (trace_) std::fclose(trace_);
    trace_ = next;
  }
  if (!record_) record_ = std::tmpfile();
  if (!record_ || std::fflush(record_) != 0 || ftruncate(fileno(record_), 0) != 0) {
    broken_ = run_ != nullptr;
    const int err = errno;
    return fail(VARLETO_IO, std::string("cannot make the file that keeps the replay: ") +
                                std::strerror(err) +
                                (err == EMFILE || err == ENFILE
                                     ? "; each environment keeps one open: raise the limit of "
                                       "open files (ulimit -n) or make fewer"
                                     : "; free space in the temporary folder"));
  }
  std::rewind(record_);
  if (!run_) run_ = std::make_unique<Run>(devices_, sharedCatalogue());
  RunSetup setup;
  setup.seed = seed;
  setup.source = InputSource::kDevices;
  setup.trace = trace_;
  setup.traceName = tracePath_;
  setup.record = record_;
  setup.recordName = "the environment's replay";
  setup.shown = options_.frames != VARLETO_FRAMES_NONE;
  run_->begin(setup);
  broken_ = false;
  seed_ = seed;
  mode_ = mode;
  over_ = false;
  terminated_ = false;
  steps_ = 0;
  sounds_.clear();
  devices_.clearRead();
  message_.clear();
  sticky_ = (uint64_t(seed) << 1 | 1) * 0x9E3779B97F4A7C15ull;
  lastPlayed_ = 0;
  beforeTick_ = UINT64_MAX;
  reducedTick_ = UINT64_MAX;
  livesBefore_ = run_->form().vidas;
  if (mode == VARLETO_RESET_PLAY) {
    uint8_t start = InputStates::kButton1;
    if (options_.fourteen_lives)
      start |= InputStates::kButton2 | InputStates::kButton3 | InputStates::kButton4;
    devices_.hold(InputStates{start});
    if (!tickOnce(false, nullptr)) return VARLETO_IO;
    livesBefore_ = run_->form().vidas;
  }
  if (trace_) std::fflush(trace_);
  keepFrame(true);
  if (result) {
    describe(result);
    result->reward = 0;
  }
  return VARLETO_OK;
}

uint8_t Env::playedAction(uint8_t action) {
  // With the probability asked, the game is given the states of the tick
  // before instead (the generator drawn from at every tick, so that the
  // draws do not depend on the actions).
  const double p = options_.repeat_action_probability;
  if (p > 0) {
    const double u = double(nextRandom(sticky_) >> 11) * 0x1p-53;
    if (u < p) action = lastPlayed_;
  }
  lastPlayed_ = action;
  return action;
}

// One tick with the states held; false when the run failed (its message kept).
bool Env::tickOnce(bool lastOfStep, varleto_step_result* result) {
  const TForm1& form = run_->form();
  const uint32_t before = form.pontos;
  // The maximum of a step's frame is taken with the surface of the tick
  // before its last: kept aside as it is, the last drawing over the other
  // pixels.
  if (lastOfStep && !before_.empty()) {
    run_->swapPixels(before_);
    beforeTick_ = run_->tick();
  }
  devices_.clearRead();
  if (!run_->step()) {
    over_ = true;
    fail(VARLETO_IO, run_->message().empty() ? "the run ended" : run_->message());
    return false;
  }
  for (uint8_t w : run_->sounds())
    if (sounds_.size() < sounds_.capacity()) sounds_.push_back(w);
  const FinishedGame* finished = run_->finished();
  // The tick that clears the score on the way to the title gains nothing.
  if (result && !finished && form.pontos > before) result->reward += form.pontos - before;
  if (mode_ == VARLETO_RESET_PLAY) {
    const bool lifeLost = options_.end_on_life_lost && form.vidas < livesBefore_;
    if (finished || lifeLost) {
      terminated_ = true;
      over_ = true;
      endScore_ = finished ? finished->pontos : form.pontos;
      endPhase_ = finished ? finished->fase : form.fase;
    }
    livesBefore_ = form.vidas;
  }
  if (run_->tick() >= options_.max_ticks) over_ = true;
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
  if (broken_) return fail(VARLETO_FAILED, "the last reset failed: " + message_ + "; reset again");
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
  const uint32_t skip = options_.frame_skip;
  for (uint32_t k = 0; k < skip && !over_; ++k) {
    devices_.hold(InputStates{playedAction(action)});
    // Only the ticks whose frames are handed out draw: the step's last, the
    // one before with the maximum, and any that may end the episode early.
    // Every tick covers the whole surface, so a frame drawn after undrawn
    // ticks is the one a run drawing every tick has.
    if (reducer_) {
      const bool observed = k + 1 == skip || (options_.frame_max && k + 2 == skip) ||
                            run_->tick() + 1 >= options_.max_ticks ||
                            (mode_ == VARLETO_RESET_PLAY &&
                             mayEndInNextTick(run_->form(), options_.end_on_life_lost));
      run_->setShown(observed);
    }
    if (!tickOnce(k + 1 == options_.frame_skip, r)) return VARLETO_IO;
  }
  ++steps_;
  if (options_.max_episode_steps && steps_ >= options_.max_episode_steps) over_ = true;
  if (trace_) std::fflush(trace_);
  keepFrame(false);
  describe(r);
  return VARLETO_OK;
}

void Env::keepFrame(bool first) {
  if (stack_.empty()) return;
  const size_t bytes = reducer_->bytes();
  const uint32_t k = options_.frame_stack;
  stackNewest_ = first ? 0 : (stackNewest_ + 1) % k;
  const bool maxed = !before_.empty() && beforeTick_ + 1 == run_->tick();
  uint8_t* slot = stack_.data() + size_t(stackNewest_) * bytes;
  reducer_->reduce(run_->frame().pixels(), maxed ? before_.data() : nullptr, slot);
  if (first)
    for (uint32_t i = 1; i < k; ++i) std::copy_n(slot, bytes, stack_.data() + size_t(i) * bytes);
}

size_t Env::sounds(uint8_t* out, size_t capacity) const {
  std::copy_n(sounds_.begin(), std::min(capacity, sounds_.size()), out);
  return sounds_.size();
}

varleto_status Env::observe(double* form, double* effects, uint8_t* in_use) const {
  if (const varleto_status s = usable(); s != VARLETO_OK) return s;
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
  return reducer_ ? reducer_->bytes() * options_.frame_stack : 0;
}

namespace {
const char* const kNoFrames =
    "no frame: the environment was made without frames; make it with frames \"rgb\" or \"grey\"";
}

varleto_status Env::frame(uint8_t* out, size_t size) {
  if (!reducer_) return fail(VARLETO_NO_FRAMES, kNoFrames);
  if (const varleto_status s = usable(); s != VARLETO_OK)
    return fail(s, s == VARLETO_FAILED ? "the last reset failed; reset again"
                                       : "no frame before reset: reset first");
  if (size != frameSize())
    return fail(VARLETO_BAD_ARGUMENT, "the frame needs " + std::to_string(frameSize()) +
                                          " bytes, the buffer has " + std::to_string(size));
  if (stack_.empty()) {
    reducer_->reduce(run_->frame().pixels(), nullptr, out);
    return VARLETO_OK;
  }
  // The stack, oldest first.
  const size_t bytes = reducer_->bytes();
  const uint32_t k = options_.frame_stack;
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t slot = (stackNewest_ + 1 + i) % k;
    std::copy_n(stack_.data() + size_t(slot) * bytes, bytes, out + size_t(i) * bytes);
  }
  return VARLETO_OK;
}

varleto_status Env::renderRgb(uint8_t* out, size_t size) {
  if (const varleto_status s = usable(); s != VARLETO_OK)
    return fail(s, s == VARLETO_FAILED ? "the last reset failed; reset again"
                                       : "no frame before reset: reset first");
  const size_t need = size_t(kSurfaceWidth) * kSurfaceHeight * 3;
  if (size != need)
    return fail(VARLETO_BAD_ARGUMENT, "the frame needs " + std::to_string(need) +
                                          " bytes, the buffer has " + std::to_string(size));
  FrameReducer rgb(VARLETO_FRAMES_RGB, kSurfaceWidth, kSurfaceHeight, false, false);
  rgb.reduce(run_->frame().pixels(), nullptr, out);
  return VARLETO_OK;
}

varleto_status Env::pixels(const uint8_t** out, size_t* rowBytes, int* red, int* green, int* blue) {
  if (!reducer_) return fail(VARLETO_NO_FRAMES, kNoFrames);
  if (const varleto_status s = usable(); s != VARLETO_OK)
    return fail(s, "no frame before reset: reset first");
  if (!out) return fail(VARLETO_BAD_ARGUMENT, "no place for the frame's address");
  *out = reinterpret_cast<const uint8_t*>(run_->frame().pixels());
  const ChannelBytes c = channelBytes();
  if (red) *red = c.red;
  if (green) *green = c.green;
  if (blue) *blue = c.blue;
  if (rowBytes) *rowBytes = size_t(kSurfaceWidth) * sizeof(Pixel);
  return VARLETO_OK;
}

varleto_status Env::saveReplay(const char* path) {
  if (const varleto_status s = usable(); s != VARLETO_OK)
    return fail(s, s == VARLETO_FAILED ? "the last reset failed; reset again"
                                       : "no replay before reset: reset first");
  if (!path || !*path) return fail(VARLETO_BAD_ARGUMENT, "no file name for the replay");
  if (std::fflush(record_) != 0 || std::ferror(record_))
    return fail(VARLETO_IO, std::string("cannot keep the replay in the temporary folder: ") +
                                std::strerror(errno) + "; free space there");
  std::FILE* f = std::fopen(path, "w");
  if (!f)
    return fail(VARLETO_IO, std::string("cannot write the replay ") + path + ": " +
                                std::strerror(errno) + "; give a writable file");
  // The run's own record so far, then the lines its end would write.
  std::vector<char> buffer(1 << 16);
  int err = 0;
  for (off_t at = 0;;) {
    const ssize_t n = pread(fileno(record_), buffer.data(), buffer.size(), at);
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (std::fwrite(buffer.data(), 1, size_t(n), f) != size_t(n)) {
      err = errno;
      break;
    }
    at += n;
  }
  ReplayWriter w(f);
  run_->finishRecord(w);
  const bool ok = w.ok() && err == 0;
  if (ok) err = errno;
  if (std::fclose(f) != 0 || !ok)
    return fail(VARLETO_IO, std::string("cannot write the replay ") + path + ": " +
                                std::strerror(ok ? errno : err) + "; the file is incomplete");
  return VARLETO_OK;
}

}  // namespace varleto::agents
