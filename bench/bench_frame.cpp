// The worst frame of play, drawn on our frame surface and, for comparison,
// through SDL2's own software renderer: 192 background tiles, 300 turned
// 63 x 43 meteors, 200 star pixels and 8 blocks of text-sized glyph blending.
// At the end one line gives the median time per frame of each and the ratio.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/surface.h"

namespace {

using varleto::Picture;
using varleto::Surface;

// A small deterministic generator for the test scene (not the game's).
struct SceneRandom {
  uint32_t state;
  uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
    // platform. The low 8 bits are dropped because the low bits of such a generator repeat after
    // short periods.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // Gives 0 to n - 1; n must be positive, since 0 would divide by zero.
  int below(int n) { return int(next() % uint32_t(n)); }
};

// x and y are the centre of the meteor, and angle counts 256ths of a turn.
struct Sprite {
  int x, y, angle;
};
struct Star {
  int x, y;
  uint32_t pixel;
};

struct Scene {
  Picture tile, meteor;
  std::vector<uint8_t> glyphs;  // 200 x 30 coverage
  std::vector<Sprite> sprites;
  std::vector<Star> stars;
  double opaqueShare = 0;

  // Everything comes from one generator in a fixed order, so adding or moving a draw changes all
  // that follows it.
  Scene() {
    SceneRandom rnd{12345};
    tile.w = tile.h = 50;
    tile.transparent = false;
    for (int i = 0; i < 50 * 50; ++i) {
      const uint32_t n = uint32_t(rnd.below(24));
      // n is 0 to 23, so red stays within 10 to 33, green within 18 to 41 and blue within 26 to
      // 37, and no channel spills into its neighbour.
      tile.px.push_back((10 + n) << 16 | (18 + n) << 8 | (26 + n / 2));
    }
    // An irregular rock filling about 60% of its rectangle, white around it.
    meteor.w = 63;
    meteor.h = 43;
    int opaque = 0;
    for (int r = 0; r < 43; ++r)
      for (int c = 0; c < 63; ++c) {
        // Pixel centres mapped to -1..1 on both axes: column 0 gives -31 / 31.5, column 31 gives
        // 0.
        const double dx = (c + 0.5 - 31.5) / 31.5, dy = (r + 0.5 - 21.5) / 21.5;
        const double t = std::atan2(dy, dx);
        // The radius at which the rock ends in direction t. The two waves keep it between 0.87 *
        // 0.80 = 0.70 and 0.87 * 1.20 = 1.04; what passes 1 is cut by the rectangle.
        const double edge = 0.87 * (1 + 0.12 * std::sin(3 * t) + 0.08 * std::sin(7 * t + 1));
        const bool inside = std::hypot(dx, dy) < edge;
        // Drawn for outside pixels too, so changing the outline leaves the sprites and stars below
        // as they are.
        const uint32_t g = 90 + uint32_t(rnd.below(80));
        meteor.px.push_back(inside ? g << 16 | g << 8 | (g - 10) : varleto::kTransparentPixel);
        opaque += inside;
      }
    opaqueShare = double(opaque) / (63 * 43);
    // Centres run from -30 to 829 and -30 to 629, so some meteors are clipped at the edges. The
    // braces evaluate left to right, which fixes the order of the three draws.
    for (int i = 0; i < 300; ++i)
      sprites.push_back({rnd.below(860) - 30, rnd.below(660) - 30, rnd.below(256)});
    for (int i = 0; i < 200; ++i) {
      const uint32_t b = 100 + uint32_t(rnd.below(156));
      stars.push_back({rnd.below(800), rnd.below(600), b << 16 | b << 8 | b});
    }
    // Each 20 columns hold 12 of full coverage and 8 of mixed values, such as 12 * 37 & 255 = 188
    // at column 12.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 200; ++x) glyphs.push_back(uint8_t((x % 20) < 12 ? 255 : (x * 37) & 255));
  }
};

// Built on the first call, which both benchmarks make before their timed loops.
const Scene& scene() {
  static const Scene s;
  return s;
}

// The 16 x 12 tiles of 50 pixels cover 800 x 600 entirely, so no clearing is needed between
// frames. The order must match drawSdl for the two times to compare.
void drawOurs(Surface& surface, const Scene& s) {
  for (int ty = 0; ty < 12; ++ty)
    for (int tx = 0; tx < 16; ++tx) surface.draw(s.tile, tx * 50, ty * 50);
  for (const Sprite& sp : s.sprites)
    surface.drawRotate(s.meteor, sp.x, sp.y, s.meteor.w, s.meteor.h, 0.5, 0.5, sp.angle);
  for (const Star& st : s.stars) surface.setPixel(st.x, st.y, st.pixel);
  // Two columns and four rows: block 5 lands at x = 420, y = 300.
  for (int i = 0; i < 8; ++i)
    surface.blendMask(s.glyphs.data(), 200, 30, 200, 20 + (i % 2) * 400, 20 + (i / 2) * 140,
                      0x0032FF32u);
}

void BM_OurSurfaceFrame(benchmark::State& state) {
  const Scene& s = scene();
  auto surface = std::make_unique<Surface>();
  for (auto _ : state) {
    drawOurs(*surface, s);
    benchmark::DoNotOptimize(surface->pixels());
    benchmark::ClobberMemory();
  }
  state.counters["opaque_share"] = s.opaqueShare;
}

// SDL's software renderer drawing the same list into an 800 x 600 surface.
struct SdlScene {
  SDL_Surface* target = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* tile = nullptr;
  SDL_Texture* meteor = nullptr;
  SDL_Texture* glyphs = nullptr;
  bool ok = false;

