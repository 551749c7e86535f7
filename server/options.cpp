#include "server/options.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "formats/replay.h"
#include "server/proxy.h"
#include "sysfiles/record_file.h"

namespace varleto::server {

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
         "  --connections-per-address N  (default 64; 0: no limit; a --trusted-proxy's are not\n"
         "                          counted)\n"
         "  --body-memory MIB       memory the submissions' bodies may hold at once (default 64);\n"
         "                          more: 503 before the body is sent\n"
         "  --timeout SECONDS       for a request's headers and an idle connection (default 10);\n"
         "                          a request's body must arrive within three times it\n"
         "  --tls-cert FILE --tls-key FILE  answer HTTPS (TLS 1.2 and 1.3) with this PEM\n"
         "                          certificate chain and key, read again on SIGHUP\n"
         "  --redirect-http ADDR:PORT  also answer plain HTTP there, with a redirect to HTTPS\n"
         "  --trusted-proxy CIDR    a reverse proxy whose X-Forwarded-For (or Forwarded) names\n"
         "                          the client the limits count (repeatable; e.g. 127.0.0.1/32)\n"
         "  --metrics-listen ADDR:PORT  Prometheus's /metrics (and /healthz, /readyz) there only\n"
         "  --log-format text|json  a line a request on standard error (default: none)\n"
         "  --backup FILE           copy the SQLite store (while a server serves it) to FILE\n"
         "  --restore FILE          put the copy FILE back as the store (the server stopped)\n"
         "  --help, --version\n";
}

bool parseOptions(const std::vector<std::string>& args, Options* out, std::string* why) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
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
    const Numeric numerics[] = {
        {"--workers", &out->workers, 1, 256},
        {"--queue", &out->queue, 1, 100000},
        {"--queue-ticks", &out->queueTicks, 216000, 1000000000},
        {"--submit-rate", &out->submitRate, 0, 1000000},
        {"--verify-rate", &out->verifyRate, 0, 1000000000},
        {"--request-rate", &out->requestRate, 0, 10000000},
        {"--max-connections", &out->maxConnections, 1, 1000000},
        {"--connections-per-address", &out->connectionsPerAddress, 0, 1000000},
        {"--body-memory", &out->bodyMemory, 1, 65536},
        {"--timeout", &out->timeout, 1, 3600},
    };
    // The options whose value is kept as it is given.
    struct Text {
      const char* name;
      std::string* value;
    };
    const Text texts[] = {
        {"--listen", &out->listen},
        {"--database", &out->database},
        {"--tls-cert", &out->tlsCert},
        {"--tls-key", &out->tlsKey},
        {"--redirect-http", &out->redirectHttp},
        {"--metrics-listen", &out->metricsListen},
        {"--backup", &out->backup},
        {"--restore", &out->restore},
    };
    auto named = [&](const auto& table) {
      return std::find_if(std::begin(table), std::end(table),
                          [&](const auto& option) { return a == option.name; });
    };
    const Text* text = named(texts);
    const Numeric* numeric = named(numerics);
    const bool takesValue = text != std::end(texts) || numeric != std::end(numerics) ||
                            a == "--site" || a == "--trusted-proxy" || a == "--log-format";
    if (!takesValue) {
      *why = "unknown option " + a + " (see --help)";
      return false;
    }
    if (i + 1 >= args.size()) {
      *why = a + " needs a value (see --help)";
      return false;
    }
    const std::string& v = args[++i];
    if (text != std::end(texts)) {
      *text->value = v;
    } else if (numeric != std::end(numerics)) {
      uint64_t value = 0;
      if (!parseUnsigned(v, numeric->hi, &value) || value < numeric->lo) {
        *why = a + " takes a whole number from " + std::to_string(numeric->lo) + " to " +
               std::to_string(numeric->hi) + ", not " + v;
        return false;
      }
      *numeric->value = unsigned(value);
    } else if (a == "--site") {
      if (v.empty()) {
        *why = "--site needs a folder";
        return false;
      }
      out->site = v;
    } else if (a == "--trusted-proxy") {
      if (!TrustedProxies().add(v)) {
        *why = "--trusted-proxy takes a network such as 10.0.0.0/8 or ::1/128, not " + v;
        return false;
      }
      out->trustedProxies.push_back(v);
    } else {  // --log-format
      if (v != "text" && v != "json" && v != "none") {
        *why = "--log-format is text, json or none, not " + v;
        return false;
      }
      out->logFormat = v == "text"   ? Options::kLogText
                       : v == "json" ? Options::kLogJson
                                     : Options::kLogNone;
    }
  }
  if (out->tlsCert.empty() != out->tlsKey.empty()) {
    *why = "--tls-cert and --tls-key go together: give both files, or neither";
    return false;
  }
  if (!out->redirectHttp.empty() && out->tlsCert.empty()) {
    *why = "--redirect-http redirects to HTTPS: give --tls-cert and --tls-key too";
    return false;
  }
  return true;
}

std::string defaultDatabase() {
  const std::string folder = dataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  return folder.empty() ? folder : "sqlite:" + folder + "/scores.db";
}

}  // namespace varleto::server
