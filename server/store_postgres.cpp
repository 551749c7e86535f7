// The shared store: PostgreSQL through libpq, for several servers at once.
// Every statement is prepared once per connection and run with its
// parameters as text; migrations hold an advisory lock so that servers
// starting together apply each step once.
#include <libpq-fe.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store.h"

namespace varleto::server {
namespace {

// Any number: the lock that migrations of the board's schema hold.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7382910451)";

// Frees a result when its owner goes out of scope, also when expect throws halfway through a
// method.
struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

class PostgresStore : public Store {
 public:
  explicit PostgresStore(const std::string& url) {
    // The URL's own settings come after (and override) these defaults.
    const std::string seconds = std::to_string(kStoreSeconds);
    const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* const values[] = {seconds.c_str(), url.c_str(), nullptr};
    // The 1 makes libpq expand the URL given as dbname into its settings. A failed attempt still
    // returns an object, which holds the message and must be released, so the text is copied
    // before PQfinish.
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = conn_ ? oneLine(PQerrorMessage(conn_)) : "out of memory";
      PQfinish(conn_);
      throw StoreError("cannot connect to the PostgreSQL database: " + why);
    }
    // The destructor does not run when a constructor throws, so the connection is closed here.
    // Migration comes before the preparing, since the server checks each statement against the
    // tables it names.
    try {
      exec("SET client_min_messages = warning");
      // A statement that waits (on a lock, a busy server) ends with an
      // error before the server's caller gives up on it.
      exec(("SET statement_timeout = " + std::to_string(kStoreSeconds * 1000 - 500)).c_str());
      migrate();
      for (const NamedStatement& p : kStatements) {
        Result r(PQprepare(conn_, p.name, p.sql, 0, nullptr));
        expect(r, PGRES_COMMAND_OK, "cannot prepare a statement");
      }
    } catch (...) {
      PQfinish(conn_);
      throw;
    }
  }
  ~PostgresStore() override { PQfinish(conn_); }

  // A server that stopped answering enforces no timeout of its own: the
  // socket is shut down under the call, which then fails.
  void interrupt() override {
    // shutdown leaves the descriptor open and owned by libpq; closing it from this thread could
    // hand its number to another socket while the call still uses it. PQsocket gives -1 when there
    // is no connection.
    const int fd = PQsocket(conn_);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }

  // Inserts the replay only when the game's row was really added, and reads the entry back inside
  // the same transaction, where the new row is visible. For an id already there the replay is left
  // alone and the stored entry is returned with false. *out is written after COMMIT, so a failed
  // call leaves it untouched.
  bool add(const Entry& e, std::string_view replay, RankedEntry* out) override {
    exec("BEGIN");
    try {
      const std::string score = std::to_string(e.score), phase = std::to_string(e.phase),
                        ending = e.ending ? "1" : "0", ticks = std::to_string(e.ticks),
                        seed = std::to_string(e.seed), submitted = std::to_string(e.submitted),
                        day = std::to_string(dayOf(e.submitted));
      Result r =
          run("insert_game", {e.id, e.name, score, phase, ending, ticks, seed, submitted, day});
      expect(r, PGRES_COMMAND_OK, "cannot add the game");
      const bool added = std::string_view(PQcmdTuples(r.get())) == "1";
      if (added) {
        // Binary format needs the explicit length, as a replay may hold zero bytes; for the id,
        // sent as text, libpq ignores the length and reads up to the terminator.
        const char* values[2] = {e.id.c_str(), replay.data()};
        const int lengths[2] = {int(e.id.size()), int(replay.size())};
        const int formats[2] = {0, 1};  // the bytes go as they are
        Result b(PQexecPrepared(conn_, "insert_replay", 2, values, lengths, formats, 0));
        expect(b, PGRES_COMMAND_OK, "cannot add the replay");
      }
      std::optional<RankedEntry> found = find(e.id);
      if (!found) throw StoreError("the entry " + e.id + " vanished while it was added");
      exec("COMMIT");
      *out = *found;
      return added;
    } catch (...) {
      // The result is ignored: on a broken connection ROLLBACK fails as well, and the first error
      // is the one to pass on.
      Result r(PQexec(conn_, "ROLLBACK"));
      throw;
    }
  }

  std::optional<RankedEntry> find(std::string_view id) override {
    Result r = run("find_game", {std::string(id)});
    expect(r, PGRES_TUPLES_OK, "cannot read a game");
    if (PQntuples(r.get()) == 0) return std::nullopt;
    RankedEntry out{readEntry(r.get(), 0), 0};
    const std::string seq = PQgetvalue(r.get(), 0, kEntryColumnCount);
    Result k = run("rank_of", {std::to_string(out.entry.score), seq});
    expect(k, PGRES_TUPLES_OK, "cannot count the rank");
    out.rank = std::stoull(PQgetvalue(k.get(), 0, 0));
    return out;
  }

