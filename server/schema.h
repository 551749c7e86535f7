// The board's schema, once for both stores: the tables' columns with the
// type each dialect gives them, and the statements both run. The stores
// keep their own dialects (SQLite's rowid key and BLOB, PostgreSQL's
// identity column and BYTEA) and their own placeholders.
#pragma once

#include <string>

namespace varleto::server {

enum class Dialect { kSqlite, kPostgres };

// The columns of a game as readEntry takes them, in this order, in every
// statement that reads an entry.
#define VARLETO_ENTRY_COLUMNS "id, name, score, phase, ending, ticks, seed, submitted"
// Where an entry's columns end in a row: the column after them (find_game's
// seq).
constexpr int kEntryColumnCount = 8;

// Each migration takes the schema from version i to i + 1, in the dialect
// asked for.
std::string migration(Dialect dialect, int from);

// The statements of the board, both stores, placeholders written $1, $2 ...
// (SQLite reads them as ?1, ?2 ...: see statementText).
struct NamedStatement {
  const char* name;
  const char* sql;
};
extern const NamedStatement kStatements[9];
// A statement in a dialect's own placeholders.
std::string statementText(Dialect dialect, const NamedStatement& s);

}  // namespace varleto::server