  static SDL_Texture* texture(SDL_Renderer* r, const Picture& pic, bool colorKey) {
    SDL_Surface* img = SDL_CreateRGBSurfaceWithFormat(0, pic.w, pic.h, 32, SDL_PIXELFORMAT_RGB888);
    if (img == nullptr) return nullptr;
    // Copied row by row because SDL may pad its rows beyond w * 4 bytes.
    for (int y = 0; y < pic.h; ++y)
      std::memcpy(static_cast<uint8_t*>(img->pixels) + y * img->pitch, pic.px.data() + y * pic.w,
                  size_t(pic.w) * 4);
    // The key has to be set before the texture is made, as the conversion turns it into
    // transparency. The rock's greys stop at 169, so none matches white.
    if (colorKey) SDL_SetColorKey(img, SDL_TRUE, SDL_MapRGB(img->format, 255, 255, 255));
    SDL_Texture* t = SDL_CreateTextureFromSurface(r, img);
    SDL_FreeSurface(img);
    return t;
  }

  // An early return leaves ok false and the remaining pointers null, which the destructor allows
  // for.
  explicit SdlScene(const Scene& s) {
    target = SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, SDL_PIXELFORMAT_RGB888);
    if (target == nullptr) return;
    renderer = SDL_CreateSoftwareRenderer(target);
    if (renderer == nullptr) return;
    tile = texture(renderer, s.tile, false);
    meteor = texture(renderer, s.meteor, true);
    // The glyph blocks as an alpha-blended texture of the text colour.
    SDL_Surface* g = SDL_CreateRGBSurfaceWithFormat(0, 200, 30, 32, SDL_PIXELFORMAT_ARGB8888);
    if (g != nullptr) {
      // Coverage becomes alpha over a constant colour: 188 gives 0xBC32FF32. The pitch is in
      // bytes, hence the division by 4.
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
          static_cast<uint32_t*>(g->pixels)[y * (g->pitch / 4) + x] =
              uint32_t(s.glyphs[size_t(y) * 200 + x]) << 24 | 0x0032FF32u;
      glyphs = SDL_CreateTextureFromSurface(renderer, g);
      SDL_FreeSurface(g);
    }
    if (glyphs != nullptr) SDL_SetTextureBlendMode(glyphs, SDL_BLENDMODE_BLEND);
    ok = tile != nullptr && meteor != nullptr && glyphs != nullptr;
  }
  // Textures go before the renderer that owns them, and the renderer before the surface it draws
  // into.
  ~SdlScene() {
    if (glyphs != nullptr) SDL_DestroyTexture(glyphs);
    if (meteor != nullptr) SDL_DestroyTexture(meteor);
    if (tile != nullptr) SDL_DestroyTexture(tile);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (target != nullptr) SDL_FreeSurface(target);
  }
};

