// PNG in and out: the picture catalogue decoded from the embedded files, and
// screenshots written so that a file that says it was written really was.
// SDL_image (libpng underneath) is the other reader and writer they are
// checked against.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/screenshot.h"
#include "frame/catalogue.h"
#include "frame/png.h"

namespace varleto {
namespace {

namespace fs = std::filesystem;

// Screenshot tests send a generated frame through saveScreenshot into a temporary folder and read
// the file back with SDL_image; catalogue tests decode PNG bytes with the program's own decoder
// and compare the result with SDL_image's or with a computed colour. The fixture creates its
// folder before a test body runs and removes it afterwards, so tests share no files. Colours are
// compared as 0x00RRGGBB words, so SDL surfaces are first converted to RGB888 and their unused top
// byte is masked off. The icon is the exception: its four channels are compared as bytes.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/varleto-png-XXXXXX";
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code, remove_all reports trouble instead of throwing, so a cleanup problem
    // does not fail a test that passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

// A frame with something different in every pixel's channels.
Surface patterned() {
  Surface s;
  for (int y = 0; y < kSurfaceHeight; ++y) {
    for (int x = 0; x < kSurfaceWidth; ++x) {
      // Red follows x, green follows y and blue mixes both, so swapped channels or a shifted row
      // show up as mismatches. At (300, 2) red is 300 & 255 = 44, green is 2 and blue is 302 * 7 &
      // 255 = 66, giving 0x002C0242. The top byte stays 0, as the masked comparison needs.
      s.pixels()[y * kSurfaceWidth + x] =
          (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | uint32_t((x ^ y) * 7 & 0xFF);
    }
  }
  return s;
}

using Screenshot = TempDir;

TEST_F(Screenshot, RoundTripsEveryPixelAsAn800x600RgbPng) {
  const Surface frame = patterned();
  const std::string path = dir_ + "/shot.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(frame, path, &error)) << error;

  SDL_Surface* back = IMG_Load(path.c_str());
  ASSERT_NE(back, nullptr) << IMG_GetError();
  EXPECT_EQ(back->w, kSurfaceWidth);
  EXPECT_EQ(back->h, kSurfaceHeight);
  // The format is checked on the surface as loaded, because the conversion below would hide
  // whether the file held three channels or four.
  EXPECT_EQ(back->format->BitsPerPixel, 24) << SDL_GetPixelFormatName(back->format->format);
  EXPECT_EQ(back->format->Amask, 0u) << "no alpha channel";
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(back, SDL_PIXELFORMAT_RGB888, 0);
  ASSERT_NE(rgb, nullptr);
  int wrong = 0;
  for (int y = 0; y < kSurfaceHeight; ++y) {
    // The pitch counts bytes and may include padding, so the row is found through a byte pointer
    // before it is read as 32-bit pixels.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgb->pixels) +
                                                        y * rgb->pitch);
    for (int x = 0; x < kSurfaceWidth; ++x) {
      // The && makes wrong++ run for mismatches only. The first five get their own message, and
      // the rest are just counted for the check after the loop, which keeps a badly broken image
      // from flooding the log.
      if ((row[x] & 0x00FFFFFFu) != frame.at(x, y) && wrong++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  SDL_FreeSurface(rgb);
  SDL_FreeSurface(back);
}

TEST_F(Screenshot, FailsWithOneLineNamingTheFileWhenItCannotBeWrittenCompletely) {
  struct Case {
    const char* what;
    std::string path;
    // False where the path exists before the save, as the temporary folder and the device do;
    // looking for a leftover there would prove nothing.
    bool leavesNoFile;
  } cases[] = {
      {"folder missing", dir_ + "/no/such/folder/shot.png", true},
      {"path is a folder", dir_, false},
      {"not a writable place", "/proc/varleto-shot.png", true},
      // Opening works; the data cannot be stored.
      {"disk full", "/dev/full", false},
  };
  const Surface frame = patterned();
  for (const Case& c : cases) {
    // On Linux this device accepts an open and then fails writes with "no space left", so it
    // exercises errors that appear only once data is written or flushed. Systems without it skip
    // the case.
    if (c.path == "/dev/full" && !fs::exists("/dev/full")) continue;
    std::string error;
    EXPECT_FALSE(saveScreenshot(frame, c.path, &error)) << c.what;
    // The message must hold the full path as it was passed in, and stay on one line.
    EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
    if (c.leavesNoFile) {
      EXPECT_FALSE(fs::exists(c.path)) << c.what;
    }
  }
}

TEST(Catalogue, EveryPictureHasItsListedSizeAndTransparency) {
  std::string warning;
  const Catalogue c = loadCatalogue(&warning);
  // Shared by the three check calls below, so the limit of five named files runs across icones,
  // efeitos and varleto together. The order of those calls therefore has to match the order in
  // which the warning names files.
  int missing = 0;
  // Generic because the three groups have their own array types. Pictures, info and files are
  // parallel: index i means the same item in each.
  auto check = [&](const auto& pictures, const auto& info, const auto& files) {
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Picture& p = pictures[i];
      EXPECT_EQ(p.w, info[i].w) << info[i].name;
      EXPECT_EQ(p.h, info[i].h) << info[i].name;
      EXPECT_EQ(p.transparent, info[i].transparent) << info[i].name;
      EXPECT_EQ(p.px.size(), size_t(p.w) * size_t(p.h)) << info[i].name;
      // An entry listed with width 0 is an intentionally empty slot, so its empty file does not
      // count as missing.
      if (info[i].w > 0 && files[i].size == 0) {
        // Art not made yet: it draws nothing, and the warning names it (the
        // first few by name, the rest counted).
        if (++missing <= 5) {
          EXPECT_NE(warning.find(files[i].name), std::string::npos) << files[i].name;
        }
        // A missing transparent picture is filled with the see-through marker, a missing opaque
        // one with black.
        const uint32_t blank = p.transparent ? kTransparentPixel : 0u;
        EXPECT_EQ(std::count(p.px.begin(), p.px.end(), blank), std::ptrdiff_t(p.px.size()))
            << files[i].name;
      }
    }
  };
  check(c.icones, kIconesInfo, iconesFiles());
  check(c.efeitos, kEfeitosInfo, efeitosFiles());
  check(c.varleto, kPosesInfo, posesFiles());
  EXPECT_FALSE(c.icones[kEspaco].transparent) << "the space tile is opaque";
  EXPECT_EQ(c.efeitos[14].w, 0);
  EXPECT_EQ(c.efeitos[14].h, 0);
  EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
  if (missing == 0) {
    EXPECT_EQ(warning, "") << "every picture is there and good";
  } else if (missing > 5) {
    // With 7 files missing, five are named and the text must contain "and 2 more". With one to
    // five missing, the name checks above are enough.
    EXPECT_NE(warning.find("and " + std::to_string(missing - 5) + " more"), std::string::npos)
        << warning;
  }
}

// Encodes a w x h picture of the given SDL pixel format as PNG bytes, every
// pixel (r, g, b) = (x * 10, y * 20, 200).
std::vector<unsigned char> pngBytes(int w, int h, uint32_t format) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
      // SDL_MapRGBA packs the channels as the surface's format wants them and drops the alpha
      // where there is none, so one loop serves both kinds.
      row[x] = SDL_MapRGBA(s->format, uint8_t(x * 10), uint8_t(y * 20), 200, 255);
    }
  }
  // 64 KiB is ample for the tiny pictures used here; a much larger one could outgrow it and make
  // the save fail.
  std::vector<unsigned char> bytes(1 << 16);
  SDL_RWops* rw = SDL_RWFromMem(bytes.data(), int(bytes.size()));
  EXPECT_EQ(IMG_SavePNG_RW(s, rw, 0), 0) << IMG_GetError();
  // The stream position is the encoded length. Passing 0 to the save keeps the stream open so it
  // can still be asked, and the trim matters because a test cuts the result in half.
  bytes.resize(size_t(SDL_RWtell(rw)));
  SDL_RWclose(rw);
  SDL_FreeSurface(s);
  return bytes;
}

// Every embedded picture comes out pixel for pixel as libpng decodes it.
TEST(Catalogue, DecodesEveryEmbeddedPictureAsSdlImageDoes) {
  std::string warning;
  const Catalogue c = loadCatalogue(&warning);
  int compared = 0;
  // A failed ASSERT leaves only this lambda, so the remaining groups are still compared.
  auto same = [&](const auto& pictures, const auto& info, const auto& files) {
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (files[i].size == 0) continue;
      SDL_RWops* rw = SDL_RWFromConstMem(files[i].data, int(files[i].size));
      // The 1 hands the stream to SDL_image, which closes it even when loading fails.
      SDL_Surface* loaded = IMG_Load_RW(rw, 1);
      ASSERT_NE(loaded, nullptr) << info[i].name << ": " << IMG_GetError();
      SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
      ASSERT_NE(rgb, nullptr) << info[i].name;
      // Sizes have to agree before the loop, which indexes the picture by the surface's width and
      // height.
      ASSERT_EQ(rgb->w, pictures[i].w) << info[i].name;
      ASSERT_EQ(rgb->h, pictures[i].h) << info[i].name;
      int wrong = 0;
      for (int y = 0; y < rgb->h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(rgb->pixels) + y * rgb->pitch);
        for (int x = 0; x < rgb->w; ++x)
          wrong += (row[x] & 0x00FFFFFFu) != pictures[i].px[size_t(y * rgb->w + x)];
      }
      EXPECT_EQ(wrong, 0) << info[i].name;
      ++compared;
      SDL_FreeSurface(rgb);
      SDL_FreeSurface(loaded);
    }
  };
  same(c.icones, kIconesInfo, iconesFiles());
  same(c.efeitos, kEfeitosInfo, efeitosFiles());
  same(c.varleto, kPosesInfo, posesFiles());
  // Without this the test would pass having compared nothing if all the embedded files were empty.
  EXPECT_GT(compared, 0);
}

