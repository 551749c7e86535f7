// PNG and zlib through stb, checked against zlib itself and against PNG
// files made here byte by byte (with zlib's checksums and deflate).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frame/catalogue.h"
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

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), uLong(data.size())), Z_OK);
  out.resize(size);
  return out;
}

void putU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& body) {
  putU32(out, uint32_t(body.size()));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), body.begin(), body.end());
  putU32(out, uint32_t(crc32(0, out->data() + start, uInt(out->size() - start))));
}

// A PNG file as a writer other than ours would make it: the header as
// given, the optional palette and transparency chunks, and the raw rows
// (filter bytes included) deflated by zlib, every CRC right.
struct PngLayout {
  uint32_t w = 1, h = 1;
  uint8_t depth = 8, type = 2, interlace = 0;
  std::vector<uint8_t> palette, transparency, rows;
};

std::vector<uint8_t> pngFile(const PngLayout& s) {
  std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> header;
  putU32(&header, s.w);
  putU32(&header, s.h);
  header.insert(header.end(), {s.depth, s.type, 0, 0, s.interlace});
  putChunk(&file, "IHDR", header);
  if (!s.palette.empty()) putChunk(&file, "PLTE", s.palette);
  if (!s.transparency.empty()) putChunk(&file, "tRNS", s.transparency);
  putChunk(&file, "IDAT", zlibCompress(s.rows));
  putChunk(&file, "IEND", {});
  return file;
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

TEST(Png, DeflatesWhatZlibAndTheReaderInflateBackExactly) {
  for (const std::vector<uint8_t>& data : samples()) {
    const std::vector<uint8_t> packed = png::deflateZlib(data);
    std::vector<uint8_t> byZlib(data.size() + 1);
    uLongf size = uLongf(byZlib.size());
    ASSERT_EQ(uncompress(byZlib.data(), &size, packed.data(), uLong(packed.size())), Z_OK)
        << data.size();
    byZlib.resize(size);
    EXPECT_EQ(byZlib, data);
    std::vector<uint8_t> back(data.size());
    EXPECT_TRUE(png::inflateZlib(packed.data(), packed.size(), back.data(), back.size()));
    EXPECT_EQ(back, data);
    // Runs pack: no stored-block bloat.
    if (data.size() == 100000) {
      EXPECT_LT(packed.size(), 1000u);
    }
  }
}

// stb's inflate reads zero bits past the end and checks no checksum: the
// stream is whole and unchanged, or it is refused.
TEST(Png, InflateRefusesStreamsCutChangedOrOfAnotherLength) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 3000; ++i) data.push_back(uint8_t((i * i) % 251));
  const std::vector<uint8_t> packed = png::deflateZlib(data);
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(png::inflateZlib(packed.data(), packed.size(), back.data(), back.size()));
  for (size_t n = 0; n < packed.size(); ++n)
    EXPECT_FALSE(png::inflateZlib(packed.data(), n, back.data(), back.size())) << "first " << n;
  for (size_t i = 0; i < packed.size(); ++i) {
    std::vector<uint8_t> bad = packed;
    bad[i] ^= 0x24;
    if (png::inflateZlib(bad.data(), bad.size(), back.data(), back.size())) {
      EXPECT_EQ(back, data) << "byte " << i;
    }
  }
  std::vector<uint8_t> longer(data.size() + 1);
  EXPECT_FALSE(png::inflateZlib(packed.data(), packed.size(), longer.data(), longer.size()));
  EXPECT_FALSE(png::inflateZlib(packed.data(), packed.size(), back.data(), back.size() - 1));
  EXPECT_FALSE(png::inflateZlib(nullptr, 0, back.data(), back.size()));
}

