// Text rules that every SQLite connection of the program registers, so
// that a library file answers as a PostgreSQL server does:
// - like(): LIKE without regard to letter case in every script.  Pattern
//   and text are lowered character by character (ICU's simple lower-case
//   mapping, the one PostgreSQL's ILIKE uses through the C library), "%"
//   stands for any run of characters and "_" for one character; with
//   ESCAPE, its one character makes the next one plain.  SQLite's own LIKE
//   folds only A-Z, so "MÖRDER" would not find "Mörder".
// - the collation "TessaronNatural": texts compared without regard to case
//   (accents still count) and runs of digits by their value ("Track 2"
//   before "Track 10"), by an ICU root-locale collator; PostgreSQL gets
//   the same order from the ICU collation "und-u-kn-true-ks-level2".
// - tessaron_natural_key(text): the collation's sort key of a text as a
//   BLOB, which SQLite compares byte by byte.  The library's order indices
//   are on such keys, so that every SQLite (the sqlite3 program of an
//   administrator too) can read, write and check the file; an index in the
//   collation would be unusable without it ("no such collation sequence").
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace tessaron::sql {

// The name of the natural, case-blind collation on both kinds of database.
inline constexpr const char* kNaturalCollation = "TessaronNatural";

// The name of the SQL function that answers the natural sort key.
inline constexpr const char* kNaturalKeyFunction = "tessaron_natural_key";

// Registers like() (two and three arguments) and the natural collation on
// a connection; false when SQLite refused (the message is the database's).
bool RegisterSQLiteTextRules(sqlite3* iDB);

// The sort key tessaron_natural_key() answers for a text: two texts
// compare as their keys do byte by byte.
std::string NaturalSortKey(std::string_view iText);

// The text lowered character by character as like() compares it; bytes
// that are no UTF-8 stay as they are.
std::string LowerForLike(std::string_view iText);

// Whether iText matches the LIKE pattern iPattern without regard to case;
// iEscape is the escape character (0: none).
bool LikeMatches(std::string_view iPattern, std::string_view iText, char32_t iEscape = 0);

}  // namespace tessaron::sql
