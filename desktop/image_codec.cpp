// PNG in through SDL_image: the embedded pictures are decoded once at
// start-up into the catalogue.
#include "desktop/image_codec.h"

#include <SDL.h>
#include <SDL_image.h>

#include "desktop/image_codec_detail.h"

namespace varleto {

namespace detail {

bool decodePicture(const unsigned char* data, size_t size, const PictureInfo& info, Picture* out) {
  blankPicture(info, out);
  if (data == nullptr || size == 0 || size > size_t(INT32_MAX)) return false;

  SDL_RWops* rw = SDL_RWFromConstMem(data, int(size));
  if (rw == nullptr) return false;
  SDL_Surface* loaded = IMG_Load_RW(rw, 1);
  if (loaded == nullptr) return false;
  bool ok = false;
  if (loaded->w == info.w && loaded->h == info.h) {
    // Whatever the file holds (palette, grey, RGB, with or without alpha)
    // becomes 0x00RRGGBB.
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
    if (rgb != nullptr) {
      SDL_LockSurface(rgb);
      for (int y = 0; y < rgb->h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * size_t(rgb->pitch));
        uint32_t* dst = out->px.data() + size_t(y) * size_t(info.w);
        for (int x = 0; x < rgb->w; ++x) dst[x] = row[x] & 0x00FFFFFFu;
      }
      SDL_UnlockSurface(rgb);
      SDL_FreeSurface(rgb);
      ok = true;
    }
  }
  SDL_FreeSurface(loaded);
  return ok;
}

}  // namespace detail

Catalogue loadCatalogue(std::string* warning) {
  return decodeCatalogue(&detail::decodePicture, warning);
}

}  // namespace varleto