// Our screenshots, read back by zlib and by the reader.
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
    EXPECT_EQ(png::encodeRgb(px.data(), c.w, c.h), file) << "the same pixels, the same bytes";
    int w = 0, h = 0;
    std::vector<uint32_t> back;
    ASSERT_TRUE(png::decode(file.data(), file.size(), &w, &h, &back)) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(back, px);

    // The header says 8-bit RGB, not interlaced; every chunk's CRC is
    // zlib's; the IDAT streams inflate with zlib to the rows and filters.
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
    EXPECT_EQ(readU32(file.data() + 16), uint32_t(c.w));
    EXPECT_EQ(readU32(file.data() + 20), uint32_t(c.h));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 24, file.begin() + 29),
              (std::vector<uint8_t>{8, 2, 0, 0, 0}));
    std::vector<uint8_t> idat;
    std::string last;
    for (size_t pos = 8; pos + 12 <= file.size();) {
      const uint32_t length = readU32(file.data() + pos);
      ASSERT_LE(pos + 12 + length, file.size());
      last.assign(file.begin() + long(pos) + 4, file.begin() + long(pos) + 8);
      EXPECT_EQ(readU32(file.data() + pos + 8 + length),
                uint32_t(crc32(0, file.data() + pos + 4, length + 4)))
          << last;
      if (last == "IDAT")
        idat.insert(idat.end(), file.begin() + long(pos) + 8,
                    file.begin() + long(pos + 8 + length));
      pos += 12 + length;
    }
    EXPECT_EQ(last, "IEND");
    std::vector<uint8_t> raw(size_t(c.h) * (size_t(c.w) * 3 + 1));
    uLongf rawSize = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &rawSize, idat.data(), uLong(idat.size())), Z_OK);
    EXPECT_EQ(rawSize, raw.size());
  }
  // A frame of flat areas and tiles packs well: no stored-block bloat.
  std::vector<uint32_t> frame(800 * 600, 0x000010u);
  EXPECT_LT(png::encodeRgb(frame.data(), 800, 600).size(), 20000u);
}

// Files of every colour type and depth as another writer makes them,
// decoded to what they show: pixel (x, y) has red x * 10, green y * 20 and
// blue 200 where the format has colour, grey x * 10 + y where it has not;
// alpha is dropped, 16-bit samples keep their high byte.
TEST(Png, DecodesEveryColourTypeAndDepthToTheirPixels) {
  constexpr int kW = 7, kH = 5;
  std::vector<uint8_t> palette;
  for (int i = 0; i < kW * kH; ++i) palette.insert(palette.end(), {uint8_t(i * 7), 99, uint8_t(i)});
  auto colour = [](int x, int y) { return uint32_t(x * 10) << 16 | uint32_t(y * 20) << 8 | 200u; };
  auto grey = [](int x, int y) { return uint32_t(x * 10 + y) * 0x010101u; };
  auto fromPalette = [](int x, int y) {
    const uint32_t i = uint32_t(y * kW + x);
    return uint32_t(i * 7) << 16 | 99u << 8 | i;
  };
  struct Case {
    const char* what;
    uint8_t depth, type;
    std::vector<uint8_t> palette, transparency;
    std::function<std::vector<uint8_t>(int, int)> sample;
    std::function<uint32_t(int, int)> want;
  };
  auto rgb = [](int x, int y) {
    return std::vector<uint8_t>{uint8_t(x * 10), uint8_t(y * 20), 200};
  };
  auto g = [](int x, int y) { return std::vector<uint8_t>{uint8_t(x * 10 + y)}; };
  const Case cases[] = {
      {"grey", 8, 0, {}, {}, g, grey},
      {"grey 16-bit",
       16,
       0,
       {},
       {},
       [](int x, int y) {
         return std::vector<uint8_t>{uint8_t(x * 10 + y), 0x55};
       },
       grey},
      {"grey with alpha",
       8,
       4,
       {},
       {},
       [](int x, int y) {
         return std::vector<uint8_t>{uint8_t(x * 10 + y), uint8_t(x * 30)};
       },
       grey},
      {"rgb", 8, 2, {}, {}, rgb, colour},
      {"rgb with a transparent colour", 8, 2, {}, {0, 0, 0, 20, 0, 200}, rgb, colour},
      {"rgb 16-bit",
       16,
       2,
       {},
       {},
       [](int x, int y) {
         return std::vector<uint8_t>{uint8_t(x * 10), 0x12, uint8_t(y * 20), 0x34, 200, 0x56};
       },
       colour},
      {"rgba",
       8,
       6,
       {},
       {},
       [](int x, int y) {
         return std::vector<uint8_t>{uint8_t(x * 10), uint8_t(y * 20), 200, uint8_t(y * 50)};
       },
       colour},
      {"palette",
       8,
       3,
       palette,
       {},
       [](int x, int y) { return std::vector<uint8_t>{uint8_t(y * kW + x)}; },
       fromPalette},
      {"palette with alpha",
       8,
       3,
       palette,
       {0, 128, 255, 3},
       [](int x, int y) { return std::vector<uint8_t>{uint8_t(y * kW + x)}; },
       fromPalette},
  };
  for (const Case& c : cases) {
    PngLayout layout;
    layout.w = kW;
    layout.h = kH;
    layout.depth = c.depth;
    layout.type = c.type;
    layout.palette = c.palette;
    layout.transparency = c.transparency;
    for (int y = 0; y < kH; ++y) {
      layout.rows.push_back(0);  // no filter
      for (int x = 0; x < kW; ++x) {
        const std::vector<uint8_t> s = c.sample(x, y);
        layout.rows.insert(layout.rows.end(), s.begin(), s.end());
      }
    }
    const std::vector<uint8_t> file = pngFile(layout);
    Picture p;
    ASSERT_TRUE(decodePngPicture(file.data(), file.size(), PictureInfo{c.what, kW, kH, true}, &p))
        << c.what;
    ASSERT_EQ(p.px.size(), size_t(kW * kH)) << c.what;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        EXPECT_EQ(p.px[size_t(y * kW + x)], c.want(x, y)) << c.what << " at " << x << ", " << y;
  }
}

