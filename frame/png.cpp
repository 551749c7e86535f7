// PNG and the zlib format underneath it, as far as the game needs them:
// writing is 8-bit RGB with the usual per-row filter choice and a greedy
// LZ77 in one fixed-Huffman block; reading inflates any valid zlib stream.
#include "frame/png.h"

#include <array>
#include <cstring>

namespace varleto::png {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// Deflate's length codes 257 to 285 and distance codes 0 to 29: the least
// value of each and its number of extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// ---------------------------------------------------------------- writing

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  // Puts the low n bits of v, least significant first (n <= 24).
  void put(uint32_t v, int n) {
    buf_ |= v << count_;
    count_ += n;
    while (count_ >= 8) {
      out_->push_back(uint8_t(buf_));
      buf_ >>= 8;
      count_ -= 8;
    }
  }
  // Puts a Huffman code, whose bits go most significant first.
  void code(uint32_t code, int n) {
    uint32_t reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1u) << (n - 1 - i);
    put(reversed, n);
  }
  void flush() {
    if (count_ > 0) out_->push_back(uint8_t(buf_));
    buf_ = 0;
    count_ = 0;
  }

 private:
  std::vector<uint8_t>* out_;
  uint32_t buf_ = 0;
  int count_ = 0;
};

// A literal or length symbol in the fixed Huffman code.
void putSymbol(BitWriter& w, int s) {
  if (s < 144) {
    w.code(0x30u + uint32_t(s), 8);
  } else if (s < 256) {
    w.code(0x190u + uint32_t(s - 144), 9);
  } else if (s < 280) {
    w.code(uint32_t(s - 256), 7);
  } else {
    w.code(0xC0u + uint32_t(s - 280), 8);
  }
}

void putMatch(BitWriter& w, int length, int distance) {
  int l = 28;
  while (kLengthBase[l] > length) --l;
  putSymbol(w, 257 + l);
  if (kLengthExtra[l]) w.put(uint32_t(length - kLengthBase[l]), kLengthExtra[l]);
  int d = 29;
  while (kDistBase[d] > distance) --d;
  w.code(uint32_t(d), 5);
  if (kDistExtra[d]) w.put(uint32_t(distance - kDistBase[d]), kDistExtra[d]);
}

}  // namespace

// Greedy LZ77 over a 32 KiB window (hash chains of three-byte prefixes, a
// bounded number of candidates each), in one block.
std::vector<uint8_t> deflateZlib(const std::vector<uint8_t>& data) {
  constexpr int kWindow = 1 << 15;
  constexpr int kHashBits = 15;
  constexpr int kMaxCandidates = 24;
  constexpr int kMinMatch = 3;
  constexpr int kMaxMatch = 258;
  std::vector<uint8_t> out;
  out.reserve(data.size() / 4 + 64);
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0x01);  // no dictionary, fastest level; (0x78 * 256 + 0x01) % 31 == 0
  BitWriter w(&out);
  w.put(1, 1);  // the final block
  w.put(1, 2);  // fixed Huffman codes

  const int n = int(data.size());
  std::vector<int32_t> head(size_t(1) << kHashBits, -1);
  std::vector<int32_t> prev(kWindow, -1);
  auto hashAt = [&](int i) {
    const uint32_t v = uint32_t(data[size_t(i)]) << 16 | uint32_t(data[size_t(i) + 1]) << 8 |
                       uint32_t(data[size_t(i) + 2]);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](int i) {
    if (i + kMinMatch > n) return;
    const uint32_t h = hashAt(i);
    prev[size_t(i & (kWindow - 1))] = head[h];
    head[h] = i;
  };

  int i = 0;
  while (i < n) {
    int bestLength = 0;
    int bestDistance = 0;
    if (i + kMinMatch <= n) {
      const int limit = n - i < kMaxMatch ? n - i : kMaxMatch;
      int candidate = head[hashAt(i)];
      for (int tries = 0; candidate >= 0 && i - candidate <= kWindow && tries < kMaxCandidates;
           ++tries) {
        int length = 0;
        while (length < limit && data[size_t(candidate + length)] == data[size_t(i + length)])
          ++length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = i - candidate;
          if (length == limit) break;
        }
        const int older = prev[size_t(candidate & (kWindow - 1))];
        if (older >= candidate) break;  // the slot was reused by a newer position
        candidate = older;
      }
    }
    if (bestLength >= kMinMatch) {
      putMatch(w, bestLength, bestDistance);
      for (int k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      putSymbol(w, data[size_t(i)]);
      insert(i);
      ++i;
    }
  }
  putSymbol(w, 256);  // end of block
  w.flush();
  const uint32_t adler = adler32(data.data(), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
  return out;
}

