// The page's site, served beside the API on the same origin. The folder is
// read once, at start, into memory: every regular file in it (links followed
// while they stay inside), nothing else, each with its validators (a strong
// ETag from its content, Last-Modified from the file) and, for the kinds
// that compress, a gzip copy made then. A request never touches the file
// system, so no client can make an event thread wait on it (a FIFO or a
// device in the folder is skipped), and a new version of the page takes a
// restart of the server.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "server/request.h"

struct MHD_Response;

namespace varleto::server {

// The real path of a --site folder; false with *why (one line) when it is
// not a folder that can be opened.
bool siteFolder(const std::string& site, std::string* real, std::string* why);

// The Content-Type of a file of the site, by its name's ending (the table
// the page's own server shares, web/page/types.json).
const char* contentType(const std::string& path);

// What the site may hold: it is kept in memory.
constexpr size_t kMaxSiteBytes = size_t(256) << 20;
constexpr size_t kMaxSiteFiles = 10000;

// The Content-Security-Policy of the site's answers: everything from the
// site itself; the game is WebAssembly, compiled by the page.
extern const char* const kSitePolicy;

class Site {
 public:
  Site();
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Reads the folder at root (a real path, see siteFolder); false with
  // *why (one line) when it cannot, or holds more than kMaxSiteBytes or
  // kMaxSiteFiles. Warnings (files skipped) go to standard error.
  // With hsts, every answer says Strict-Transport-Security (over TLS).
  bool load(const std::string& root, bool hsts, std::string* why);
  bool empty() const { return !loaded_; }

  // Answers a GET or HEAD of path (decoded): 200, 206, 304, 416, or 404.
  int answer(Request& r, const std::string& path);

 private:
  struct File;
  bool add(const std::string& url, const std::string& real, std::string* why);
  bool walk(const std::string& url, const std::string& real, int depth, std::string* why);

  bool loaded_ = false;
  bool hsts_ = false;
  std::string root_;
  size_t bytes_ = 0;
  std::unordered_map<std::string, std::unique_ptr<File>> files_;  // by URL path, "/a/b.js"
  std::unordered_set<std::string> folders_;                       // "" is the top
  std::set<std::pair<uint64_t, uint64_t>> seen_;  // folders walked (device, inode): no loops
};

}  // namespace varleto::server
