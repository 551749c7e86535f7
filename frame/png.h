// PNG in memory through stb_image and stb_image_write: 8-bit RGB frames out
// (screenshots), and the pictures the game embeds in, of any colour type.
// Every build (the desktop, Node, the page) compiles the same code, so the
// same bytes and pixels come out of each. Also the zlib streams of the baked
// glyph atlas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varleto::png {

// The most pixels decode() accepts from a header that gives its own size:
// 4096 x 4096, far above any picture or screenshot of the game.
constexpr int64_t kMaxPixels = int64_t(4096) * 4096;

// An 8-bit RGB PNG of w x h surface pixels (frame/surface.h, in the build's
// channel order), row after row (w and h at least 1). The same colours give
// the same bytes in either order.
std::vector<uint8_t> encodeRgb(const uint32_t* pixels, int w, int h);

// The width and height in a PNG's header, read without decoding anything.
// False when the bytes do not start like a PNG.
bool dimensions(const uint8_t* data, size_t size, int* w, int* h);

// Decodes a PNG that must be exactly w x h pixels into surface pixels, every
// one opaque (the file's alpha is dropped). Any colour type and bit depth,
// interlaced or not. The header is checked first: a file that says it is of
// another size is refused before anything is allocated for it. False for
// anything stb cannot decode.
bool decodeSized(const uint8_t* data, size_t size, int w, int h, std::vector<uint32_t>* pixels);

// Decodes a PNG of whatever size its header gives, up to kMaxPixels; *w and
// *h are set to it.
bool decode(const uint8_t* data, size_t size, int* w, int* h, std::vector<uint32_t>* pixels);

// Decodes a PNG of whatever size its header gives, up to kMaxPixels, into
// bytes R, G, B, A per pixel, row after row (alpha 255 where the file has
// none): the window's icon.
bool decodeRgba(const uint8_t* data, size_t size, int* w, int* h, std::vector<uint8_t>* rgba);

// Adler-32 of zlib streams, continued from adler.
uint32_t adler32(const uint8_t* data, size_t size, uint32_t adler = 1);

// A zlib stream of data.
std::vector<uint8_t> deflateZlib(const std::vector<uint8_t>& data);

// Inflates a zlib stream (all of data, its checksum last) into out, which
// must come out exactly outSize bytes long. False for a damaged stream.
bool inflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

}  // namespace varleto::png