  std::optional<std::string> replay(std::string_view id) override {
    const std::string key(id);
    const char* values[1] = {key.c_str()};
    // The bytes come back as they are (binary results).
    Result r(PQexecPrepared(conn_, "find_replay", 1, values, nullptr, nullptr, 1));
    expect(r, PGRES_TUPLES_OK, "cannot read a replay");
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return std::string(PQgetvalue(r.get(), 0, 0), size_t(PQgetlength(r.get(), 0, 0)));
  }

  std::vector<RankedEntry> board(Board board, int64_t day, int limit) override {
    std::vector<RankedEntry> out;
    Result r;
    if (board == Board::kAll) {
      r = run("board_all", {std::to_string(limit)});
    } else {
      const std::optional<uint32_t> seed = storedDailySeed(day);
      if (!seed) return out;
      r = run("board_daily", {std::to_string(*seed), std::to_string(day), std::to_string(day + 1),
                              std::to_string(limit)});
    }
    expect(r, PGRES_TUPLES_OK, "cannot read the board");
    // The rank is the row's place in this result, so row 0 gets 1; on the daily board it can
    // differ from the all-time rank that find gives.
    for (int i = 0; i < PQntuples(r.get()); ++i)
      out.push_back(RankedEntry{readEntry(r.get(), i), uint64_t(i) + 1});
    return out;
  }

  uint32_t dailySeed(int64_t day, uint32_t candidate) override {
    // The stored seed is read back instead of returning candidate: if two servers offer 11 and 22
    // for one day and 11 is stored first, both return 11.
    Result r = run("insert_daily", {std::to_string(day), std::to_string(candidate)});
    expect(r, PGRES_COMMAND_OK, "cannot store the seed of the day");
    const std::optional<uint32_t> seed = storedDailySeed(day);
    if (!seed) throw StoreError("the seed of " + formatDate(day) + " was not stored");
    return *seed;
  }

  std::optional<uint32_t> storedDailySeed(int64_t day) override {
    Result r = run("find_daily", {std::to_string(day)});
    expect(r, PGRES_TUPLES_OK, "cannot read the seed of the day");
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return uint32_t(std::stoull(PQgetvalue(r.get(), 0, 0)));
  }

 private:
  static std::string oneLine(const char* text) {
    std::string s = text ? text : "";
    // libpq ends its messages with a newline and may spread them over several lines; each break
    // becomes a space and the trailing ones are cut.
    for (char& c : s)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  void expect(const Result& r, ExecStatusType want, const char* what) {
    // A null result means libpq could not make one, so the reason is taken from the connection.
    if (r && PQresultStatus(r.get()) == want) return;
    throw StoreError(std::string("PostgreSQL: ") + what + ": " +
                     oneLine(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_)));
  }

  void exec(const char* sql) {
    Result r(PQexec(conn_, sql));
    const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    // PGRES_TUPLES_OK counts as success too, because the migration lock is taken by a SELECT,
    // which returns a row.
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) expect(r, PGRES_COMMAND_OK, sql);
  }

  Result run(const char* name, const std::vector<std::string>& params) {
    // Room for at most 16 parameters; insert_game passes the longest list, 9. The pointers borrow
    // from params, which outlives the call. The result is not checked here, so the caller passes
    // it to expect.
    const char* values[16];
    for (size_t i = 0; i < params.size(); ++i) values[i] = params[i].c_str();
    return Result(PQexecPrepared(conn_, name, int(params.size()), values, nullptr, nullptr, 0));
  }

  // Columns are read by position, so their order must match the SELECT lists in kStatements.
  // Numbers arrive as text; a score such as 4000000000 is too large for an int, hence stoull.
  static Entry readEntry(PGresult* r, int row) {
    Entry e;
    e.id = PQgetvalue(r, row, 0);
    e.name = PQgetvalue(r, row, 1);
    e.score = uint32_t(std::stoull(PQgetvalue(r, row, 2)));
    e.phase = uint32_t(std::stoul(PQgetvalue(r, row, 3)));
    e.ending = std::string_view(PQgetvalue(r, row, 4)) != "0";
    e.ticks = std::stoull(PQgetvalue(r, row, 5));
    e.seed = uint32_t(std::stoull(PQgetvalue(r, row, 6)));
    e.submitted = std::stoll(PQgetvalue(r, row, 7));
    return e;
  }

  void migrate() {
    exec("BEGIN");
    try {
      // Taken before the table is created and the version read, so a server that waited here reads
      // the version the other one committed. The lock ends with the transaction, by COMMIT or
      // ROLLBACK.
      exec(kMigrationLock);
      exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
      Result r(PQexec(conn_, "SELECT version FROM schema_version"));
      expect(r, PGRES_TUPLES_OK, "cannot read the schema version");
      const int v = PQntuples(r.get()) ? std::stoi(PQgetvalue(r.get(), 0, 0)) : 0;
      migrateSchema(v, Dialect::kPostgres, "the PostgreSQL database",
                    [this](const std::string& sql) { exec(sql.c_str()); });
      exec("COMMIT");
    } catch (...) {
      Result r(PQexec(conn_, "ROLLBACK"));
      throw;
    }
  }

  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Store> openPostgresStore(const std::string& url) {
  return std::make_unique<PostgresStore>(url);
}

}  // namespace varleto::server
