// PNG in and out through SDL_image: the embedded pictures are decoded once
// at start-up into the catalogue, and frames are written as screenshots.
#include "desktop/image_codec.h"

#include <SDL.h>
#include <SDL_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "desktop/image_codec_detail.h"

namespace varleto {

namespace detail {

bool decodePicture(const unsigned char* data, size_t size, const PictureInfo& info, Picture* out) {
  out->w = info.w;
  out->h = info.h;
  out->transparent = info.transparent;
  const size_t count = size_t(info.w) * size_t(info.h);
  // A picture that is not there draws nothing: all transparent white, or
  // for the opaque tile a black one.
  out->px.assign(count, info.transparent ? kTransparentPixel : 0x00000000u);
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

namespace {

constexpr int kNamedPictures = 5;

template <size_t N>
void decodeList(std::array<Picture, N>& pictures, const std::array<PictureInfo, N>& info,
                const std::array<EmbeddedFile, N>& files, std::string* bad, int* badCount) {
  for (size_t i = 0; i < N; ++i) {
    if (info[i].w == 0 && info[i].h == 0) {
      // An item without a picture (the effect list's text slot).
      pictures[i] = Picture{0, 0, info[i].transparent, {}};
      continue;
    }
    if (!detail::decodePicture(files[i].data, files[i].size, info[i], &pictures[i])) {
      // The message names the first few; the line stays readable.
      if (++*badCount <= kNamedPictures) {
        if (!bad->empty()) *bad += ", ";
        *bad += files[i].name;
      }
    }
  }
}

// An SDL_RWops that appends everything written to a byte vector, so the
// whole PNG is in memory before the file is touched.
SDL_RWops* memoryWriter(std::vector<unsigned char>* bytes) {
  SDL_RWops* rw = SDL_AllocRW();
  if (rw == nullptr) return nullptr;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = bytes;
  rw->size = [](SDL_RWops* ctx) -> Sint64 {
    return Sint64(static_cast<std::vector<unsigned char>*>(ctx->hidden.unknown.data1)->size());
  };
  rw->seek = [](SDL_RWops* ctx, Sint64 offset, int whence) -> Sint64 {
    // Writing only appends: the one position there is, is the end.
    const auto end =
        Sint64(static_cast<std::vector<unsigned char>*>(ctx->hidden.unknown.data1)->size());
    const Sint64 target = whence == RW_SEEK_SET ? offset : end + offset;
    if (target != end) return SDL_SetError("cannot seek in a PNG being written");
    return end;
  };
  rw->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
  rw->write = [](SDL_RWops* ctx, const void* ptr, size_t size, size_t num) -> size_t {
    auto* out = static_cast<std::vector<unsigned char>*>(ctx->hidden.unknown.data1);
    const auto* p = static_cast<const unsigned char*>(ptr);
    out->insert(out->end(), p, p + size * num);
    return num;
  };
  rw->close = [](SDL_RWops* ctx) -> int {
    SDL_FreeRW(ctx);
    return 0;
  };
  return rw;
}

// Writes the bytes to the file and makes sure they all got there.
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  int err = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) err = errno ? errno : EIO;
  if (err == 0 && std::fflush(f) != 0) err = errno ? errno : EIO;
  // A full disk may only show once the data reaches it. Devices and some
  // file systems cannot sync; that is no failure of the write.
  if (err == 0 && fsync(fileno(f)) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
    err = errno;
  }
  if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
  if (err == 0) return true;
  *why = std::strerror(err);
  // Leave no cut-off picture behind (but never remove anything but a file).
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
  return false;
}

}  // namespace

Catalogue loadCatalogue(std::string* warning) {
  Catalogue c;
  std::string bad;
  int badCount = 0;
  decodeList(c.icones, kIconesInfo, iconesFiles(), &bad, &badCount);
  decodeList(c.efeitos, kEfeitosInfo, efeitosFiles(), &bad, &badCount);
  decodeList(c.varleto, kPosesInfo, posesFiles(), &bad, &badCount);
  if (badCount > kNamedPictures)
    bad += " and " + std::to_string(badCount - kNamedPictures) + " more";
  if (badCount > 0 && warning) {
    *warning =
        "missing or bad pictures (drawn as nothing): " + bad + "; rebuild from a clean checkout";
  }
  return c;
}

bool saveScreenshot(const Surface& surface, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot write the screenshot " + path + ": " + why;
    return false;
  };
  SDL_Surface* rgb =
      SDL_CreateRGBSurfaceWithFormat(0, kSurfaceWidth, kSurfaceHeight, 24, SDL_PIXELFORMAT_RGB24);
  if (rgb == nullptr) return fail(SDL_GetError());
  SDL_LockSurface(rgb);
  for (int y = 0; y < kSurfaceHeight; ++y) {
    uint8_t* dst = static_cast<uint8_t*>(rgb->pixels) + size_t(y) * size_t(rgb->pitch);
    const uint32_t* src = surface.pixels() + size_t(y) * kSurfaceWidth;
    for (int x = 0; x < kSurfaceWidth; ++x) {
      dst[3 * x] = uint8_t(src[x] >> 16);
      dst[3 * x + 1] = uint8_t(src[x] >> 8);
      dst[3 * x + 2] = uint8_t(src[x]);
    }
  }
  SDL_UnlockSurface(rgb);

  std::vector<unsigned char> png;
  png.reserve(size_t(1) << 20);
  SDL_RWops* rw = memoryWriter(&png);
  const int encoded = rw != nullptr ? IMG_SavePNG_RW(rgb, rw, 1) : -1;
  SDL_FreeSurface(rgb);
  if (encoded != 0 || png.empty())
    return fail(std::string("PNG encoding failed: ") + IMG_GetError());

  std::string why;
  if (!writeFile(path, png, &why)) {
    return fail(why + "; check that the folder exists, is writable and the disk has room");
  }
  return true;
}

}  // namespace varleto
