// The server's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varleto::server {

struct Options {
  std::string listen = "127.0.0.1:8080";
  std::optional<std::string> site;  // the page's folder, served beside the API
  std::string database;             // empty: the default SQLite file
  unsigned workers = 0;             // verification threads; 0: one a core
  unsigned queue = 64;              // submissions waiting for a worker
  unsigned queueTicks = 2160000;    // ticks those may play together, at most
  unsigned submitRate = 30;         // submissions a minute per address (0: no limit)
  // Ticks of play verified a minute per address (0: no limit); a game of
  // the longest length is always within one address's allowance.
  unsigned verifyRate = 216000;
  unsigned requestRate = 1200;  // requests a minute per address (0: no limit)
  unsigned maxConnections = 1024;
  unsigned connectionsPerAddress = 64;      // 0: no limit (behind a proxy)
  unsigned bodyMemory = 64;                 // MiB the bodies being received may hold at once
  unsigned timeout = 10;                    // seconds: headers, idle; a body gets three times it
  std::string tlsCert, tlsKey;              // PEM files: HTTPS when both are given
  std::string redirectHttp;                 // ADDR:PORT of plain HTTP that redirects to HTTPS
  std::vector<std::string> trustedProxies;  // --trusted-proxy CIDR, each
  std::string metricsListen;  // ADDR:PORT of /metrics, /healthz, /readyz (empty: none)
  enum LogFormat { kLogNone, kLogText, kLogJson } logFormat = kLogNone;  // the request log
  std::string backup, restore;  // --backup FILE, --restore FILE: do that and exit
  bool help = false;
  bool version = false;
};

// False with *why (one line) for a bad command line.
bool parseOptions(const std::vector<std::string>& args, Options* out, std::string* why);
std::string usage();

// The default database: sqlite: and scores.db in the game's data folder
// ($XDG_DATA_HOME/varleto, or ~/.local/share/varleto; see dataFolder).
// Empty when there is no data folder.
std::string defaultDatabase();

}  // namespace varleto::server
