// PNG in memory, in plain C++: 8-bit RGB frames out (screenshots), and the
// 8-bit, non-interlaced pictures the game embeds in (every colour type). The
// same bytes come out of every build, with or without an image library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varleto::png {

// CRC-32 of PNG chunks (ISO 3309), continued from crc.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
// Adler-32 of zlib streams, continued from adler.
uint32_t adler32(const uint8_t* data, size_t size, uint32_t adler = 1);

// An 8-bit RGB PNG of w x h pixels given as 0x00RRGGBB, row after row; its
// one IDAT is a zlib stream of one fixed-Huffman deflate block.
std::vector<uint8_t> encodeRgb(const uint32_t* pixels, int w, int h);

// Decodes a PNG of bit depth 8 without interlacing (grey, RGB, palette, grey
// with alpha, RGBA) into 0x00RRGGBB pixels (alpha is dropped). False for
// anything else, or for damaged bytes (checksums included).
bool decode(const uint8_t* data, size_t size, int* w, int* h, std::vector<uint32_t>* pixels);

// A zlib stream of data (one fixed-Huffman deflate block).
std::vector<uint8_t> deflateZlib(const std::vector<uint8_t>& data);

// Inflates a zlib stream into out, which must come out exactly out_size
// bytes long. False for a damaged stream.
bool inflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t out_size);

}  // namespace varleto::png
