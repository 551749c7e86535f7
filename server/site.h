// The page's site, served beside the API on the same origin: the files of
// one folder, none outside it.
#pragma once

#include <string>

#include "server/request.h"

namespace varleto::server {

// The real path of a --site folder; false with *why (one line) when it is
// not a folder that can be opened.
bool siteFolder(const std::string& site, std::string* real, std::string* why);

// The Content-Type of a file of the site, by its name's ending (the table
// the page's own server shares, web/page/types.json).
const char* contentType(const std::string& path);

class Site {
 public:
  // root: a real path (see siteFolder); empty: no site.
  explicit Site(std::string root) : root_(std::move(root)) {}
  bool empty() const { return root_.empty(); }

  // Answers a GET or HEAD of path (decoded) with its file.
  int answer(Request& r, const std::string& path);

 private:
  std::string root_;
};

}  // namespace varleto::server
