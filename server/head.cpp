#include "server/head.h"

#include <microhttpd.h>
#include <strings.h>

#include <cstring>
#include <string_view>

namespace varleto::server {

namespace {

struct Scan {
  // libmicrohttpd 0.9 keeps the fields where they arrived, in its read
  // buffer, each ended by a NUL written over its line's end, and measures
  // a value with strlen: a NUL inside a value cuts it short, and what
  // followed it is still there, before the next field's name. 0.9.75 has
  // no check of its own for it.
  bool inPlace = false;
  const char* end = nullptr;  // where the last field's value ended
  size_t bytes = 0;
  int hosts = 0, lengths = 0, encodings = 0;
  std::string length, encoding;
  bool badName = false, nul = false;
};

bool blank(char c) {
  return c == ' ' || c == '\t';
}

MHD_Result scanField(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                     size_t valueSize) {
  auto* s = static_cast<Scan*>(cls);
  s->bytes += keySize + valueSize + 4;
  if (s->inPlace && s->end && key > s->end && key - s->end < 256) {
    for (const char* p = s->end; p < key; ++p)
      if (*p != '\0' && *p != '\r' && *p != '\n' && !blank(*p)) s->nul = true;
  }
  s->end = value ? value + valueSize : nullptr;
  if (keySize == 0 || std::memchr(key, '\0', keySize)) s->badName = true;
  for (size_t i = 0; i < keySize; ++i)
    if (blank(key[i]) || key[i] == '\r' || key[i] == '\n') s->badName = true;
  if (value && std::memchr(value, '\0', valueSize)) s->nul = true;
  const std::string_view v(value ? value : "", value ? valueSize : 0);
  if (strcasecmp(key, "Host") == 0) ++s->hosts;
  if (strcasecmp(key, "Content-Length") == 0) {
    ++s->lengths;
    s->length = v;
  }
  if (strcasecmp(key, "Transfer-Encoding") == 0) {
    ++s->encodings;
    s->encoding = v;
  }
  return MHD_YES;
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

bool refuse(HeadRefusal* out, unsigned status, std::string why) {
  out->status = status;
  out->why = std::move(why);
  return false;
}

}  // namespace

bool checkHead(MHD_Connection* c, const char* version, const std::string& url, HeadRefusal* out) {
  Scan s;
  const char* library = MHD_get_version();
  s.inPlace = library && std::strncmp(library, "0.9.", 4) == 0;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, &scanField, &s);
  if (s.inPlace && s.end) {
    // After the last field come its line's end and the blank line's, each
    // a NUL by now (blanks and a line feed the library left between them):
    // anything else before the second NUL was inside the value.
    int nuls = 0;
    for (const char* p = s.end; nuls < 2 && p < s.end + 16; ++p) {
      if (*p == '\0')
        ++nuls;
      else if (!blank(*p) && *p != '\r' && *p != '\n')
        break;
    }
    if (nuls < 2) s.nul = true;
  }
  if (url.size() > kMaxHead) return refuse(out, MHD_HTTP_URI_TOO_LONG, "the URL is too long");
  if (url.size() + s.bytes > kMaxHead)
    return refuse(out, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                  "the request's headers are too large");
  if (s.badName)
    return refuse(out, MHD_HTTP_BAD_REQUEST,
                  "a header's name is empty or holds a blank (nothing may come before its colon)");
  if (s.nul) return refuse(out, MHD_HTTP_BAD_REQUEST, "a header holds a NUL byte");
  const bool http11 = version && strcasecmp(version, MHD_HTTP_VERSION_1_1) == 0;
  if (s.hosts > 1 || (http11 && s.hosts == 0))
    return refuse(out, MHD_HTTP_BAD_REQUEST, "an HTTP/1.1 request names its Host once");
  if (s.lengths > 1)
    return refuse(out, MHD_HTTP_BAD_REQUEST, "the request has more than one Content-Length");
  if (s.encodings > 0 && s.lengths > 0)
    return refuse(out, MHD_HTTP_BAD_REQUEST,
                  "the request has both Content-Length and Transfer-Encoding");
  if (s.encodings > 1)
    return refuse(out, MHD_HTTP_BAD_REQUEST, "the request has more than one Transfer-Encoding");
  if (s.lengths == 1) {
    const std::string_view v = trimmed(s.length);
    if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string_view::npos)
      return refuse(out, MHD_HTTP_BAD_REQUEST, "the Content-Length is not a number of bytes");
  }
  if (s.encodings == 1) {
    const std::string_view v = trimmed(s.encoding);
    if (v.size() != 7 || strncasecmp(v.data(), "chunked", 7) != 0) {
      // The body's end is known only when chunked comes last; any other
      // coding is one this server does not decode.
      const size_t comma = v.rfind(',');
      const std::string_view last =
          trimmed(comma == std::string_view::npos ? v : v.substr(comma + 1));
      const bool chunkedLast = last.size() == 7 && strncasecmp(last.data(), "chunked", 7) == 0;
      if (!chunkedLast)
        return refuse(out, MHD_HTTP_BAD_REQUEST,
                      "the request's Transfer-Encoding does not end with chunked");
      return refuse(out, MHD_HTTP_NOT_IMPLEMENTED,
                    "only the chunked Transfer-Encoding is taken (send the replay as it is)");
    }
  }
  return true;
}

namespace {

struct Join {
  const char* name;
  std::string out;
  bool present = false;
};

MHD_Result joinField(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* j = static_cast<Join*>(cls);
  if (strcasecmp(key, j->name) != 0) return MHD_YES;
  if (j->present) j->out += ", ";
  j->present = true;
  j->out += value ? value : "";
  return MHD_YES;
}

}  // namespace

std::string joinedHeader(MHD_Connection* c, const char* name, bool* present) {
  Join j{name, {}, false};
  MHD_get_connection_values(c, MHD_HEADER_KIND, &joinField, &j);
  *present = j.present;
  return j.out;
}

}  // namespace varleto::server
