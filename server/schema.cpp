/*
 * Builds the SQL text both stores run: the tables and indexes of schema version 1, and the named
 * statements of the board. Each column table pairs a name with its type in either dialect, so
 * createTable writes the same columns in the same order for both. migration joins the definitions
 * into one string, and statementText fits a shared statement's placeholders to the dialect.
 */
#include "server/schema.h"

#include <iterator>

#include "server/store.h"

namespace varleto::server {
namespace {

struct Column {
  const char* name;
  const char* sqlite;
  const char* postgres;
};

// Version 1: the games, their replays, and the seeds of the days.
const Column kGames[] = {
    {"seq", "INTEGER PRIMARY KEY", "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"},
    {"id", "TEXT NOT NULL UNIQUE", "TEXT NOT NULL UNIQUE"},
    {"name", "TEXT NOT NULL", "TEXT NOT NULL"},
    {"score", "INTEGER NOT NULL", "BIGINT NOT NULL"},
    {"phase", "INTEGER NOT NULL", "INTEGER NOT NULL"},
    {"ending", "INTEGER NOT NULL", "INTEGER NOT NULL"},
    {"ticks", "INTEGER NOT NULL", "BIGINT NOT NULL"},
    {"seed", "INTEGER NOT NULL", "BIGINT NOT NULL"},
    {"submitted", "INTEGER NOT NULL", "BIGINT NOT NULL"},
    {"day", "INTEGER NOT NULL", "BIGINT NOT NULL"},
};
const Column kReplays[] = {
    {"id", "TEXT PRIMARY KEY", "TEXT PRIMARY KEY"},
    {"bytes", "BLOB NOT NULL", "BYTEA NOT NULL"},
};
const Column kDaily[] = {
    {"day", "INTEGER PRIMARY KEY", "BIGINT PRIMARY KEY"},
    {"seed", "INTEGER NOT NULL", "BIGINT NOT NULL"},
};

// N comes from the array itself, so a column added to a table needs no count changed here.
template <size_t N>
std::string createTable(Dialect d, const char* name, const Column (&columns)[N]) {
  std::string sql = std::string("CREATE TABLE ") + name + " (";
  for (size_t i = 0; i < N; ++i) {
    if (i) sql += ", ";
    sql += columns[i].name;
    sql += ' ';
    sql += d == Dialect::kSqlite ? columns[i].sqlite : columns[i].postgres;
  }
  return sql + ");";
}

}  // namespace

// The result holds several statements in one string, so the caller's exec has to run them all, not
// just the first. Any from but 0 gives an empty string.
std::string migration(Dialect d, int from) {
  if (from == 0)
    return createTable(d, "games", kGames) +
           "CREATE INDEX games_board ON games (score DESC, seq);"
           "CREATE INDEX games_daily ON games (seed, day, score DESC, seq);" +
           createTable(d, "replays", kReplays) + createTable(d, "daily", kDaily);
  return {};
}

// rank_of counts the games ahead and adds one: with scores 90, 80, 80 at seq 1, 2, 3, the last has
// one higher score and one earlier tie, so its rank is 3.
const NamedStatement kStatements[9] = {
    {"insert_game", "INSERT INTO games (" VARLETO_ENTRY_COLUMNS ", day) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (id) DO NOTHING"},
    {"insert_replay", "INSERT INTO replays (id, bytes) VALUES ($1, $2)"},
    {"find_game", "SELECT " VARLETO_ENTRY_COLUMNS ", seq FROM games WHERE id = $1"},
    {"rank_of", "SELECT COUNT(*) + 1 FROM games WHERE score > $1 OR (score = $1 AND seq < $2)"},
    {"find_replay", "SELECT bytes FROM replays WHERE id = $1"},
    {"board_all", "SELECT " VARLETO_ENTRY_COLUMNS " FROM games ORDER BY score DESC, seq LIMIT $1"},
    {"board_daily",
     "SELECT " VARLETO_ENTRY_COLUMNS " FROM games WHERE seed = $1 AND day IN ($2, $3) "
     "ORDER BY score DESC, seq LIMIT $4"},
    {"insert_daily", "INSERT INTO daily (day, seed) VALUES ($1, $2) ON CONFLICT (day) DO NOTHING"},
    {"find_daily", "SELECT seed FROM daily WHERE day = $1"},
};

std::string statementText(Dialect d, const NamedStatement& s) {
  std::string sql = s.sql;
  // Only the sign changes, $2 to ?2, so a number used twice stays one parameter. Every $ is
  // replaced, so a statement can't hold one for another purpose.
  if (d == Dialect::kSqlite)
    for (char& c : sql)
      if (c == '$') c = '?';
  return sql;
}

}  // namespace varleto::server
