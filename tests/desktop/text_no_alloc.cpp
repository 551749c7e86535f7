// Measuring and drawing text in the sizes the game uses must not touch the
// allocator: the effect pass does both on every tick. A program of its own,
// because it counts every operator new of the process.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "desktop/ttf_text.h"
#include "frame/surface.h"
#include "tests/support/alloc_counter.h"

namespace alloc = varleto::testing::alloc;

int main() {
  using namespace varleto;
  std::string warning;
  auto font = TtfText::open(&warning);
  if (font->fontFile().empty()) {
    std::fprintf(stderr, "text_no_alloc: no font (%s)\n", warning.c_str());
    return 1;
  }
  Surface surface;
  // A size outside the game's set is rasterised on first use; after that it
  // too is free.
  font->drawText(surface, 0, 0, "X", 33, rgb(255, 255, 255));

  alloc::start();
  long width = 0;
  const uint8_t sizes[] = {18, 20, 25, 30, 40, 60, 33};
  const char* texts[] = {"", "APERTE Z PARA INICIAR", "PONTOS 123456", "FIM", "\x01\xff~"};
  for (uint8_t points : sizes) {
    for (const char* t : texts) {
      width += font->textWidth(t, points);
      font->drawText(surface, 10, 10, t, points, rgb(50, 255, 50));
      font->drawText(surface, -20, 590, t, points, rgb(0, 0, 0));
    }
  }
  const long allocations = alloc::stop();
  if (allocations != 0) {
    std::fprintf(stderr, "text_no_alloc: %ld allocations while measuring and drawing text\n",
                 allocations);
    return 1;
  }
  return width > 0 ? 0 : 1;
}
