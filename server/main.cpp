// varleto-server: the board of verified scores. Every submitted replay is
// played to its end by the run that draws nothing; the score kept is the
// one the game itself reached.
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
#include "server/http.h"
#include "server/options.h"
#include "server/pool.h"
#include "server/store.h"

using varleto::Catalogue;
using varleto::loadCatalogue;
using namespace varleto::server;

int main(int argc, char** argv) {
  varleto::server::Options options;
  std::string why;
  if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &why)) {
    std::fprintf(stderr, "varleto-server: %s\n", why.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("varleto-server %s\n", VARLETO_VERSION);
    return 0;
  }
  // Everything the command line names is checked before the store is
  // opened (which may create its file).
  ListenAddress listen;
  std::string siteRoot;
  if (!resolveListen(options.listen, &listen, &why) ||
      (options.site && !siteFolder(*options.site, &siteRoot, &why))) {
    std::fprintf(stderr, "varleto-server: %s\n", why.c_str());
    return 2;
  }
  if (options.database.empty()) options.database = defaultDatabase();
  if (options.database.empty()) {
    std::fprintf(stderr,
                 "varleto-server: neither XDG_DATA_HOME nor HOME is an absolute path: give "
                 "--database URL\n");
    return 2;
  }
  StoreUrl url;
  if (!parseStoreUrl(options.database, &url, &why)) {
    std::fprintf(stderr, "varleto-server: %s\n", why.c_str());
    return 2;
  }

  // SIGTERM and SIGINT are waited for below, by this thread only; every
  // thread started from here on inherits the mask. A client that goes away
  // mid-answer is an error on its socket, not a signal.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Connections are file descriptors: take all that the system allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // The first connection creates the schema or brings it up to date. It is
  // made on a thread of its own while this one waits for it or for a
  // signal: a database that does not answer keeps nobody from stopping
  // the server.
  StorePool store(url);
  std::atomic<bool> opened{false};
  std::string failed;
  std::thread opening([&] {
    try {
      store.with([](Store&) { return 0; });
    } catch (const StoreError& e) {
      failed = e.what();
    }
    opened = true;
  });
  while (!opened) {
    const timespec poll{0, 50 * 1000 * 1000};
    if (sigtimedwait(&stops, nullptr, &poll) > 0) {
      // Stopped before it began: nothing in flight, nothing to finish.
      std::fflush(stdout);
      std::_Exit(0);
    }
  }
  opening.join();
  if (!failed.empty()) {
    std::fprintf(stderr, "varleto-server: %s\n", failed.c_str());
    return 1;
  }

  std::string warning;
  const Catalogue catalogue = loadCatalogue(&warning);
  if (!warning.empty()) std::fprintf(stderr, "varleto-server: %s\n", warning.c_str());
  const unsigned workers =
      options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency());
  VerifyPool pool(catalogue, workers, options.queue, options.queueTicks);

  HttpServer http(options, store, pool);
  if (!http.start(listen, std::move(siteRoot), &why)) {
    std::fprintf(stderr, "varleto-server: %s\n", why.c_str());
    return 1;
  }
  std::printf("varleto-server: listening on %s (database %s%s)\n", http.url().c_str(),
              url.kind == StoreUrl::kSqlite ? "sqlite:" : "postgresql",
              url.kind == StoreUrl::kSqlite ? url.target.c_str() : "");
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stops, &signal);
  // Finish what is in flight, then stop.
  http.stop();
  return 0;
}
