// The library search of the SQL back end ("GET /search", SQLDBItemListRoutes.cpp).
//
// The matching rule: an item matches when one of the searched fields holds
// the term as LIKE sees it ("%" term "%", "%" and "_" wildcards, no escape
// character), without regard to letter case in any script: ILIKE on
// PostgreSQL (ESCAPE '' so that "\" is a plain character as on SQLite),
// the program's Unicode like() on SQLite (framework/sql/SQLiteText.h).
// Fields: artist, title, comment, the ID's decimal text, the external ID,
// the duration (a comparison, see below), any attribute value or the
// values of the standard attributes.
//
// How it runs.  Every field but the ID and the duration has a substring
// index (DBSchema.h); the indexed fields give the matching IDs quickly when
// they are few.  A probe asks the indices for at most kDBSearchProbe IDs:
// - fewer: the search is selective, and its page sorts just those items;
// - that many: the term is common, and the page walks the items in the
//   asked order (an order index of title or artist serves the usual sorts)
//   testing each until the page is full, which stops early just because
//   the term is common.
// On SQLite a term of one or two letters is looked up by the trigrams that
// begin with it, when they are few (DBSearchShortTermSpellings).
// Without an index for a field (a common term shorter than three characters on
// SQLite, a database without the indices), the probe reads the tables in
// their own order instead, which a common term ends at once: the items'
// rows, then the attribute values (looking up every item's attributes
// costs three times as much).
// On PostgreSQL a term of one or two letters without wildcards (which has
// no trigram) is looked up whole in the indices of every letter and pair
// of letters (DBSchema.h); they answer exactly, so they also count a
// common term's hits, where reading the rows would lower every text.  The
// total is counted by its own query, which a caller may leave out
// ("count" = "0") and ask for apart (a page with "limit" = "0").  A common
// term's total on PostgreSQL comes from the lowered copies of every item's
// texts and attribute values that triggers keep (item_search_texts, see
// DBSchema.h): LIKE on the lowered pattern finds there what ILIKE finds in
// the texts, in one pass over a narrow table that lowers nothing anew.
// A trigger locks the copies it rewrites before it reads the texts again,
// so two studios changing one item at once leave the copy the later one
// sees, with both changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/DBTypes.h"
#include "db/SQLDBBackend.h"

namespace tessaron {

// The most IDs the probe asks the substring indices for.
constexpr int64_t kDBSearchProbe = 2000;

// The FTS5 query of the trigram index for a LIKE pattern: every trigram of
// the pattern's runs of plain characters (between "%" and "_"), lowered,
// all required; a trigram whose letters other letters lower to without the
// index folding them alike (the dotted capital I lowers to "i", Georgian
// capitals to their small letters, ...) is asked in each spelling.  Empty
// when no run has three characters (the index cannot narrow such a term).
std::string DBSearchTrigramQuery(const std::string& iPattern);
// The trigrams of that query, each as the spellings any of which matches.
std::vector<std::vector<std::string>> DBSearchTrigramGroups(const std::string& iPattern);
// The FTS5 query of one trigram's spellings.
std::string DBSearchTrigramGroupQuery(const std::vector<std::string>& iSpellings);

// The trigram query narrowed to the pattern's rarest trigrams, by the rows
// iRowsOf gives for each trigram's query: the rarest, and up to
// kDBSearchMostTrigrams in all of those with at most
// kDBSearchCommonTrigramFactor times its rows (at least one row), in the
// pattern's order.  An index walks the whole list of every trigram asked,
// so a common one costs more than the few rows it rules out; what the
// index lets through the LIKE beside it tests anyway.
constexpr size_t kDBSearchMostTrigrams = 4;
constexpr int64_t kDBSearchCommonTrigramFactor = 8;
std::string DBSearchRarestTrigramQuery(const std::string& iPattern,
                                       const std::function<int64_t(const std::string&)>& iRowsOf);

// Whether the letter indices of PostgreSQL answer the term: one or two
// code points of UTF-8, none of them a wildcard, a control character or
// one whose small form is longer (the dotted capital I).
bool IsDBSearchShortTerm(const std::string& iTerm);

// On SQLite such a term is found through the trigrams that begin with it
// (every character of an indexed text begins one, DBSchema.h): its
// spellings as the trigram index keeps letters (lowered, and each capital
// the index keeps apart), at most 8 (none: too many, the rows are read).
std::vector<std::string> DBSearchShortTermSpellings(const std::string& iTerm);
// Beyond this many rows of those trigrams in all (or this many trigrams)
// the term is common, and reading the rows in order finds a page sooner
// than looking up every one of them.
constexpr int64_t kDBSearchShortTermRows = 8000;
constexpr size_t kDBSearchShortTermTrigrams = 256;

// The capital letters that like() lowers to another letter while the FTS5
// trigram tokenizer keeps them apart from it (inclusive code point ranges).
struct TCodePointRange {
  char32_t fFirst, fLast;
};
const std::vector<TCodePointRange>& DBSearchUnfoldedCapitals();

// One search's SQL: the condition on "items i", the index-served IDs, and
// the values to bind.
class TDBSearchQuery {
 public:
  TDBSearchQuery(const TDBRequest& iRequest, TDatabaseSearchFields iFields, const std::string& iTerm);

  // Whether any field can match (no fields: nothing does).
  bool CanMatch() const { return !fMatch.empty(); }
  // The condition on "items i" that holds for a matching item.
  const std::string& Match() const { return fMatch; }
  // The IDs of the matching items through the indices (one SELECT per
  // field group, joined by iJoin: " UNION " or " UNION ALL "); empty when a
  // searched field has no index for this term.
  std::string Indexed(const std::string& iJoin) const;
  // The IDs of the matching items by reading each table once in its own
  // order: the items' own fields in one pass, the attribute values in
  // another (one SELECT each, joined by iJoin), where Match() looks up the
  // attributes of every item.  On SQLite, when every searched field of the
  // items has an index of its own (artist, title, external ID), each is
  // read from its index instead, which is a fraction of the table.  An
  // attribute's item may be one no longer in the library, and an item may
  // come more than once.
  std::string Scanned(const std::string& iJoin) const;
  // Whether Indexed() asks the letter indices (a short term on
  // PostgreSQL); their answer is exact, and they count the hits.
  bool ShortTermIndexed() const { return fShortIndexed && fAllIndexed && !fIndexed.empty(); }
  // The count of the matching items from the lowered copies of their
  // texts (one short pass over a narrow table, exact for every term); empty
  // where they cannot answer (no copies, the duration or the standard
  // attributes searched, a wildcard in a term over attribute values).
  const std::string& TextsCount() const { return fTextsCount; }
  // Binds the values the text iSQL names.
  void Bind(ISQLPreparedStatement& ioStatement, const std::string& iSQL) const;

 private:
  struct TValue {
    std::string fName;
    std::function<void(ISQLPreparedStatement&)> fSet;
  };
  std::string fMatch;
  std::vector<std::string> fIndexed;
  // The conditions on the items' own fields (ORed), and the SELECT of the
  // items whose attribute values match (empty: attributes not searched).
  std::vector<std::string> fItemConditions;
  // The same conditions as one SELECT each, read from the field's index
  // (empty: the table is read).
  std::vector<std::string> fFieldScans;
  std::string fScannedAttributes;
  std::string fTextsCount;
  bool fAllIndexed = true;
  bool fShortIndexed = false;
  std::vector<TValue> fValues;
};

}  // namespace tessaron
