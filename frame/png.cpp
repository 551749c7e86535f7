// PNG through Debian's stb (libstb-dev). stb's code is compiled here and
// nowhere else: every function of it static to this file, PNG only, no
// files, no failure strings (stb would keep the last one in a global that
// every failed decode writes). Its settings are left at their defaults and
// never changed: the per-row filter choice and the PNG deflate level 8 (a
// higher one packs the game's frames no smaller, only slower).
#include "frame/png.h"

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "frame/surface.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
// stb's own code is not held to our warnings: its include folder is a
// system one (frame/CMakeLists.txt), and these two are what it still gives
// where that folder is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace varleto::png {

namespace {

// The level stb's own PNG writer uses, for the glyph atlas's streams too.
constexpr int kDeflateLevel = 8;

uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Whether every chunk up to the last one (IEND) lies whole inside the
// bytes. stb takes an IDAT chunk's length from the file and allocates for
// it before reading it: a few bytes that claim a gigabyte of pixel data
// would cost that gigabyte. An empty IDAT before any pixel data is refused
// too: stb would copy it through a null pointer.
bool chunksFit(const uint8_t* data, size_t size) {
  if (size < 8) return false;
  bool pixelData = false;
  for (size_t pos = 8; size - pos >= 12;) {  // the signature, then the chunks
    const uint32_t length = readU32(data + pos);
    const uint8_t* type = data + pos + 4;
    if (length > size - pos - 12) return false;
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (length == 0 && !pixelData) return false;
      pixelData = true;
    }
    pos += 12 + size_t(length);
  }
  return false;
}

// Decodes what the header promised (w x h, checked by the caller) into
// surface pixels.
bool decodeChecked(const uint8_t* data, size_t size, int w, int h, std::vector<uint32_t>* pixels) {
  if (!chunksFit(data, size)) return false;
  int gotW = 0, gotH = 0, channels = 0;
  stbi_uc* rgb = stbi_load_from_memory(data, int(size), &gotW, &gotH, &channels, 3);
  if (rgb == nullptr) return false;
  const bool ok = gotW == w && gotH == h;
  if (ok) {
    pixels->resize(size_t(w) * size_t(h));
    const stbi_uc* p = rgb;
    for (uint32_t& px : *pixels) {
      px = pixelFromRgb(p[0], p[1], p[2]);
      p += 3;
    }
  }
  stbi_image_free(rgb);
  return ok;
}

}  // namespace

std::vector<uint8_t> encodeRgb(const uint32_t* pixels, int w, int h) {
  if (w < 1 || h < 1 || int64_t(w) * h > (INT_MAX - h) / 3)
    throw std::length_error("png::encodeRgb: no PNG of that size");
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    rgb[3 * i] = redOf(pixels[i]);
    rgb[3 * i + 1] = greenOf(pixels[i]);
    rgb[3 * i + 2] = blueOf(pixels[i]);
  }
  std::vector<uint8_t> out;
  // stb fails only when it cannot allocate.
  if (!stbi_write_png_to_func(&append, &out, w, h, 3, rgb.data(), w * 3)) throw std::bad_alloc();
  return out;
}

bool dimensions(const uint8_t* data, size_t size, int* w, int* h) {
  int channels = 0;
  return data != nullptr && size <= size_t(INT_MAX) &&
         stbi_info_from_memory(data, int(size), w, h, &channels) == 1;
}

namespace {

// The size the header gives, when it is one we decode: at most kMaxPixels.
bool sizeToDecode(const uint8_t* data, size_t size, int* w, int* h) {
  return dimensions(data, size, w, h) && *w >= 1 && *h >= 1 && int64_t(*w) * *h <= kMaxPixels;
}

}  // namespace

bool decodeSized(const uint8_t* data, size_t size, int w, int h, std::vector<uint32_t>* pixels) {
  int headerW = 0, headerH = 0;
  return dimensions(data, size, &headerW, &headerH) && headerW == w && headerH == h &&
         decodeChecked(data, size, w, h, pixels);
}

bool decode(const uint8_t* data, size_t size, int* w, int* h, std::vector<uint32_t>* pixels) {
  int headerW = 0, headerH = 0;
  if (!sizeToDecode(data, size, &headerW, &headerH)) return false;
  if (!decodeChecked(data, size, headerW, headerH, pixels)) return false;
  *w = headerW;
  *h = headerH;
  return true;
}

bool decodeRgba(const uint8_t* data, size_t size, int* w, int* h, std::vector<uint8_t>* rgba) {
  int headerW = 0, headerH = 0;
  if (!sizeToDecode(data, size, &headerW, &headerH) || !chunksFit(data, size)) return false;
  int gotW = 0, gotH = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(data, int(size), &gotW, &gotH, &channels, 4);
  if (pixels == nullptr) return false;
  const bool ok = gotW == headerW && gotH == headerH;
  if (ok) {
    rgba->assign(pixels, pixels + size_t(gotW) * size_t(gotH) * 4);
    *w = gotW;
    *h = gotH;
  }
  stbi_image_free(pixels);
  return ok;
}

uint32_t adler32(const uint8_t* data, size_t size, uint32_t adler) {
  uint32_t a = adler & 0xFFFFu;
  uint32_t b = adler >> 16;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return b << 16 | a;
}

std::vector<uint8_t> deflateZlib(const std::vector<uint8_t>& data) {
  if (data.size() > size_t(INT_MAX / 2)) throw std::length_error("png::deflateZlib: too long");
  // stb's writer makes no block at all of nothing (it swaps its one block
  // for stored ones, of which there are none): an empty fixed block.
  if (data.empty()) return {0x78, 0x5E, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  int length = 0;
  // stb reads the bytes only; its signature is older than const.
  unsigned char* packed = stbi_zlib_compress(const_cast<unsigned char*>(data.data()),
                                             int(data.size()), &length, kDeflateLevel);
  if (packed == nullptr) throw std::bad_alloc();
  std::vector<uint8_t> out(packed, packed + length);
  STBIW_FREE(packed);
  return out;
}

bool inflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
  // stb checks neither the stream's checksum nor that it ends where the
  // bytes do (it reads zero bits beyond them): the Adler-32 at the end of
  // the bytes is checked here, over exactly what came out.
  if (data == nullptr || size < 6 || size > size_t(INT_MAX) || outSize > size_t(INT_MAX))
    return false;
  uint8_t none = 0;  // stb copies even nothing through its output pointer
  if (outSize == 0) out = &none;
  const int n = stbi_zlib_decode_buffer(reinterpret_cast<char*>(out), int(outSize),
                                        reinterpret_cast<const char*>(data), int(size));
  return n >= 0 && size_t(n) == outSize && readU32(data + size - 4) == adler32(out, outSize);
}

}  // namespace varleto::png