namespace {

void putU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

void putChunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& body) {
  putU32(out, uint32_t(body.size()));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), body.begin(), body.end());
  putU32(out, crc32(out->data() + start, out->size() - start));
}

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// ---------------------------------------------------------------- reading

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next n bits (n <= 16), least significant first; 0 once past the
  // end, which marks the stream bad.
  uint32_t bits(int n) {
    uint32_t v = buf_;
    while (count_ < n) {
      if (pos_ >= size_) {
        bad_ = true;
        return 0;
      }
      v |= uint32_t(data_[pos_++]) << count_;
      count_ += 8;
    }
    buf_ = v >> n;
    count_ -= n;
    return v & ((1u << n) - 1);
  }
  // Drops the bits left of the current byte.
  void align() {
    buf_ = 0;
    count_ = 0;
  }
  bool byte(uint8_t* b) {
    if (pos_ >= size_) return bad_ = true, false;
    *b = data_[pos_++];
    return true;
  }
  bool bad() const { return bad_; }
  size_t position() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t buf_ = 0;
  int count_ = 0;
  bool bad_ = false;
};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Huffman {
  std::array<uint16_t, 16> count{};
  std::array<uint16_t, 320> symbol{};
};

// False when the lengths over-subscribe the code. An incomplete code is
// allowed (a single distance code is), its unused codes decode as errors.
bool build(Huffman* h, const uint8_t* lengths, int n) {
  h->count.fill(0);
  for (int s = 0; s < n; ++s) ++h->count[lengths[s]];
  if (h->count[0] == n) return true;  // no codes: any use of it is an error
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    left <<= 1;
    left -= h->count[size_t(len)];
    if (left < 0) return false;
  }
  std::array<uint16_t, 16> offset{};
  for (int len = 1; len < 15; ++len)
    offset[size_t(len) + 1] = uint16_t(offset[size_t(len)] + h->count[size_t(len)]);
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) h->symbol[offset[lengths[s]]++] = uint16_t(s);
  }
  return true;
}

