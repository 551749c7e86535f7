// Screenshots through the plain C++ PNG encoder: the whole file is built in
// memory, then written and checked.
#include "session/screenshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/png.h"

namespace varleto {

namespace {

// Writes the bytes to the file and makes sure they all got there.
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  int err = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) err = errno ? errno : EIO;
  if (err == 0 && std::fflush(f) != 0) err = errno ? errno : EIO;
  // A full disk may only show once the data reaches it. Devices and some
  // file systems cannot sync; that is no failure of the write.
  if (err == 0 && fsync(fileno(f)) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
    err = errno;
  }
  if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
  if (err == 0) return true;
  *why = std::strerror(err);
  // Leave no cut-off picture behind (but never remove anything but a file).
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
  return false;
}

}  // namespace

bool saveScreenshot(const Surface& surface, const std::string& path, std::string* error) {
  const std::vector<unsigned char> png =
      png::encodeRgb(surface.pixels(), kSurfaceWidth, kSurfaceHeight);
  std::string why;
  if (!writeFile(path, png, &why)) {
    if (error) {
      *error = "cannot write the screenshot " + path + ": " + why +
               "; check that the folder exists, is writable and the disk has room";
    }
    return false;
  }
  return true;
}

}  // namespace varleto