// The window's icon keeps its transparency: every pixel, alpha included, as
// libpng decodes it.
TEST(Catalogue, TheWindowIconDecodesWithItsAlphaAsSdlImageDoes) {
  const std::string path = VARLETO_SOURCE_DIR "/assets/icons/varleto-64.png";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  std::vector<uint8_t> bytes(1 << 20);
  // The buffer starts at 1 MiB and shrinks to the number of bytes read.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(png::decodeRgba(bytes.data(), bytes.size(), &w, &h, &rgba));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  SDL_Surface* loaded = IMG_Load(path.c_str());
  ASSERT_NE(loaded, nullptr) << IMG_GetError();
  // RGBA32 means the bytes R, G, B, A in memory on either endianness, so rows can be compared
  // directly with the decoder's output.
  SDL_Surface* want = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  ASSERT_NE(want, nullptr);
  int wrong = 0, clear = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(want->pixels) + y * want->pitch;
    // Counts differing rows, not pixels.
    wrong += std::memcmp(row, rgba.data() + size_t(y * w * 4), size_t(w * 4)) != 0;
    for (int x = 0; x < w; ++x) clear += row[x * 4 + 3] == 0;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(clear, 0);  // the corners around the head are see-through
  SDL_FreeSurface(want);
  SDL_FreeSurface(loaded);
  // A damaged icon is refused, not half drawn.
  EXPECT_FALSE(png::decodeRgba(bytes.data(), bytes.size() / 2, &w, &h, &rgba));
}

