/*
 * Measures and draws text from ready glyph masks, and turns the set of faces into a packed byte
 * string and back. AtlasText unpacks the embedded string once in its constructor, corrects each
 * face's space with finishFace and then looks faces up by exact size. Measuring and drawing both
 * map characters through glyphIndex and add up the same advances, so a text's width agrees with
 * where the pen ends.
 */
#include "frame/glyphs.h"

#include <cstring>

#include "frame/catalogue.h"
#include "frame/png.h"
#include "frame/surface.h"

namespace varleto {

void finishFace(GlyphFace* face) {
  Glyph& space = face->glyphs[size_t(glyphIndex(' '))];
  const Glyph& digit = face->glyphs[size_t(glyphIndex('0'))];
  const Glyph& blank = face->glyphs[size_t(glyphIndex('!'))];
  // Doubling the space avoids rounding half a digit: beside a 22 px digit a space of 10 is widened
  // and one of 11 is left.
  if (2 * space.advance < digit.advance) space.advance = blank.advance;
}

// Sums advances, not ink, so a mask reaching past its advance is not counted; an empty text
// measures 0.
int faceTextWidth(const GlyphFace& face, std::string_view text) {
  int width = 0;
  for (char c : text) width += face.glyphs[size_t(glyphIndex(c))].advance;
  return width;
}

void drawFaceText(Surface& surface, const GlyphFace& face, int x, int y, std::string_view text,
                  uint32_t pixel) {
  if (!surface.drawing()) return;
  // 64 bits, since x may lie near the ends of int before the advances are added.
  int64_t pen = x;
  for (char c : text) {
    const Glyph& g = face.glyphs[size_t(glyphIndex(c))];
    const int64_t gx = pen + g.left;
    const int64_t gy = int64_t(y) + g.top;
    // Glyphs wholly off the surface are skipped, which also keeps far-off
    // positions from overflowing an int.
    if (g.w > 0 && gx < kSurfaceWidth && gx + g.w > 0 && gy < kSurfaceHeight && gy + g.h > 0) {
      // Mask rows are stored without padding, so the pitch is the glyph's width.
      surface.blendMask(face.masks.data() + g.offset, g.w, g.h, g.w, int(gx), int(gy), pixel);
    }
    // Skipped glyphs move the pen too, so a text starting left of the surface still comes in at
    // the right column.
    pen += g.advance;
  }
}

namespace {

constexpr char kMagic[4] = {'V', 'G', 'L', 'Y'};
constexpr uint8_t kVersion = 1;

// Keeps the low 16 bits, low byte first: -3 becomes FD FF, which Reader::i16 turns back into -3.
void put16(std::vector<uint8_t>* out, int v) {
  out->push_back(uint8_t(v & 0xFF));
  out->push_back(uint8_t((v >> 8) & 0xFF));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(uint8_t(v >> shift));
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool bytes(size_t n, const uint8_t** p) {
    // pos_ never passes size_, so the subtraction cannot wrap, whereas pos_ + n could for a huge
    // n.
    if (size_ - pos_ < n) return false;
    *p = data_ + pos_;
    pos_ += n;
    return true;
  }
  bool u8(uint8_t* v) {
    const uint8_t* p;
    if (!bytes(1, &p)) return false;
    *v = p[0];
    return true;
  }
  bool i16(int16_t* v) {
    const uint8_t* p;
    if (!bytes(2, &p)) return false;
    *v = int16_t(uint16_t(p[0] | p[1] << 8));
    return true;
  }
  bool u32(uint32_t* v) {
    const uint8_t* p;
    if (!bytes(4, &p)) return false;
    *v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  }
  bool done() const { return pos_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

// Nine plain bytes (magic, version, body length) come before the zlib stream, so unpackFaces can
// refuse a wrong string before inflating. The two functions must keep the same field order.
std::vector<uint8_t> packFaces(const std::array<GlyphFace, kGameTextSizes.size()>& faces) {
  std::vector<uint8_t> body;
  body.push_back(uint8_t(faces.size()));
  for (size_t f = 0; f < faces.size(); ++f) {
    const GlyphFace& face = faces[f];
    body.push_back(kGameTextSizes[f]);
    put16(&body, face.ascent);
    put16(&body, face.height);
    put16(&body, face.lineSkip);
    for (const Glyph& g : face.glyphs) {
      for (int v : {g.advance, g.left, g.top, g.w, g.h}) put16(&body, v);
      put32(&body, g.offset);
    }
    put32(&body, uint32_t(face.masks.size()));
    body.insert(body.end(), face.masks.begin(), face.masks.end());
  }
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  out.push_back(kVersion);
  put32(&out, uint32_t(body.size()));
  const std::vector<uint8_t> packed = png::deflateZlib(body);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// On false, *faces may be partly overwritten.
bool unpackFaces(const uint8_t* data, size_t size,
                 std::array<GlyphFace, kGameTextSizes.size()>* faces) {
  if (data == nullptr) return false;
  Reader head(data, size);
  const uint8_t* magic;
  uint8_t version = 0;
  uint32_t bodySize = 0;
  if (!head.bytes(4, &magic) || std::memcmp(magic, kMagic, 4) != 0) return false;
  if (!head.u8(&version) || version != kVersion || !head.u32(&bodySize)) return false;
  // The length comes from the data and is allocated before inflating, hence the limit of 64 MiB.
  if (bodySize > (1u << 26)) return false;
  std::vector<uint8_t> body(bodySize);
  // The header reads above succeeded, so size is at least 9 and size - 9 cannot wrap.
  if (!png::inflateZlib(data + 9, size - 9, body.data(), body.size())) return false;

  Reader in(body.data(), body.size());
  uint8_t count = 0;
  if (!in.u8(&count) || count != faces->size()) return false;
  for (size_t f = 0; f < faces->size(); ++f) {
    GlyphFace& face = (*faces)[f];
    uint8_t points = 0;
    int16_t ascent, height, lineSkip;
    if (!in.u8(&points) || points != kGameTextSizes[f] || !in.i16(&ascent) || !in.i16(&height) ||
        !in.i16(&lineSkip))
      return false;
    face.ascent = ascent;
    face.height = height;
    face.lineSkip = lineSkip;
    for (Glyph& g : face.glyphs) {
      if (!in.i16(&g.advance) || !in.i16(&g.left) || !in.i16(&g.top) || !in.i16(&g.w) ||
          !in.i16(&g.h) || !in.u32(&g.offset))
        return false;
    }
    uint32_t maskSize = 0;
    const uint8_t* masks;
    if (!in.u32(&maskSize) || !in.bytes(maskSize, &masks)) return false;
    face.masks.assign(masks, masks + maskSize);
    // Every mask lies inside the face's bytes.
    for (const Glyph& g : face.glyphs) {
      // Signs and offset are tested first, because the casts and the subtraction would wrap
      // otherwise. With 100 mask bytes, a 3 x 4 glyph at offset 90 is refused: 12 > 10.
      if (g.w < 0 || g.h < 0 || g.offset > maskSize ||
          size_t(g.w) * size_t(g.h) > maskSize - g.offset)
        return false;
    }
  }
  // Leftover bytes mean another layout, so they fail too.
  return in.done();
}

AtlasText::AtlasText() {
  const EmbeddedFile& file = glyphAtlasFile();
  ok_ = unpackFaces(file.data, file.size, &faces_);
  // Drops faces filled before the failure.
  if (!ok_) faces_ = {};
  if (ok_) {
    for (GlyphFace& face : faces_) finishFace(&face);
  }
}

// The pointer refers into faces_ and lasts as long as this object; a size not in the list gives
// nullptr, not the nearest face.
const GlyphFace* AtlasText::face(uint8_t points) const {
  if (!ok_) return nullptr;
  for (size_t i = 0; i < kGameTextSizes.size(); ++i) {
    if (kGameTextSizes[i] == points) return &faces_[i];
  }
  return nullptr;
}

int AtlasText::textWidth(std::string_view text, uint8_t points) {
  const GlyphFace* f = face(points);
  return f ? faceTextWidth(*f, text) : 0;
}

void AtlasText::drawText(Surface& surface, int x, int y, std::string_view text, uint8_t points,
                         Color color) {
  if (const GlyphFace* f = face(points))
    drawFaceText(surface, *f, x, y, text, pixelFromColor(color));
}

}  // namespace varleto
