// varleto-server: the board of verified scores. Every submitted replay is
// played to its end by the run that draws nothing; the score kept is the
// one the game itself reached.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/catalogue.h"
#include "server/backup.h"
#include "server/http.h"
#include "server/options.h"
#include "server/pool.h"
#include "server/store.h"
#include "server/tls.h"

using varleto::Catalogue;
using varleto::loadCatalogue;
using namespace varleto::server;

namespace {

// What the command line asks for, every name in it checked.
struct StartUp {
  Options options;
  ListenAddress listen, redirect, metrics;
  std::string siteRoot;
  StoreUrl url;
};

int fail(int code, const std::string& why) {
  std::fprintf(stderr, "varleto-server: %s\n", why.c_str());
  return code;
}

// Step 1: the command line. Everything it names is checked before the
// store is opened (which may create its file). -1: go on; else the exit
// code (2 for a bad command line, 0 for --help and --version).
int readCommandLine(int argc, char** argv, StartUp* s) {
  std::string why;
  Options& o = s->options;
  if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), &o, &why)) return fail(2, why);
  if (o.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("varleto-server %s\n", VARLETO_VERSION);
    return 0;
  }
  if (!resolveListen(o.listen, &s->listen, &why) ||
      (!o.redirectHttp.empty() && !resolveListen(o.redirectHttp, &s->redirect, &why)) ||
      (!o.metricsListen.empty() && !resolveListen(o.metricsListen, &s->metrics, &why)) ||
      (o.site && !siteFolder(*o.site, &s->siteRoot, &why)))
    return fail(2, why);
  if (o.database.empty()) o.database = defaultDatabase();
  if (o.database.empty())
    return fail(2, "neither XDG_DATA_HOME nor HOME is an absolute path: give --database URL");
  if (!parseStoreUrl(o.database, &s->url, &why)) return fail(2, why);
  if (!o.tlsCert.empty()) {
    TlsKeys keys;
    if (!keys.load(o.tlsCert, o.tlsKey, &why)) return fail(1, why);
  }
  return -1;
}

// Step 2, instead of serving: a backup of the store, or a restore.
int backupOrRestore(const StartUp& s) {
  std::string why;
  const bool backup = !s.options.backup.empty();
  const std::string& file = backup ? s.options.backup : s.options.restore;
  if (!(backup ? backupStore(s.url, file, &why) : restoreStore(s.url, file, &why)))
    return fail(1, why);
  std::printf("varleto-server: %s %s\n",
              backup ? "backed up the store to" : "restored the store from", file.c_str());
  return 0;
}

// Step 3: the process as a server needs it. SIGTERM, SIGINT and SIGHUP
// are waited for by the main thread only (every thread started from here
// on inherits the mask); a client that goes away mid-answer is an error
// on its socket, not a signal.
sigset_t setUpProcess() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Bodies of submissions (up to 1 MiB each) are mapped on their own and
  // given back to the system when freed: a fixed threshold keeps the
  // allocator from raising it after the first such free, which leaves the
  // next bodies in its heaps, held long after.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Connections are file descriptors: take all that the system allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  return signals;
}

// Step 4: the first connection to the store, which creates the schema or
// brings it up to date. It is made on a thread of its own while this one
// waits for it or for a signal: a database that does not answer keeps
// nobody from stopping the server (a stop then exits 0 at once).
bool openStore(StorePool& store, const sigset_t& signals, std::string* why) {
  std::atomic<bool> opened{false};
  std::thread opening([&] {
    try {
      store.with([](Store&) { return 0; });
    } catch (const StoreError& e) {
      *why = e.what();
    }
    opened = true;
  });
  while (!opened) {
    const timespec poll{0, 50 * 1000 * 1000};
    const int got = sigtimedwait(&signals, nullptr, &poll);
    if (got == SIGTERM || got == SIGINT) {
      // Stopped before it began: nothing in flight, nothing to finish.
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
  opening.join();
  return why->empty();
}

// Step 6: serving until SIGTERM or SIGINT; SIGHUP reads the certificate
// and key again.
void serveUntilStopped(HttpServer& http, const Options& options, const sigset_t& signals) {
  std::string why;
  int got = 0;
  for (;;) {
    sigwait(&signals, &got);
    if (got != SIGHUP) return;
    if (options.tlsCert.empty()) continue;
    if (http.reloadTls(&why))
      std::fprintf(stderr, "varleto-server: read the certificate %s again\n",
                   options.tlsCert.c_str());
    else
      std::fprintf(stderr, "varleto-server: %s; the certificate in use is kept\n", why.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  StartUp s;
  if (const int code = readCommandLine(argc, argv, &s); code >= 0) return code;
  if (!s.options.backup.empty() || !s.options.restore.empty()) return backupOrRestore(s);
  const sigset_t signals = setUpProcess();

  std::string why;
  StorePool store(s.url);
  if (!openStore(store, signals, &why)) return fail(1, why);

  // Step 5: the verifiers and the HTTP front.
  std::string warning;
  const Catalogue catalogue = loadCatalogue(&warning);
  if (!warning.empty()) std::fprintf(stderr, "varleto-server: %s\n", warning.c_str());
  const Options& o = s.options;
  const unsigned workers =
      o.workers ? o.workers : std::max(1u, std::thread::hardware_concurrency());
  VerifyPool pool(catalogue, workers, o.queue, o.queueTicks);
  HttpServer http(o, store, pool);
  if (!http.start(s.listen, std::move(s.siteRoot), &why,
                  o.redirectHttp.empty() ? nullptr : &s.redirect))
    return fail(1, why);
  std::printf("varleto-server: listening on %s (database %s%s)\n", http.url().c_str(),
              s.url.kind == StoreUrl::kSqlite ? "sqlite:" : "postgresql",
              s.url.kind == StoreUrl::kSqlite ? s.url.target.c_str() : "");
  if (!http.redirectUrl().empty())
    std::printf("varleto-server: redirecting %s to HTTPS\n", http.redirectUrl().c_str());
  if (!http.metricsUrl().empty())
    std::printf("varleto-server: metrics on %smetrics\n", http.metricsUrl().c_str());
  std::fflush(stdout);

  serveUntilStopped(http, o, signals);
  // Finish what is in flight, then stop.
  http.stop();
  return 0;
}