void drawSdl(SdlScene& q, const Scene& s) {
  for (int ty = 0; ty < 12; ++ty)
    for (int tx = 0; tx < 16; ++tx) {
      const SDL_Rect dst{tx * 50, ty * 50, 50, 50};
      SDL_RenderCopy(q.renderer, q.tile, nullptr, &dst);
    }
  for (const Sprite& sp : s.sprites) {
    // Half of 63 x 43, rounded down, turns the centre into the top left corner.
    const SDL_Rect dst{sp.x - 31, sp.y - 21, 63, 43};
    // 256ths of a turn become degrees, 64 giving 90; the null centre turns the sprite about the
    // middle of dst.
    SDL_RenderCopyEx(q.renderer, q.meteor, nullptr, &dst, sp.angle * 360.0 / 256.0, nullptr,
                     SDL_FLIP_NONE);
  }
  for (const Star& st : s.stars) {
    SDL_SetRenderDrawColor(q.renderer, uint8_t(st.pixel >> 16), uint8_t(st.pixel >> 8),
                           uint8_t(st.pixel), 255);
    SDL_RenderDrawPoint(q.renderer, st.x, st.y);
  }
  for (int i = 0; i < 8; ++i) {
    const SDL_Rect dst{20 + (i % 2) * 400, 20 + (i / 2) * 140, 200, 30};
    SDL_RenderCopy(q.renderer, q.glyphs, nullptr, &dst);
  }
  // SDL may queue drawing commands; flushing makes their work fall inside the timed iteration.
  SDL_RenderFlush(q.renderer);
}

void BM_SdlSoftwareFrame(benchmark::State& state) {
  const Scene& s = scene();
  SdlScene q(s);
  if (!q.ok) {
    state.SkipWithError("SDL's software renderer could not be set up");
    return;
  }
  for (auto _ : state) {
    drawSdl(q, s);
    benchmark::DoNotOptimize(q.target->pixels);
    benchmark::ClobberMemory();
  }
}

// The repetitions are what make the library report a median, which MedianReporter picks up.
BENCHMARK(BM_OurSurfaceFrame)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(BM_SdlSoftwareFrame)->Unit(benchmark::kMillisecond)->Repetitions(9);

// Console output as usual, keeping the medians for the closing line.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  double ours = 0, sdl = 0;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Single repetitions carry an empty aggregate name and are passed over.
      if (run.aggregate_name != "median") continue;
      // The full name has suffixes for the repetitions and the aggregate, so it is searched rather
      // than compared.
      const std::string name = run.benchmark_name();
      if (name.find("BM_OurSurfaceFrame") != std::string::npos) ours = run.GetAdjustedRealTime();
      if (name.find("BM_SdlSoftwareFrame") != std::string::npos) sdl = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // No subsystem is asked for: the software renderer draws into a plain surface and needs no
  // window.
  if (SDL_Init(0) != 0) {
    std::fprintf(stderr, "bench_frame: SDL could not start (%s); check the SDL2 install\n",
                 SDL_GetError());
    return 1;
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  SDL_Quit();
  // Either median stays 0 when a filter leaves its benchmark out or it is skipped, and then there
  // is no ratio to print.
  if (reporter.ours > 0 && reporter.sdl > 0) {
    std::printf(
        "frame median: our surface %.3f ms, SDL software renderer %.3f ms, SDL / ours = %.2f\n",
        reporter.ours, reporter.sdl, reporter.sdl / reporter.ours);
  }
  return 0;
}
