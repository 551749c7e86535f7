#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "frame/png.h"

namespace varleto::testing {
namespace {

// Inputs of the kinds the codec meets: a frame's runs and repeats, noise,
// and the edges (nothing, one byte, long runs of one byte).
std::vector<std::vector<uint8_t>> samples() {
  std::vector<std::vector<uint8_t>> out;
  std::mt19937 random(5);
  out.push_back({});
  out.push_back({42});
  out.push_back(std::vector<uint8_t>(100000, 7));
  std::vector<uint8_t> noise(70000);
  for (uint8_t& b : noise) b = uint8_t(random());
  out.push_back(noise);
  std::vector<uint8_t> tiles;  // a 50-byte pattern repeated, now and then broken
  for (int i = 0; i < 200000; ++i) tiles.push_back(uint8_t(i % 50 == 0 ? random() : i % 50));
  out.push_back(tiles);
  std::vector<uint8_t> farRepeat(90000);  // repeats just inside and beyond the window
  for (size_t i = 0; i < farRepeat.size(); ++i)
    farRepeat[i] = i < 32768 ? uint8_t(random()) : farRepeat[i - 32768 + (i % 3 == 0)];
  out.push_back(farRepeat);
  return out;
}

TEST(Png, InflatesWhatZlibDeflatesAtEveryLevelAndStrategy) {
  for (const std::vector<uint8_t>& data : samples()) {
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
        std::vector<uint8_t> packed(deflateBound(&z, uLong(data.size())));
        z.next_in = const_cast<uint8_t*>(data.data());
        z.avail_in = uInt(data.size());
        z.next_out = packed.data();
        z.avail_out = uInt(packed.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.resize(z.total_out);
        deflateEnd(&z);
        std::vector<uint8_t> back(data.size());
        EXPECT_TRUE(png::inflateZlib(packed.data(), packed.size(), back.data(), back.size()))
            << "size " << data.size() << " level " << level << " strategy " << strategy;
        EXPECT_EQ(back, data);
      }
    }
  }
}

// A PNG of our own, read back by zlib and by our reader.
TEST(Png, WritesFramesThatZlibAndTheReaderReadBackExactly) {
  std::mt19937 random(9);
  struct Case {
    int w, h;
    int kind;  // 0 noise, 1 flat, 2 gradient with a repeating tile
  };
  for (Case c :
       {Case{800, 600, 2}, Case{1, 1, 0}, Case{37, 5, 0}, Case{64, 64, 1}, Case{300, 200, 0}}) {
    std::vector<uint32_t> px(size_t(c.w) * size_t(c.h));
    for (size_t i = 0; i < px.size(); ++i) {
      const int x = int(i % size_t(c.w)), y = int(i / size_t(c.w));
      px[i] = c.kind == 0   ? random() & 0xFFFFFFu
              : c.kind == 1 ? 0x102030u
                            : uint32_t((x * 7 + y) & 255) << 16 | uint32_t((x % 50) * 5) << 8 |
                                  uint32_t((y % 50) * 5);
    }
    const std::vector<uint8_t> file = png::encodeRgb(px.data(), c.w, c.h);
    int w = 0, h = 0;
    std::vector<uint32_t> back;
    ASSERT_TRUE(png::decode(file.data(), file.size(), &w, &h, &back)) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(back, px);

    // zlib itself agrees about the IDAT stream (the one after IHDR).
    const size_t idat = 8 + 25;
    const uint32_t length = uint32_t(file[idat]) << 24 | uint32_t(file[idat + 1]) << 16 |
                            uint32_t(file[idat + 2]) << 8 | file[idat + 3];
    std::vector<uint8_t> raw(size_t(c.h) * (size_t(c.w) * 3 + 1));
    uLongf rawSize = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &rawSize, file.data() + idat + 8, length), Z_OK);
    EXPECT_EQ(rawSize, raw.size());
    EXPECT_EQ(png::crc32(file.data() + idat + 4, length + 4),
              uint32_t(crc32(0, file.data() + idat + 4, length + 4)));
  }
  // A frame of flat areas and tiles packs well: no stored-block bloat.
  std::vector<uint32_t> frame(800 * 600, 0x000010u);
  EXPECT_LT(png::encodeRgb(frame.data(), 800, 600).size(), 20000u);
}

TEST(Png, RefusesDamagedOrUnsupportedFiles) {
  std::vector<uint32_t> px(16 * 8, 0x336699u);
  const std::vector<uint8_t> good = png::encodeRgb(px.data(), 16, 8);
  int w = 0, h = 0;
  std::vector<uint32_t> out;
  ASSERT_TRUE(png::decode(good.data(), good.size(), &w, &h, &out));
  // Every single flipped byte is caught (signature, lengths, CRCs, Adler).
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] ^= 0x10;
    EXPECT_FALSE(png::decode(bad.data(), bad.size(), &w, &h, &out)) << "byte " << i;
  }
  // Every cut-off file.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(png::decode(good.data(), n, &w, &h, &out)) << "first " << n << " bytes";
  // Bit depth 16 and interlacing are not read (with correct CRCs).
  for (auto [offset, value] : {std::pair{24, 16}, std::pair{28, 1}}) {
    std::vector<uint8_t> other = good;
    other[size_t(offset)] = uint8_t(value);
    const uint32_t crc = png::crc32(other.data() + 12, 17);
    for (int k = 0; k < 4; ++k) other[29 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
    EXPECT_FALSE(png::decode(other.data(), other.size(), &w, &h, &out)) << offset;
  }
}

TEST(Png, ChecksumsMatchZlibs) {
  for (const std::vector<uint8_t>& data : samples()) {
    EXPECT_EQ(png::crc32(data.data(), data.size()),
              uint32_t(crc32(0, data.data(), uInt(data.size()))));
    EXPECT_EQ(png::adler32(data.data(), data.size()),
              uint32_t(adler32(1, data.data(), uInt(data.size()))));
  }
}

}  // namespace
}  // namespace varleto::testing
