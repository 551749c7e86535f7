// Measuring and drawing text in the sizes the game uses must not touch the
// allocator: the effect pass does both on every tick. A program of its own,
// because it counts every operator new of the process.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/surface.h"
#include "platform/ttf_text.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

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

  counting = true;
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
  counting = false;
  if (allocations != 0) {
    std::fprintf(stderr, "text_no_alloc: %ld allocations while measuring and drawing text\n",
                 allocations.load());
    return 1;
  }
  return width > 0 ? 0 : 1;
}
