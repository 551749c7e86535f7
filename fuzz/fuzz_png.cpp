// Fuzzing the PNG reader the way the catalogue uses it, and the zlib streams
// of the glyph atlas. Every input is read as a picture that must be 16 x 12
// and as a zlib stream of 4096 bytes:
//  - a picture decodes only when its header says 16 x 12, to 192 pixels,
//    and writing those pixels and reading them back gives them again;
//  - whatever the header says, the reader takes memory for no more than
//    the picture it must be (run with -malloc_limit_mb, fuzz/run.sh);
//  - a stream inflates only to exactly its length, and deflating that
//    again and inflating it gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame/png.h"

namespace {

constexpr int kW = 16;
constexpr int kH = 12;
constexpr size_t kStream = 4096;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz_png: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varleto;
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  const bool sized = png::dimensions(data, size, &w, &h) && w == kW && h == kH;
  if (png::decodeSized(data, size, kW, kH, &px)) {
    if (!sized) fault("decoded a picture whose header gives another size");
    if (px.size() != size_t(kW * kH)) fault("decoded to the wrong number of pixels");
    for (uint32_t p : px)
      if (p > 0xFFFFFFu) fault("a pixel with more than 24 bits");
    const std::vector<uint8_t> again = png::encodeRgb(px.data(), kW, kH);
    std::vector<uint32_t> back;
    if (!png::decodeSized(again.data(), again.size(), kW, kH, &back) || back != px)
      fault("the decoded pixels do not survive being written and read again");
  }

  std::vector<uint8_t> out(kStream);
  if (png::inflateZlib(data, size, out.data(), out.size())) {
    const std::vector<uint8_t> packed = png::deflateZlib(out);
    std::vector<uint8_t> back(kStream);
    if (!png::inflateZlib(packed.data(), packed.size(), back.data(), back.size()) || back != out)
      fault("an inflated stream does not survive being deflated and inflated again");
  }
  return 0;
}