// VmPeak of /proc/self/status, in kB.
long peakVirtualKilobytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmPeak:", 7) == 0) kb = std::atol(line + 7);
  std::fclose(f);
  return kb;
}

// A file's header is not trusted: one that says it is of another size than
// the picture it must be, or of no size, or huge, or whose pixel data says
// it is longer than the file, is refused before any memory is taken for
// it. Each of these files is a few dozen bytes; a header of 16384 x 16384
// alone would ask for more than a gigabyte.
TEST(Png, RefusesFilesWhoseHeaderIsNotTheirSizeWithoutAllocatingForThem) {
  auto file = [](uint32_t w, uint32_t h, uint8_t type, std::vector<uint8_t> rows) {
    PngLayout s;
    s.w = w;
    s.h = h;
    s.type = type;
    s.rows = std::move(rows);
    return pngFile(s);
  };
  std::vector<uint8_t> goodRows;
  for (int y = 0; y < 4; ++y) {
    goodRows.push_back(0);
    for (int x = 0; x < 6 * 3; ++x) goodRows.push_back(uint8_t(x * 9 + y));
  }
  const std::vector<uint8_t> good = file(6, 4, 2, goodRows);
  const std::vector<uint8_t> bomb = file(16384, 16384, 6, {});
  ASSERT_EQ(bomb.size(), 65u);
  std::vector<uint8_t> hugeIdat = good;  // the length of the chunk after IHDR
  hugeIdat[33] = 0x4E;
  std::vector<uint8_t> emptyIdatFirst(good.begin(), good.begin() + 33);
  putChunk(&emptyIdatFirst, "IDAT", {});
  emptyIdatFirst.insert(emptyIdatFirst.end(), good.begin() + 33, good.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int w, h;  // the size the catalogue expects
  };
  const std::vector<Case> cases = {
      {"16384 x 16384 for a 6 x 4 picture", bomb, 6, 4},
      {"16384 x 16384 rgb", file(16384, 16384, 2, {}), 6, 4},
      {"its width, 16384 rows", file(6, 16384, 2, {}), 6, 4},
      {"16384 wide, its height", file(16384, 4, 2, {}), 6, 4},
      {"2^31 - 1 x 2^31 - 1", file(0x7FFFFFFF, 0x7FFFFFFF, 6, {}), 6, 4},
      {"0 x 0", file(0, 0, 2, {}), 6, 4},
      {"a good file of another size", good, 6, 5},
      {"its size with no pixels", file(6, 4, 2, {}), 6, 4},
      {"its size with pixel data that says it is 1.3 GB long", hugeIdat, 6, 4},
      {"its size without its last chunk", {good.begin(), good.end() - 12}, 6, 4},
      // Allowed by PNG, but stb would copy it through a null pointer.
      {"its size with an empty pixel-data chunk first", emptyIdatFirst, 6, 4},
      {"its size with half the rows", file(6, 4, 2, {goodRows.begin(), goodRows.begin() + 38}), 6,
       4},
      {"the signature alone", {good.begin(), good.begin() + 8}, 6, 4},
      {"the header cut", {good.begin(), good.begin() + 20}, 6, 4},
      {"not a PNG", std::vector<uint8_t>(100, 'x'), 6, 4},
      {"nothing", {}, 6, 4},
  };
  Picture p;
  ASSERT_TRUE(decodePngPicture(good.data(), good.size(), PictureInfo{"good", 6, 4, true}, &p));
  for (int i = 0; i < 6 * 4; ++i) {
    const uint32_t first = uint32_t((i % 6) * 27 + i / 6);  // red of pixel i
    EXPECT_EQ(p.px[size_t(i)], first << 16 | (first + 9) << 8 | (first + 18)) << "pixel " << i;
  }

  // In a child process, so that its peak of memory is its own: each case is
  // refused, leaves a blank picture of the catalogue's size, and the peak
  // grows by no more than a few megabytes altogether.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    std::string report;
    const long before = peakVirtualKilobytes();
    for (const Case& c : cases) {
      Picture q;
      const bool decoded =
          decodePngPicture(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(),
                           PictureInfo{c.what, c.w, c.h, true}, &q);
      const bool blank = q.w == c.w && q.h == c.h && q.px.size() == size_t(c.w * c.h) &&
                         std::count(q.px.begin(), q.px.end(), kTransparentPixel) == c.w * c.h;
      if (decoded || !blank)
        report += std::string(c.what) + (decoded ? ": decoded; " : ": not blank; ");
      int w = 0, h = 0;
      std::vector<uint32_t> px;
      if (png::decode(c.bytes.data(), c.bytes.size(), &w, &h, &px) && size_t(w) * size_t(h) > 4096)
        report += std::string(c.what) + ": decoded at its own size; ";
    }
    const long grown = peakVirtualKilobytes() - before;
    if (before < 0 || grown > 32 * 1024)
      report += "the peak of memory grew by " + std::to_string(grown) + " kB";
    const ssize_t ignored = write(out[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child died: " << status;
  EXPECT_EQ(report, "");
}

TEST(Png, RefusesFilesCutOffBeforeTheirEnd) {
  std::vector<uint32_t> px(16 * 8);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 0x030507u) & 0xFFFFFFu;
  const std::vector<uint8_t> good = png::encodeRgb(px.data(), 16, 8);
  std::vector<uint32_t> out;
  ASSERT_TRUE(png::decodeSized(good.data(), good.size(), 16, 8, &out));
  // Up to the last chunk, which holds nothing.
  for (size_t n = 0; n < good.size() - 12; ++n)
    EXPECT_FALSE(png::decodeSized(good.data(), n, 16, 8, &out)) << "first " << n << " bytes";
}

TEST(Png, AdlerMatchesZlibs) {
  for (const std::vector<uint8_t>& data : samples()) {
    EXPECT_EQ(png::adler32(data.data(), data.size()),
              uint32_t(adler32(1, data.data(), uInt(data.size()))));
  }
}

}  // namespace
}  // namespace varleto::testing
