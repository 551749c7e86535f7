#include "server/site.h"

#include <dirent.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "server/entry.h"
#include "server/head.h"
#include "server/tls.h"

namespace varleto::server {

namespace {

// The table of types, made from web/page/types.json by the build.
constexpr std::pair<const char*, const char*> kTypes[] = {
#include "site_types.inc"
};

// The kinds worth compressing: pictures are compressed already, but the
// game's sounds are plain PCM (gzip halves them).
bool compressible(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" ||
         type == "application/manifest+json" || type == "application/wasm" ||
         type == "image/svg+xml" || type == "image/x-icon" || type == "audio/wav";
}

// The gzip of bytes, at zlib's best; empty when it fails.
std::string gzip(const std::string& bytes) {
  // Zeroed fields make zlib use its own allocator.
  z_stream z{};
  // 15 is the largest window, and the added 16 asks for a gzip header and trailer in place of
  // zlib's.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // With deflateBound's room, a single deflate call with Z_FINISH can take the whole input, so any
  // result but Z_STREAM_END counts as failure below.
  std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// The day and month names come from the locale, so the text is a valid HTTP date only while the
// program keeps the C locale's time names.
std::string httpDate(int64_t seconds) {
  const time_t t = time_t(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// An HTTP date (IMF-fixdate, as every current client sends it); -1 if not.
int64_t parseHttpDate(const char* text) {
  tm parts{};
  const char* end = strptime(text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  // strptime stops where the format ends; text left after GMT makes the date invalid too.
  if (!end || *end) return -1;
  // timegm reads the parts as UTC, where mktime would apply the server's own time zone.
  return int64_t(timegm(&parts));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 may be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether an Accept-Encoding value takes gzip (not with q=0).
bool acceptsGzip(const char* header) {
  // The header is taken item by item, and an explicit word on gzip outranks the star: "*" alone
  // accepts it, while "gzip;q=0, *" sets gzRefused and so does not, in whichever order the two
  // come.
  if (!header) return false;
  std::string_view rest(header);
  bool star = false, gz = false, gzRefused = false;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string_view coding = trim(item.substr(0, semi));
    bool refused = false;
    if (semi != std::string_view::npos) {
      std::string_view params = trim(item.substr(semi + 1));
      if (params.starts_with("q=") || params.starts_with("Q=")) {
        const std::string_view q = trim(params.substr(2));
        // A weight made only of zeros and points, such as 0 or 0.000, is a refusal; 0.5 holds
        // another digit and accepts. Weights are not otherwise compared.
        refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    if (equalsNoCase(coding, "gzip") || equalsNoCase(coding, "x-gzip")) {
      gz = !refused;
      gzRefused = refused;
    } else if (coding == "*") {
      star = !refused;
    }
  }
  return gz || (star && !gzRefused);
}

// Whether an If-None-Match value names one of the tags (weak comparison).
bool noneMatch(std::string_view header, const std::string& tag, const std::string& other) {
  if (trim(header) == "*") return true;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    // Weak comparison ignores the W/ mark, so W/"x" matches "x".
    if (item.starts_with("W/")) item.remove_prefix(2);
    // Either tag will do, as both copies are made from the same body: a client that holds one of
    // them holds the current version.
    if (item == tag || (!other.empty() && item == other)) return true;
  }
  return false;
}

// A Range value of one range of bytes, resolved against size: true with
// [*first, *last] when satisfiable; false with *unsatisfiable set when it
// is a range past the end, false alone when it is none the server answers
// (no "bytes=", several ranges, bad syntax), and the whole file is sent.
bool byteRange(std::string_view value, uint64_t size, uint64_t* first, uint64_t* last,
               bool* unsatisfiable) {
  *unsatisfiable = false;
  value = trim(value);
  if (!value.starts_with("bytes=")) return false;
  value = trim(value.substr(6));
  if (value.find(',') != std::string_view::npos) return false;
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view a = trim(value.substr(0, dash)), b = trim(value.substr(dash + 1));
  auto number = [](std::string_view s, uint64_t* out) {
    // At most 18 digits keeps the value below 10^18, so strtoull can't overflow. A longer number
    // counts as bad syntax.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    *out = std::strtoull(std::string(s).c_str(), nullptr, 10);
    return true;
  };
  uint64_t x = 0, y = 0;
  // For a file of 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to the whole file, 0 to
  // 999.
  if (a.empty()) {
    // The last y bytes.
    if (!number(b, &y)) return false;
    // No last byte exists to name here, and size - 1 would wrap round for an empty file.
    if (y == 0 || size == 0) return *unsatisfiable = true, false;
    *first = size - std::min(y, size);
    *last = size - 1;
    return true;
  }
  if (!number(a, &x)) return false;
  if (b.empty()) {
    // An open end is cut to the last byte below: "900-" of 1000 bytes gives 900 to 999.
    y = UINT64_MAX;
  } else if (!number(b, &y) || y < x) {
    // An end before the start, such as "500-400", is bad syntax and not a range past the end, so
    // *unsatisfiable stays false.
    return false;
  }
  // This has to come before size - 1 is used: with size 0 every x stops here.
  if (x >= size) return *unsatisfiable = true, false;
  *first = x;
  *last = std::min(y, size - 1);
  return true;
}

// Null when the client did not send the header, which callers test for.
const char* header(MHD_Connection* c, const char* name) {
  return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

}  // namespace

const char* const kSitePolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
    "img-src 'self' blob: data:; media-src 'self' blob: data:; connect-src 'self'; "
    "worker-src 'self'; manifest-src 'self'; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'self'";

// One file of the site, and its answers made once: the whole file and its
// 304, plain and gzip.
struct Site::File {
  std::string type;
  std::string body;
  std::string gz;  // empty: sent only as it is
  std::string tag, gzTag;
  std::string modified;
  int64_t mtime = 0;
  bool hsts = false;
  MHD_Response* whole = nullptr;
  MHD_Response* wholeGz = nullptr;
  MHD_Response* unchanged = nullptr;
  MHD_Response* unchangedGz = nullptr;

  ~File() {
    // Dropping a response gives up only this File's reference. It happens before the strings the
    // responses point into are destroyed.
    for (MHD_Response* r : {whole, wholeGz, unchanged, unchangedGz})
      if (r) MHD_destroy_response(r);
  }

  // The headers every answer of this file carries.
  void describe(MHD_Response* r, bool zipped, bool withType) const {
    if (withType) MHD_add_response_header(r, "Content-Type", type.c_str());
    if (zipped) MHD_add_response_header(r, "Content-Encoding", "gzip");
    if (!gz.empty()) MHD_add_response_header(r, "Vary", "Accept-Encoding");
    MHD_add_response_header(r, "ETag", (zipped ? gzTag : tag).c_str());
    MHD_add_response_header(r, "Last-Modified", modified.c_str());
    // No name of the page's files carries its content's hash: every use
    // asks again, and the validators make that a 304.
    MHD_add_response_header(r, "Cache-Control", "no-cache");
    MHD_add_response_header(r, "Accept-Ranges", "bytes");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "same-origin");
    MHD_add_response_header(r, "Content-Security-Policy", kSitePolicy);
    if (hsts) MHD_add_response_header(r, "Strict-Transport-Security", kHstsValue);
  }

  // A 304 (libmicrohttpd gives it "Content-Length: 0"; clients take a
  // 304's length for nothing).
  static MHD_Response* notModified() {
    return MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  }

  // The whole file's answer and its 304, as bytes are sent (zipped or not).
  bool prepare(const std::string& bytes, bool zipped, MHD_Response** full, MHD_Response** same) {
    *full = MHD_create_response_from_buffer(bytes.size(), const_cast<char*>(bytes.data()),
                                            MHD_RESPMEM_PERSISTENT);
    *same = notModified();
    if (!*full || !*same) return false;
    describe(*full, zipped, true);
    describe(*same, zipped, false);
    return true;
  }

  bool prepare() {
    return prepare(body, false, &whole, &unchanged) &&
           (gz.empty() || prepare(gz, true, &wholeGz, &unchangedGz));
  }
};

const char* contentType(const std::string& path) {
  // The first entry whose ending fits wins, so the order of the table matters where one ending is
  // the tail of another.
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

bool siteFolder(const std::string& site, std::string* real, std::string* why) {
  // realpath gives an absolute path free of links, which walk needs for its test that a target
  // lies under the root. It allocates the string, so both ways out free it.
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

// Defined here, where File is complete: the map's unique_ptrs need its destructor, and the header
// only declares it.
Site::Site() = default;
Site::~Site() = default;

bool Site::load(const std::string& root, bool hsts, std::string* why) {
  hsts_ = hsts;
  root_ = root;
  if (root_.empty()) return true;
  if (!walk("", root_, 0, why)) return false;
  loaded_ = true;
  return true;
}

bool Site::walk(const std::string& url, const std::string& real, int depth, std::string* why) {
  struct stat st {};
  if (stat(real.c_str(), &st) != 0) return true;
  if (!seen_.insert(std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino))).second) return true;
  folders_.insert(url);
  DIR* dir = opendir(real.c_str());
  if (!dir) {
    *why = "the site folder " + real + " cannot be read: " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = real + "/" + name;
    // Links are followed while they stay inside the site.
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string target = resolved ? resolved : "";
    std::free(resolved);
    if (target.empty() || !(target.starts_with(root_ + "/") || root_ == "/")) continue;
    // stat never waits on a FIFO or a device; only folders and regular
    // files are taken.
    if (stat(target.c_str(), &st) != 0) continue;
    const std::string at = url + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      if (depth < 32 && !walk(at, target, depth + 1, why)) return false;
    } else if (S_ISREG(st.st_mode)) {
      if (!add(at, target, why)) return false;
    } else {
      std::fprintf(stderr, "varleto-server: %s in the site is not a regular file; not served\n",
                   path.c_str());
    }
  }
  return true;
}

bool Site::add(const std::string& url, const std::string& real, std::string* why) {
  // Opened without waiting (a FIFO put there since would wait for a
  // writer), and its kind and size taken once open: the size checked is
  // the size read.
  const int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return true;
  }
  const uint64_t size = uint64_t(st.st_size);
  if (files_.size() >= kMaxSiteFiles || bytes_ + size > kMaxSiteBytes) {
    close(fd);
    *why = "the site folder " + root_ +
           " holds more than 256 MiB or 10000 files: give the page's own folder (build-web/site)";
    return false;
  }
  auto file = std::make_unique<File>();
  file->hsts = hsts_;
  file->body.resize(size_t(size));
  size_t got = 0;
  while (got < file->body.size()) {
    const ssize_t n = read(fd, file->body.data() + got, file->body.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  file->body.resize(got);
  bytes_ += got;
  file->type = contentType(url);
  file->mtime = int64_t(st.st_mtime);
  file->modified = httpDate(file->mtime);
  const std::string hash = entryId(file->body);
  file->tag = "\"" + hash + "\"";
  if (compressible(file->type) && file->body.size() >= 128) {
    std::string gz = gzip(file->body);
    if (!gz.empty() && gz.size() < file->body.size() - file->body.size() / 10) {
      file->gz = std::move(gz);
      file->gzTag = "\"" + hash + ".gz\"";
      bytes_ += file->gz.size();
    }
  }
  if (!file->prepare()) {
    *why = "cannot prepare the site's answers (out of memory)";
    return false;
  }
  files_[url] = std::move(file);
  return true;
}

// A file of the site: no segment may leave the folder (no "." or "..").
int Site::answer(Request& r, const std::string& path) {
  MHD_Connection* c = r.mhd;
  std::string relative;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view segment = std::string_view(path).substr(at, end - at);
    if (segment == "." || segment == "..")
      return sendError(c, MHD_HTTP_BAD_REQUEST, "the path may not hold . or .. segments");
    if (!segment.empty()) {
      relative += '/';
      relative += segment;
    }
    at = end + 1;
  }
  auto found = files_.find(relative);
  if (found == files_.end() && folders_.count(relative))
    found = files_.find(relative + "/index.html");
  if (found == files_.end()) return sendError(c, MHD_HTTP_NOT_FOUND, "no such file");
  const File& f = *found->second;

  const char* range = header(c, "Range");
  // A range is of the bytes as they are; a whole answer may be gzip.
  const bool zipped = !f.gz.empty() && !range && acceptsGzip(header(c, "Accept-Encoding"));
  // Several If-None-Match fields are one list.
  bool conditional = false;
  const std::string tags = joinedHeader(c, "If-None-Match", &conditional);
  if (conditional) {
    if (noneMatch(tags, f.tag, f.gzTag))
      return MHD_queue_response(c, MHD_HTTP_NOT_MODIFIED, zipped ? f.unchangedGz : f.unchanged);
  } else if (const char* since = header(c, "If-Modified-Since")) {
    const int64_t t = parseHttpDate(since);
    if (t >= 0 && f.mtime <= t)
      return MHD_queue_response(c, MHD_HTTP_NOT_MODIFIED, zipped ? f.unchangedGz : f.unchanged);
  }
  if (range) {
    // If-Range: the range only of the very version the client holds.
    const char* ifRange = header(c, "If-Range");
    const bool current = !ifRange || trim(ifRange) == f.tag || trim(ifRange) == f.modified;
    uint64_t first = 0, last = 0;
    bool unsatisfiable = false;
    if (current && byteRange(range, f.body.size(), &first, &last, &unsatisfiable)) {
      MHD_Response* part = MHD_create_response_from_buffer(size_t(last - first + 1),
                                                           const_cast<char*>(f.body.data()) + first,
                                                           MHD_RESPMEM_PERSISTENT);
      if (!part) return MHD_NO;
      f.describe(part, false, true);
      const std::string span = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                               std::to_string(f.body.size());
      MHD_add_response_header(part, "Content-Range", span.c_str());
      noteBytes(c, size_t(last - first + 1));
      const int ret = MHD_queue_response(c, MHD_HTTP_PARTIAL_CONTENT, part);
      MHD_destroy_response(part);
      return ret;
    }
    if (current && unsatisfiable) {
      const std::string body = errorJson("the range asked for is past the end of the file");
      const std::string span = "bytes */" + std::to_string(f.body.size());
      Answer a{MHD_HTTP_RANGE_NOT_SATISFIABLE, &body};
      a.contentRange = span.c_str();
      return sendAnswer(c, a);
    }
  }
  noteBytes(c, zipped ? f.gz.size() : f.body.size());
  return MHD_queue_response(c, MHD_HTTP_OK, zipped ? f.wholeGz : f.whole);
}

}  // namespace varleto::server
