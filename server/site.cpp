#include "server/site.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace varleto::server {

namespace {

// The table of types, made from web/page/types.json by the build.
constexpr std::pair<const char*, const char*> kTypes[] = {
#include "site_types.inc"
};

}  // namespace

const char* contentType(const std::string& path) {
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

bool siteFolder(const std::string& site, std::string* real, std::string* why) {
  char* path = realpath(site.c_str(), nullptr);
  struct stat st {};
  if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "the site folder " + site +
           " cannot be opened: " + (path ? "not a folder" : std::strerror(errno));
    std::free(path);
    return false;
  }
  *real = path;
  std::free(path);
  return true;
}

// A file of the site: no segment may leave the folder (no "." or ".."), and
// the file found, links resolved, must still lie inside it.
int Site::answer(Request& r, const std::string& path) {
  MHD_Connection* c = r.mhd;
  std::string relative;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(at, end - at);
    if (segment == "." || segment == "..")
      return sendError(c, MHD_HTTP_BAD_REQUEST, "the path may not hold . or .. segments");
    if (!segment.empty()) relative += "/" + segment;
    at = end + 1;
  }
  std::string file = root_ + relative;
  struct stat st {};
  if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) file += "/index.html";
  char* real = realpath(file.c_str(), nullptr);
  const bool inside = real && (std::string_view(real).starts_with(root_ + "/") || root_ == "/");
  const int fd = inside ? open(real, O_RDONLY | O_CLOEXEC | O_NOCTTY) : -1;
  std::free(real);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return sendError(c, MHD_HTTP_NOT_FOUND, "no such file");
  }
  MHD_Response* response = MHD_create_response_from_fd64(uint64_t(st.st_size), fd);
  if (!response) {
    close(fd);
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", contentType(file));
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Cache-Control", "no-cache");
  const int ret = MHD_queue_response(c, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return ret;
}

}  // namespace varleto::server