TEST(Catalogue, DecodesAnyPngFormatAndBlanksPicturesThatDoNotFit) {
  const std::vector<unsigned char> rgb = pngBytes(5, 4, SDL_PIXELFORMAT_RGB888);
  const std::vector<unsigned char> rgba = pngBytes(5, 4, SDL_PIXELFORMAT_ABGR8888);
  const std::vector<unsigned char> cut(rgb.begin(), rgb.begin() + rgb.size() / 2);
  const unsigned char junk[] = "not a picture at all";
  // w, h and transparent describe the item the catalogue expects, not the encoded 5 x 4 picture.
  // The data pointers borrow from the vectors above, which must outlive the table.
  struct Case {
    const char* what;
    const unsigned char* data;
    size_t size;
    int w, h;
    bool transparent;
    bool ok;
  } cases[] = {
      {"rgb", rgb.data(), rgb.size(), 5, 4, true, true},
      {"rgba", rgba.data(), rgba.size(), 5, 4, true, true},
      {"too wide for its item", rgb.data(), rgb.size(), 4, 4, true, false},
      {"too small for its item", rgb.data(), rgb.size(), 6, 5, true, false},
      {"cut short", cut.data(), cut.size(), 5, 4, true, false},
      {"junk", junk, sizeof junk, 5, 4, true, false},
      {"missing", nullptr, 0, 5, 4, true, false},
      {"missing opaque tile", nullptr, 0, 5, 4, false, false},
  };
  for (const Case& c : cases) {
    Picture p;
    const PictureInfo info{c.what, c.w, c.h, c.transparent};
    EXPECT_EQ(decodePngPicture(c.data, c.size, info, &p), c.ok) << c.what;
    // Failed decodes must also leave a picture of the listed size; asserting it first keeps the
    // pixel loop within bounds.
    ASSERT_EQ(p.w, c.w) << c.what;
    ASSERT_EQ(p.h, c.h) << c.what;
    ASSERT_EQ(p.px.size(), size_t(c.w * c.h)) << c.what;
    EXPECT_EQ(p.transparent, c.transparent) << c.what;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        // A good picture has its generated colour, for example (30, 40, 200) = 0x001E28C8 at x 3,
        // y 2. A refused one must be blank throughout, with no partly decoded rows left over.
        const uint32_t want = c.ok ? (uint32_t(x * 10) << 16) | (uint32_t(y * 20) << 8) | 200u
                              : c.transparent ? kTransparentPixel
                                              : 0u;
        EXPECT_EQ(p.px[size_t(y * c.w + x)], want) << c.what << " at " << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace varleto