int decodeSymbol(BitReader& in, const Huffman& h) {
  int code = 0;
  int first = 0;
  int index = 0;
  for (int len = 1; len < 16; ++len) {
    code |= int(in.bits(1));
    const int count = h.count[size_t(len)];
    if (code - count < first) return h.symbol[size_t(index + (code - first))];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

class Inflater {
 public:
  Inflater(const uint8_t* data, size_t size, uint8_t* out, size_t outSize)
      : in_(data, size), out_(out), outSize_(outSize) {}

  bool run() {
    int last = 0;
    do {
      last = int(in_.bits(1));
      const uint32_t type = in_.bits(2);
      bool ok = false;
      if (type == 0) {
        ok = stored();
      } else if (type == 1) {
        ok = fixed();
      } else if (type == 2) {
        ok = dynamic();
      }
      if (!ok || in_.bad()) return false;
    } while (!last);
    return written_ == outSize_;
  }
  size_t consumed() const { return in_.position(); }

 private:
  bool stored() {
    in_.align();
    uint8_t b[4];
    for (uint8_t& x : b)
      if (!in_.byte(&x)) return false;
    const unsigned len = unsigned(b[0]) | unsigned(b[1]) << 8;
    const unsigned nlen = unsigned(b[2]) | unsigned(b[3]) << 8;
    if (len != (~nlen & 0xFFFFu)) return false;
    for (unsigned k = 0; k < len; ++k) {
      uint8_t x;
      if (!in_.byte(&x) || written_ >= outSize_) return false;
      out_[written_++] = x;
    }
    return true;
  }

  bool fixed() {
    uint8_t lengths[288 + 30];
    for (int s = 0; s < 144; ++s) lengths[s] = 8;
    for (int s = 144; s < 256; ++s) lengths[s] = 9;
    for (int s = 256; s < 280; ++s) lengths[s] = 7;
    for (int s = 280; s < 288; ++s) lengths[s] = 8;
    for (int s = 0; s < 30; ++s) lengths[288 + s] = 5;
    Huffman lit, dist;
    build(&lit, lengths, 288);
    build(&dist, lengths + 288, 30);
    return codes(lit, dist);
  }

  bool dynamic() {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int nlen = int(in_.bits(5)) + 257;
    const int ndist = int(in_.bits(5)) + 1;
    const int ncode = int(in_.bits(4)) + 4;
    if (nlen > 286 || ndist > 30) return false;
    uint8_t lengths[320] = {};
    for (int k = 0; k < ncode; ++k) lengths[kOrder[k]] = uint8_t(in_.bits(3));
    Huffman lencode;
    if (!build(&lencode, lengths, 19)) return false;
    int index = 0;
    while (index < nlen + ndist) {
      int symbol = decodeSymbol(in_, lencode);
      if (symbol < 0 || in_.bad()) return false;
      if (symbol < 16) {
        lengths[index++] = uint8_t(symbol);
        continue;
      }
      uint8_t len = 0;
      int repeat = 0;
      if (symbol == 16) {
        if (index == 0) return false;
        len = lengths[index - 1];
        repeat = 3 + int(in_.bits(2));
      } else if (symbol == 17) {
        repeat = 3 + int(in_.bits(3));
      } else {
        repeat = 11 + int(in_.bits(7));
      }
      if (index + repeat > nlen + ndist) return false;
      while (repeat--) lengths[index++] = len;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    Huffman lit, dist;
    if (!build(&lit, lengths, nlen) || !build(&dist, lengths + nlen, ndist)) return false;
    return codes(lit, dist);
  }

  bool codes(const Huffman& lit, const Huffman& dist) {
    while (true) {
      const int symbol = decodeSymbol(in_, lit);
      if (symbol < 0 || in_.bad()) return false;
      if (symbol < 256) {
        if (written_ >= outSize_) return false;
        out_[written_++] = uint8_t(symbol);
        continue;
      }
      if (symbol == 256) return true;
      const int l = symbol - 257;
      if (l >= 29) return false;
      const size_t length = kLengthBase[l] + in_.bits(kLengthExtra[l]);
      const int d = decodeSymbol(in_, dist);
      if (d < 0 || d >= 30) return false;
      const size_t distance = kDistBase[d] + in_.bits(kDistExtra[d]);
      if (in_.bad() || distance > written_ || length > outSize_ - written_) return false;
      for (size_t k = 0; k < length; ++k, ++written_) out_[written_] = out_[written_ - distance];
    }
  }

  BitReader in_;
  uint8_t* out_;
  size_t outSize_;
  size_t written_ = 0;
};

uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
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

std::vector<uint8_t> encodeRgb(const uint32_t* pixels, int w, int h) {
  const size_t stride = size_t(w) * 3;
  std::vector<uint8_t> raw(size_t(h) * (stride + 1));
  std::vector<uint8_t> row(stride), above(stride, 0);
  std::array<std::vector<uint8_t>, 5> filtered;
  for (auto& f : filtered) f.resize(stride);
  for (int y = 0; y < h; ++y) {
    const uint32_t* src = pixels + size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) {
      row[3 * size_t(x)] = uint8_t(src[x] >> 16);
      row[3 * size_t(x) + 1] = uint8_t(src[x] >> 8);
      row[3 * size_t(x) + 2] = uint8_t(src[x]);
    }
    // Each of the five filters, and the one whose bytes, read as signed,
    // sum to the least magnitude (the usual heuristic; the first on a tie).
    int best = 0;
    uint64_t bestSum = UINT64_MAX;
    for (int type = 0; type < 5; ++type) {
      uint64_t sum = 0;
      for (size_t i = 0; i < stride; ++i) {
        const int a = i >= 3 ? row[i - 3] : 0;
        const int b = above[i];
        const int c = i >= 3 ? above[i - 3] : 0;
        int predicted = 0;
        if (type == 1) predicted = a;
        if (type == 2) predicted = b;
        if (type == 3) predicted = (a + b) / 2;
        if (type == 4) predicted = paeth(a, b, c);
        const uint8_t v = uint8_t(row[i] - predicted);
        filtered[size_t(type)][i] = v;
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < bestSum) {
        bestSum = sum;
        best = type;
      }
    }
    uint8_t* dst = raw.data() + size_t(y) * (stride + 1);
    dst[0] = uint8_t(best);
    std::memcpy(dst + 1, filtered[size_t(best)].data(), stride);
    above.swap(row);
  }

  std::vector<uint8_t> png(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  putU32(&header, uint32_t(w));
  putU32(&header, uint32_t(h));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no interlace
  putChunk(&png, "IHDR", header);
  putChunk(&png, "IDAT", deflateZlib(raw));
  putChunk(&png, "IEND", {});
  return png;
}

bool inflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
  if (size < 6) return false;
  const unsigned cmf = data[0];
  const unsigned flg = data[1];
  if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20))
    return false;
  Inflater inflater(data + 2, size - 6, out, outSize);
  if (!inflater.run()) return false;
  const size_t end = 2 + inflater.consumed();
  if (end + 4 > size) return false;
  return readU32(data + end) == adler32(out, outSize);
}

