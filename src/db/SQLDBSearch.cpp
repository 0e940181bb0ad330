#include "db/SQLDBSearch.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "framework/TessaronRegExpr.h"
#include "framework/TimeHelpers.h"
#include "framework/Utf8Append.h"
#include "framework/sql/SQLiteText.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Strings.h"

namespace tessaron {

const std::vector<TCodePointRange>& DBSearchUnfoldedCapitals() {
  // Found by lowering every capital with ICU and asking an FTS5 trigram
  // table for it (DBSearchTest checks the list against the libraries the
  // program runs with).
  static const std::vector<TCodePointRange> ranges = {
      {0x130, 0x130},     {0x37F, 0x37F},     {0x528, 0x528},     {0x52A, 0x52A},     {0x52C, 0x52C},
      {0x52E, 0x52E},     {0x13A0, 0x13F5},   {0x1C90, 0x1CBA},   {0x1CBD, 0x1CBF},   {0x2C2F, 0x2C2F},
      {0xA698, 0xA698},   {0xA69A, 0xA69A},   {0xA796, 0xA796},   {0xA798, 0xA798},   {0xA79A, 0xA79A},
      {0xA79C, 0xA79C},   {0xA79E, 0xA79E},   {0xA7AB, 0xA7AE},   {0xA7B0, 0xA7B4},   {0xA7B6, 0xA7B6},
      {0xA7B8, 0xA7B8},   {0xA7BA, 0xA7BA},   {0xA7BC, 0xA7BC},   {0xA7BE, 0xA7BE},   {0xA7C0, 0xA7C0},
      {0xA7C2, 0xA7C2},   {0xA7C4, 0xA7C7},   {0xA7C9, 0xA7C9},   {0xA7D0, 0xA7D0},   {0xA7D6, 0xA7D6},
      {0xA7D8, 0xA7D8},   {0xA7F5, 0xA7F5},   {0x104B0, 0x104D3}, {0x10570, 0x1057A}, {0x1057C, 0x1058A},
      {0x1058C, 0x10592}, {0x10594, 0x10595}, {0x10C80, 0x10CB2}, {0x118A0, 0x118BF}, {0x16E40, 0x16E5F},
      {0x1E900, 0x1E921},
  };
  return ranges;
}

namespace {

std::string CodePointUtf8(UChar32 iCode) {
  std::string text;
  AppendUtf8(text, uint32_t(iCode));
  return text;
}

// The other spellings of a small letter that the index keeps apart from it.
const std::vector<UChar32>& UnfoldedCapitalsOf(UChar32 iSmall) {
  static const std::map<UChar32, std::vector<UChar32>> capitals = [] {
    std::map<UChar32, std::vector<UChar32>> map;
    for (const TCodePointRange& range : DBSearchUnfoldedCapitals())
      for (char32_t c = range.fFirst; c <= range.fLast; ++c) map[u_tolower(UChar32(c))].push_back(UChar32(c));
    return map;
  }();
  static const std::vector<UChar32> none;
  auto it = capitals.find(iSmall);
  return it == capitals.end() ? none : it->second;
}

std::string Phrase(const std::string& iText) {
  std::string phrase = "\"";
  for (char c : iText) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  return phrase + "\"";
}

// A trigram with more spellings than this is left out of the query: the
// query narrows less, and stays short.
constexpr size_t kMostSpellings = 8;

// Every spelling of the lowered letters the index keeps apart (each letter,
// or a capital that lowers to it); none when there would be more than
// kMostSpellings.
std::vector<std::string> IndexSpellings(const UChar32* iLetters, size_t iCount) {
  std::vector<std::string> spellings{""};
  for (size_t k = 0; k < iCount; ++k) {
    std::vector<UChar32> letters{iLetters[k]};
    const std::vector<UChar32>& capitals = UnfoldedCapitalsOf(iLetters[k]);
    letters.insert(letters.end(), capitals.begin(), capitals.end());
    std::vector<std::string> longer;
    for (const std::string& s : spellings)
      for (UChar32 letter : letters) longer.push_back(s + CodePointUtf8(letter));
    spellings = std::move(longer);
    if (spellings.size() > kMostSpellings) return {};
  }
  return spellings;
}

}  // namespace

std::vector<std::vector<std::string>> DBSearchTrigramGroups(const std::string& iPattern) {
  const std::string lowered = sql::LowerForLike(iPattern);
  // The runs of plain characters, as code points.
  std::vector<std::vector<UChar32>> runs(1);
  for (int32_t at = 0; at < int32_t(lowered.size());) {
    UChar32 code;
    U8_NEXT(reinterpret_cast<const uint8_t*>(lowered.data()), at, int32_t(lowered.size()), code);
    if (code < 0) return {};  // no UTF-8: the index would not know it either
    if (code == '%' || code == '_')
      runs.emplace_back();
    else
      runs.back().push_back(code);
  }
  std::set<std::string> seen;
  std::vector<std::vector<std::string>> groups;
  for (const std::vector<UChar32>& run : runs) {
    for (size_t i = 0; i + 2 < run.size(); ++i) {
      std::vector<std::string> spellings = IndexSpellings(run.data() + i, 3);
      if (spellings.empty() || !seen.insert(spellings.front()).second) continue;
      groups.push_back(std::move(spellings));
    }
  }
  return groups;
}

std::string DBSearchTrigramGroupQuery(const std::vector<std::string>& iSpellings) {
  std::string group;
  for (const std::string& s : iSpellings) group += (group.empty() ? "" : " OR ") + Phrase(s);
  return iSpellings.size() > 1 ? "(" + group + ")" : group;
}

std::string DBSearchTrigramQuery(const std::string& iPattern) {
  std::string query;
  for (const std::vector<std::string>& group : DBSearchTrigramGroups(iPattern))
    query += (query.empty() ? "" : " AND ") + DBSearchTrigramGroupQuery(group);
  return query;
}

std::string DBSearchRarestTrigramQuery(const std::string& iPattern,
                                       const std::function<int64_t(const std::string&)>& iRowsOf) {
  struct TGroup {
    std::string fQuery;
    int64_t fRows;
    size_t fAt;
  };
  std::vector<TGroup> groups;
  for (const std::vector<std::string>& spellings : DBSearchTrigramGroups(iPattern)) {
    std::string query = DBSearchTrigramGroupQuery(spellings);
    const int64_t rows = iRowsOf(query);
    groups.push_back({std::move(query), rows, groups.size()});
  }
  if (groups.empty()) return {};
  std::stable_sort(groups.begin(), groups.end(), [](const TGroup& a, const TGroup& b) { return a.fRows < b.fRows; });
  // The rarest trigram narrows most; a further one pays when it is not much
  // more common: walking a long list of rows costs more than testing the
  // few more rows it would have ruled out.
  const int64_t limit = std::max<int64_t>(groups.front().fRows, 1) * kDBSearchCommonTrigramFactor;
  size_t kept = 1;
  while (kept < groups.size() && kept < kDBSearchMostTrigrams && groups[kept].fRows <= limit) ++kept;
  groups.resize(kept);
  std::sort(groups.begin(), groups.end(), [](const TGroup& a, const TGroup& b) { return a.fAt < b.fAt; });
  std::string query;
  for (const TGroup& group : groups) query += (query.empty() ? "" : " AND ") + group.fQuery;
  return query;
}

bool IsDBSearchShortTerm(const std::string& iTerm) {
  int32_t count = 0;
  for (int32_t at = 0; at < int32_t(iTerm.size()); ++count) {
    UChar32 code;
    U8_NEXT(reinterpret_cast<const uint8_t*>(iTerm.data()), at, int32_t(iTerm.size()), code);
    if (code < 0x20 || code == 0x7F || code == '%' || code == '_' || code == 0x130) return false;
  }
  return count >= 1 && count <= 2;
}

std::vector<std::string> DBSearchShortTermSpellings(const std::string& iTerm) {
  if (!IsDBSearchShortTerm(iTerm)) return {};
  const std::string lowered = sql::LowerForLike(iTerm);
  std::vector<UChar32> letters;
  for (int32_t at = 0; at < int32_t(lowered.size());) {
    UChar32 code;
    U8_NEXT(reinterpret_cast<const uint8_t*>(lowered.data()), at, int32_t(lowered.size()), code);
    if (code < 0) return {};
    letters.push_back(code);
  }
  return IndexSpellings(letters.data(), letters.size());
}

namespace {

// The letters and letter pairs of an item's texts, each marked with its
// field, as the index "items_search_grams" holds them (the same expression,
// so that the server finds the index for it).
constexpr const char* kItemGrams =
    "(tessaron_search_grams('a', i.artist) || tessaron_search_grams('t', i.title) || "
    "tessaron_search_grams('c', i.comment) || tessaron_search_grams('x', i.externalid))";

}  // namespace

TDBSearchQuery::TDBSearchQuery(const TDBRequest& iRequest, TDatabaseSearchFields iFields, const std::string& iTerm) {
  const TSQLDialect dialect = iRequest.Dialect();
  const TDBSearchSupport support =
      dialect == TSQLDialect::MSSQL ? TDBSearchSupport{} : iRequest.Backend().SearchSupport();
  const std::string like = dialect == TSQLDialect::PostgreSQL ? " ILIKE :term ESCAPE ''" : " LIKE :term";
  const std::string term = "%" + iTerm + "%";
  fValues.push_back({"term", [term](ISQLPreparedStatement& s) { s.SetStringByName("term", term); }});
  const std::string trigrams = dialect == TSQLDialect::MSSQL ? std::string() : DBSearchTrigramQuery(iTerm);
  // On SQLite each index is asked for the term's rarest trigrams only (the
  // LIKE beside the MATCH decides).
  const auto narrowed = [&iRequest, &iTerm, this](const std::string& iTable, const std::string& iName) {
    const std::string query = DBSearchRarestTrigramQuery(
        iTerm, [&](const std::string& iGroup) { return iRequest.Backend().SearchIndexRows(iTable, iGroup); });
    fValues.push_back({iName, [iName, query](ISQLPreparedStatement& s) { s.SetStringByName(iName, query); }});
  };
  const bool shortTerm = dialect == TSQLDialect::PostgreSQL && IsDBSearchShortTerm(iTerm);
  // On SQLite the trigrams that begin with a term of one or two letters
  // find it (when they are few), as iSelect asks the index with them.
  const std::vector<std::string> spellings =
      dialect == TSQLDialect::SQLite ? DBSearchShortTermSpellings(iTerm) : std::vector<std::string>();
  const bool sqliteShort = !spellings.empty();
  const auto byTrigramsFrom = [&iRequest, &spellings, this](const std::string& iTable, const std::string& iName,
                                                            const std::string& iSelect) {
    const std::optional<std::vector<std::string>> trigrams = iRequest.Backend().SearchIndexTrigramsFrom(
        iTable, spellings, kDBSearchShortTermRows, kDBSearchShortTermTrigrams);
    if (!trigrams) return false;
    if (trigrams->empty()) {
      // No text holds it.
      fIndexed.push_back("SELECT i.idx FROM items i WHERE 1 = 0");
      return true;
    }
    const std::string query = DBSearchTrigramGroupQuery(*trigrams);
    fValues.push_back({iName, [iName, query](ISQLPreparedStatement& s) { s.SetStringByName(iName, query); }});
    fIndexed.push_back(iSelect);
    return true;
  };
  if (shortTerm) {
    fValues.push_back({"short", [iTerm](ISQLPreparedStatement& s) { s.SetStringByName("short", iTerm); }});
    fShortIndexed = true;
  }
  std::vector<std::string> conditions;
  // The same conditions on the lowered copies of the texts ("s"), which
  // LIKE tests as ILIKE tests the texts (ILIKE lowers both sides alike).
  const std::string lowered = " LIKE CAST(LOWER(:term) AS TEXT) COLLATE \"C\" ESCAPE ''";
  bool copiesServe = dialect == TSQLDialect::PostgreSQL && support.fSearchTexts;
  std::string copies;

  // Artist, title, comment and external ID: one pass over the text index.
  // Without it a SQLite library reads each field from its own index, which
  // holds just that text and the ID, unless the comment (no index) is asked
  // too: then one read of the table tests every field at once.
  const bool fieldScans = dialect == TSQLDialect::SQLite && !iFields.Contains(dbsfComment);
  std::string texts, grams;
  for (const auto& [field, column, mark] :
       {std::tuple{dbsfArtist, "i.artist", "a"}, std::tuple{dbsfTitle, "i.title", "t"},
        std::tuple{dbsfComment, "i.comment", "c"}, std::tuple{dbsfExternalID, "i.externalid", "x"}})
    if (iFields.Contains(field)) {
      texts += (texts.empty() ? "" : " OR ") + std::string(column) + like;
      grams += (grams.empty() ? "'" : ", '") + std::string(mark) + "' || LOWER(:short)";
      copies += (copies.empty() ? "s." : " OR s.") + std::string(column).substr(2) + lowered;
      if (fieldScans) fFieldScans.push_back("SELECT i.idx FROM items i WHERE " + std::string(column) + like);
    }
  if (!texts.empty()) {
    conditions.push_back(texts);
    fItemConditions.push_back(texts);
    if (shortTerm && support.fShortTextIndex)
      fIndexed.push_back("SELECT i.idx FROM items i WHERE " + std::string(kItemGrams) + " && ARRAY[" + grams + "]");
    else if (sqliteShort && support.fTextIndex &&
             byTrigramsFrom("items_search", "shorttrigrams",
                            "SELECT i.idx FROM items_search JOIN items i ON i.idx = items_search.rowid "
                            "WHERE items_search MATCH :shorttrigrams AND (" + texts + ")")) {
    } else if (!support.fTextIndex || trigrams.empty())
      fAllIndexed = false;
    else if (dialect == TSQLDialect::SQLite) {
      narrowed("items_search", "trigrams");
      fIndexed.push_back("SELECT i.idx FROM items_search JOIN items i ON i.idx = items_search.rowid "
                         "WHERE items_search MATCH :trigrams AND (" + texts + ")");
    }
    else
      fIndexed.push_back("SELECT i.idx FROM items i WHERE " + texts);
  }

  // The ID's decimal text holds nothing but digits: any other character in
  // the term means no ID matches.
  if (iFields.Contains(dbsfID) && iTerm.find_first_not_of("0123456789%_") == std::string::npos) {
    conditions.push_back("CAST(i.idx AS VARCHAR)" + like);
    fItemConditions.push_back("CAST(i.idx AS VARCHAR)" + like);
    fIndexed.push_back("SELECT i.idx FROM items i WHERE CAST(i.idx AS VARCHAR)" + like);
    if (fieldScans) fFieldScans.push_back(fIndexed.back());
    copies += (copies.empty() ? "" : " OR ") + std::string("CAST(s.item AS VARCHAR)") + lowered;
  }

  // The duration: "[<|>][=] time", one second wide without an operator.
  if (iFields.Contains(dbsfDuration)) {
    TTessaronRegExpr re("^((>|<)?=?)?\\s*(\\d.*)");
    double duration = 0;
    if (re.Exec(iTerm)) {
      try {
        duration = ParseDuration(re.Match(3));
      } catch (const Exception&) {
        duration = 0;
      }
    }
    if (duration > 0) {
      const std::string op = re.Match(1);
      std::string condition;
      if (op.empty() || op == "=") {
        condition = "(i.duration >= :dur1 AND i.duration < :dur2)";
        fValues.push_back({"dur1", [duration](ISQLPreparedStatement& s) { s.SetFloatByName("dur1", duration); }});
        fValues.push_back({"dur2", [duration](ISQLPreparedStatement& s) { s.SetFloatByName("dur2", duration + 1); }});
      } else {
        condition = "i.duration " + op + " :dur";
        fValues.push_back({"dur", [duration](ISQLPreparedStatement& s) { s.SetFloatByName("dur", duration); }});
      }
      conditions.push_back(condition);
      fItemConditions.push_back(condition);
      fIndexed.push_back("SELECT i.idx FROM items i WHERE " + condition);
      if (fieldScans) fFieldScans.push_back(fIndexed.back());
      copiesServe = false;
    }
  }

  // Attribute values: every one, or those of the standard attributes.
  std::string names;
  bool attributes = iFields.Contains(dbsfAllAttributes);
  if (!attributes && iFields.Contains(dbsfStandardAttributes) && iRequest.Instance()) {
    TRef<IStandardAttributeList> standard = iRequest.Instance()->GetStandardAttributes();
    TRef<IStrings> list = standard ? standard->GetNames() : TRef<IStrings>();
    for (int32_t i = 0; list && i < list->GetCount(); ++i) {
      const std::string name = "name" + std::to_string(i);
      const std::string value = list->GetItem(i);
      names += (names.empty() ? "" : ", ") + (":" + name);
      fValues.push_back({name, [name, value](ISQLPreparedStatement& s) { s.SetStringByName(name, value); }});
    }
    attributes = !names.empty();
  }
  if (attributes) {
    // The copies hold an item's values in one text, each after the other
    // with a separator (code point 1) between them: a term without
    // wildcards and without that character matches there just when it
    // matches one of the values.  The standard attributes are some values
    // only.
    if (!names.empty() || iTerm.find_first_of("%_\x01") != std::string::npos)
      copiesServe = false;
    else
      copies += (copies.empty() ? "" : " OR ") + std::string("s.attributes") + lowered;
    const std::string value = "a.value" + like + (names.empty() ? "" : " AND a.name IN (" + names + ")");
    conditions.push_back("EXISTS (SELECT 1 FROM item_attributes a WHERE a.item = i.idx AND " + value + ")");
    // Read alone, the attribute rows are tested value by value: a library
    // holds few distinct values (genres, years, moods), so on SQLite the
    // pairs of name and value come from their index, each tested once (the
    // LIMIT keeps the test out of the DISTINCT's reading), and the items of
    // the pairs that match from the same index.
    if (dialect == TSQLDialect::SQLite)
      fScannedAttributes = "SELECT a.item FROM item_attributes a WHERE (a.name, a.value) IN (SELECT v.name, v.value "
                           "FROM (SELECT DISTINCT name, value FROM item_attributes LIMIT -1) v WHERE v.value" +
                           like + (names.empty() ? "" : " AND v.name IN (" + names + ")") + ")";
    else
      fScannedAttributes = "SELECT a.item FROM item_attributes a WHERE " + value;
    if (shortTerm && support.fShortAttributeIndex)
      fIndexed.push_back("SELECT a.item FROM item_attributes a WHERE tessaron_search_grams('', a.value) && "
                         "ARRAY[LOWER(:short)]" + (names.empty() ? "" : " AND a.name IN (" + names + ")"));
    else if (sqliteShort && support.fAttributeIndex &&
             byTrigramsFrom("items_attribute_search", "shortattributetrigrams",
                            "SELECT a.item FROM items_attribute_search JOIN item_attributes a ON a.item = "
                            "items_attribute_search.rowid WHERE items_attribute_search MATCH "
                            ":shortattributetrigrams AND " + value)) {
    } else if (!support.fAttributeIndex || trigrams.empty())
      fAllIndexed = false;
    else if (dialect == TSQLDialect::SQLite) {
      narrowed("items_attribute_search", "attributetrigrams");
      fIndexed.push_back("SELECT a.item FROM items_attribute_search JOIN item_attributes a ON "
                         "a.item = items_attribute_search.rowid WHERE items_attribute_search MATCH "
                         ":attributetrigrams AND " + value);
    }
    else
      fIndexed.push_back("SELECT a.item FROM item_attributes a WHERE " + value);
  }

  for (const std::string& condition : conditions) fMatch += (fMatch.empty() ? "(" : " OR ") + condition;
  if (!fMatch.empty()) fMatch += ")";
  if (copiesServe && !copies.empty()) fTextsCount = "SELECT COUNT(*) FROM item_search_texts s WHERE " + copies;
}

std::string TDBSearchQuery::Indexed(const std::string& iJoin) const {
  if (!fAllIndexed || fIndexed.empty()) return {};
  std::string sql;
  for (const std::string& select : fIndexed) sql += (sql.empty() ? "" : iJoin) + select;
  return sql;
}

std::string TDBSearchQuery::Scanned(const std::string& iJoin) const {
  std::string sql;
  if (!fFieldScans.empty()) {
    for (const std::string& select : fFieldScans) sql += (sql.empty() ? "" : iJoin) + select;
  } else if (!fItemConditions.empty()) {
    sql = "SELECT i.idx FROM items i WHERE ";
    for (size_t i = 0; i < fItemConditions.size(); ++i) sql += (i ? " OR " : "(") + fItemConditions[i];
    sql += ")";
  }
  if (!fScannedAttributes.empty()) sql += (sql.empty() ? "" : iJoin) + fScannedAttributes;
  return sql;
}

void TDBSearchQuery::Bind(ISQLPreparedStatement& ioStatement, const std::string& iSQL) const {
  for (const TValue& value : fValues) {
    const std::string marker = ":" + value.fName;
    for (size_t at = iSQL.find(marker); at != std::string::npos; at = iSQL.find(marker, at + 1)) {
      const size_t end = at + marker.size();
      if (end < iSQL.size() && (std::isalnum(static_cast<unsigned char>(iSQL[end])) || iSQL[end] == '_')) continue;
      value.fSet(ioStatement);
      break;
    }
  }
}

}  // namespace tessaron
