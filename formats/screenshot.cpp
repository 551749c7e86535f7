// Screenshots through the PNG encoder: the whole file is built in memory,
// then written durably.
#include "formats/screenshot.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "frame/png.h"
#include "sysfiles/durable_file.h"

namespace varleto {

bool saveScreenshot(const Surface& surface, const std::string& path, std::string* error) {
  const std::vector<unsigned char> png =
      png::encodeRgb(surface.pixels(), kSurfaceWidth, kSurfaceHeight);
  // Written whole or not at all, beside the file first.
  int why = 0;
  if (!writeFileDurably(path.c_str(), png.data(), png.size(), &why)) {
    if (error) {
      *error = "cannot write the screenshot " + path + ": " + std::strerror(why) +
               "; check that the folder exists, is writable and the disk has room";
    }
    return false;
  }
  return true;
}

}  // namespace varleto