bool decode(const uint8_t* data, size_t size, int* w, int* h, std::vector<uint32_t>* pixels) {
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  size_t pos = 8;
  uint32_t width = 0, height = 0;
  int type = -1;
  bool seenHeader = false, seenEnd = false;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> compressed;
  while (!seenEnd) {
    if (size - pos < 12) return false;
    const uint32_t length = readU32(data + pos);
    if (length > size - pos - 12) return false;
    const uint8_t* chunk = data + pos + 4;  // type, then body
    const uint8_t* body = chunk + 4;
    if (readU32(body + length) != crc32(chunk, size_t(length) + 4)) return false;
    const bool first = !seenHeader;
    if (std::memcmp(chunk, "IHDR", 4) == 0) {
      if (!first || length != 13) return false;
      width = readU32(body);
      height = readU32(body + 4);
      type = body[9];
      // Bit depth 8, deflate, the standard filters, no interlacing.
      if (body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
      if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) return false;
      if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
      seenHeader = true;
    } else if (first) {
      return false;  // IHDR comes first
    } else if (std::memcmp(chunk, "PLTE", 4) == 0) {
      if (length % 3 != 0 || length > 768) return false;
      palette.assign(body, body + length);
    } else if (std::memcmp(chunk, "IDAT", 4) == 0) {
      compressed.insert(compressed.end(), body, body + length);
    } else if (std::memcmp(chunk, "IEND", 4) == 0) {
      seenEnd = true;
    } else if (!(chunk[0] & 0x20)) {
      return false;  // an unknown critical chunk
    }
    pos += size_t(length) + 12;
  }
  if (type == 3 && palette.empty()) return false;

  const size_t channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
  const size_t stride = size_t(width) * channels;
  std::vector<uint8_t> raw(size_t(height) * (stride + 1));
  if (!inflateZlib(compressed.data(), compressed.size(), raw.data(), raw.size())) return false;

  // Undoes the row filters in place.
  const size_t bpp = channels;
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = raw.data() + y * (stride + 1);
    const uint8_t filter = row[0];
    uint8_t* cur = row + 1;
    const uint8_t* up = y > 0 ? raw.data() + (y - 1) * (stride + 1) + 1 : nullptr;
    if (filter > 4) return false;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = up ? up[i] : 0;
      const int c = (up && i >= bpp) ? up[i - bpp] : 0;
      int predicted = 0;
      if (filter == 1) predicted = a;
      if (filter == 2) predicted = b;
      if (filter == 3) predicted = (a + b) / 2;
      if (filter == 4) predicted = paeth(a, b, c);
      cur[i] = uint8_t(cur[i] + predicted);
    }
  }

  pixels->resize(size_t(width) * size_t(height));
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* src = raw.data() + y * (stride + 1) + 1;
    uint32_t* dst = pixels->data() + y * width;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* p = src + x * channels;
      uint32_t r, g, b;
      if (type == 0 || type == 4) {
        r = g = b = p[0];
      } else if (type == 3) {
        if (size_t(p[0]) * 3 + 2 >= palette.size()) return false;
        r = palette[size_t(p[0]) * 3];
        g = palette[size_t(p[0]) * 3 + 1];
        b = palette[size_t(p[0]) * 3 + 2];
      } else {
        r = p[0];
        g = p[1];
        b = p[2];
      }
      dst[x] = r << 16 | g << 8 | b;
    }
  }
  *w = int(width);
  *h = int(height);
  return true;
}

}  // namespace varleto::png
