/*
 * Turns the command line into an Options, and supplies the help text and the default store URL.
 * parseOptions walks the arguments once, writes values over the defaults already in the struct and
 * stops at the first error, leaving earlier values set. Numbers are checked against their ranges
 * here; addresses, the site folder and the URL are checked afterwards by readCommandLine in
 * main.cpp, which calls defaultDatabase when no database was named.
 */
#include "server/options.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "sysfiles/record_file.h"
#include "formats/replay.h"

namespace varleto::server {

// The defaults in this text are written out by hand: one changed in Options has to be changed here
// too.
std::string usage() {
  return "usage: varleto-server [--listen ADDR:PORT] [--site DIR] [--database URL]\n"
         "  --listen ADDR:PORT      where to answer (default 127.0.0.1:8080; [::1]:8080 for IPv6;\n"
         "                          port 0 picks a free one, printed at start)\n"
         "  --site DIR              also serve the page's site from DIR (build-web/site)\n"
         "  --database URL          sqlite:PATH (default sqlite:$XDG_DATA_HOME/varleto/scores.db)\n"
         "                          or postgresql://USER@HOST/DB?... for a store shared by "
         "servers\n"
         "  --workers N             verification threads (default: one a core)\n"
         "  --queue N               submissions that may wait for a worker (default 64); more: "
         "503\n"
         "  --queue-ticks N         ticks of play those may hold together (default 2160000); "
         "more: 503\n"
         "  --submit-rate N         submissions a minute per address (default 30; 0: no limit)\n"
         "  --verify-rate N         ticks of play verified a minute per address (default 216000,\n"
         "                          an hour of play; 0: no limit)\n"
         "  --request-rate N        requests a minute per address (default 1200; 0: no limit)\n"
         "  --max-connections N     open connections at most (default 1024)\n"
         "  --connections-per-address N  (default 64; 0: no limit, e.g. behind a proxy)\n"
         "  --timeout SECONDS       for a request's headers and an idle connection (default 10);\n"
         "                          a request's body must arrive within three times it\n"
         "  --help, --version\n";
}

bool parseOptions(const std::vector<std::string>& args, Options* out, std::string* why) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      // Parsing goes on after --help, so a bad option behind it still fails the whole command
      // line.
      out->help = true;
      continue;
    }
    if (a == "--version") {
      out->version = true;
      continue;
    }
    struct Numeric {
      const char* name;
      unsigned* value;
      unsigned lo, hi;
    };
    // Both ends of a range are allowed. --workers starts at 1, so the 0 that stands for one a core
    // comes from leaving the option out. A row added here is enough for a new numeric option:
    // takesValue and the loop below both read the table.
    const Numeric numerics[] = {
        {"--workers", &out->workers, 1, 256},
        {"--queue", &out->queue, 1, 100000},
        {"--queue-ticks", &out->queueTicks, 216000, 1000000000},
        {"--submit-rate", &out->submitRate, 0, 1000000},
        {"--verify-rate", &out->verifyRate, 0, 1000000000},
        {"--request-rate", &out->requestRate, 0, 10000000},
        {"--max-connections", &out->maxConnections, 1, 1000000},
        {"--connections-per-address", &out->connectionsPerAddress, 0, 1000000},
        {"--timeout", &out->timeout, 1, 3600},
    };
    const bool takesValue = a == "--listen" || a == "--site" || a == "--database" ||
                            std::any_of(std::begin(numerics), std::end(numerics),
                                        [&](const Numeric& n) { return a == n.name; });
    if (!takesValue) {
      *why = "unknown option " + a + " (see --help)";
      return false;
    }
    if (i + 1 >= args.size()) {
      *why = a + " needs a value (see --help)";
      return false;
    }
    // The next argument is the value whatever it looks like: --listen --help makes "--help" the
    // address, which fails later when it is resolved. An option given twice keeps its last value.
    const std::string& v = args[++i];
    if (a == "--listen") {
      out->listen = v;
    } else if (a == "--site") {
      if (v.empty()) {
        *why = "--site needs a folder";
        return false;
      }
      out->site = v;
    } else if (a == "--database") {
      out->database = v;
    } else {
      for (const Numeric& n : numerics) {
        if (a != n.name) continue;
        uint64_t value = 0;
        // The upper bound goes to parseUnsigned, the lower one is tested here: --timeout 0 is
        // below 1 and is refused.
        if (!parseUnsigned(v, n.hi, &value) || value < n.lo) {
          *why = a + " takes a whole number from " + std::to_string(n.lo) + " to " +
                 std::to_string(n.hi) + ", not " + v;
          return false;
        }
        *n.value = unsigned(value);
      }
    }
  }
  return true;
}

std::string defaultDatabase() {
  const std::string folder = dataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  // An empty folder is returned without the sqlite: prefix, because main.cpp recognises a missing
  // data folder by the empty string.
  return folder.empty() ? folder : "sqlite:" + folder + "/scores.db";
}

}  // namespace varleto::server
