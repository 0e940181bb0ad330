// The library search and the item list's order on a SQLite file and on
// PostgreSQL: the same hits and the same order on both, letter case in any
// script, pages of selective and of common terms, and a database without
// the search indices.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/DBRoutesTestSupport.h"
#include "db/DBSchema.h"
#include "db/SQLDBSearch.h"
#include "framework/SQLConnection.h"
#include "framework/Utf8Append.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {
namespace {

using test::TDBRoutesTest;

class DBSearchTest : public TDBRoutesTest {
 protected:
  void AddItem(const std::string& iTitle, const std::string& iArtist, const std::string& iComment = {},
               const std::string& iAttribute = {}) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(Instance()), "Silence");
    item->SetTitle(iTitle);
    item->SetArtist(iArtist);
    item->SetDuration(100);
    if (!iComment.empty()) item->SetComment(iComment);
    if (!iAttribute.empty()) item->GetAttributes()->SetValue("Mood", iAttribute);
    Request("POST", "/items/", item->Save(0)->AsJSon(false, true));
  }

  // The titles of a search's whole list, sorted, joined by ",".
  std::string Titles(const std::string& iTerm, const std::string& iFields) {
    std::vector<std::string> titles;
    TRef<IPersistentArray> list = Request("GET", "/search", "", {"term=" + iTerm, "fields=" + iFields})->AsArray();
    for (int32_t i = 0; i < list->GetCount(); ++i) titles.push_back(list->GetItem(i)->AsObject()->FindString("Title", ""));
    std::sort(titles.begin(), titles.end());
    std::string text;
    for (const std::string& t : titles) text += t + ",";
    return text;
  }

  // A page's titles in its order, joined by ",", and its count (-1: none).
  std::pair<std::string, int64_t> Page(const std::string& iTerm, const std::string& iFields,
                                       std::vector<std::string> iParameters) {
    iParameters.push_back("term=" + iTerm);
    iParameters.push_back("fields=" + iFields);
    TRef<IPersistentObject> page = Request("GET", "/search", "", iParameters)->AsObject();
    std::string text;
    TRef<IPersistentArray> items;
    if (page->FindArray("Items", items))
      for (int32_t i = 0; i < items->GetCount(); ++i) text += items->GetItem(i)->AsObject()->FindString("Title", "") + ",";
    return {text, int64_t(page->FindNumber("Count", -1))};
  }
};

// Letters in any script match in any case, the same on both databases; a
// letter lowers to one letter ("ß" is no "ss"), "_" stands for one letter,
// and "\" is a plain character.
TEST_P(DBSearchTest, LettersMatchInAnyCaseInEveryScriptOnBothDatabases) {
  AddItem("Mörder", "Die Ärzte");
  AddItem("École", "Françoise");
  AddItem("İstanbul", "Sezen");
  AddItem("Straße", "Kraftwerk");
  AddItem("ΣΟΦΙΑ", "Βασίλης");
  AddItem("Москва", "Чайф");
  AddItem("AC\\DC live", "Band");
  AddItem("Plain", "Nobody", "Ärger im BÜRO", "Größe");
  AddItem("Q", "Ы");
  struct TCase {
    const char* fTerm;
    const char* fFields;
    const char* fTitles;
  };
  const TCase cases[] = {
      {"MÖRDER", "Title", "Mörder,"},
      {"mörder", "Title", "Mörder,"},
      {"ÖRD", "Title", "Mörder,"},
      {"m_rder", "Title", "Mörder,"},
      {"ÄRZTE", "Artist", "Mörder,"},
      {"école", "Title", "École,"},
      {"ÉCOLE", "Title", "École,"},
      {"FRANÇOISE", "Artist", "École,"},
      {"istanbul", "Title", "İstanbul,"},
      {"ISTANBUL", "Title", "İstanbul,"},
      {"STRASSE", "Title", ""},
      {"STRAẞE", "Title", "Straße,"},
      {"STRAßE", "Title", "Straße,"},
      {"σοφια", "Title", "ΣΟΦΙΑ,"},
      {"ΒΑΣΊΛΗ", "Artist", "ΣΟΦΙΑ,"},
      {"МОСКВА", "Title", "Москва,"},
      {"чайф", "Artist", "Москва,"},
      {"c\\d", "Title", "AC\\DC live,"},
      {"büro", "Comment", "Plain,"},
      {"GRÖSSE", "AllAttributes", ""},
      {"GRÖ", "AllAttributes", "Plain,"},
      {"ärger", "All", "Plain,"},
      {"ÖR", "All", "Mörder,"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Titles(c.fTerm, c.fFields), c.fTitles) << c.fTerm << " in " << c.fFields;
    // A page answers the same hits.
    const auto [page, count] = Page(c.fTerm, c.fFields, {"limit=50"});
    const std::string expected = c.fTitles;
    EXPECT_EQ(count, int64_t(std::count(expected.begin(), expected.end(), ','))) << c.fTerm;
  }
}

// A library of 2,500 items whose titles are "Track <n>" and "track <n>":
// a page in title order goes by the number whatever the case, for a common
// term (every item, the page walks the order) and a selective one (its
// hits sorted), forwards and backwards; the totals come apart.
TEST_P(DBSearchTest, PagesOfCommonAndSelectiveTermsFollowTheNaturalTitleOrder) {
  constexpr int kItems = 2500;
  static_assert(kItems > kDBSearchProbe);
  fDatabase->Exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2500) "
      "INSERT INTO items (title, artist, type, duration, xmltype) SELECT CASE WHEN x % 2 = 1 THEN 'track ' ELSE "
      "'Track ' END || CAST(x AS VARCHAR), 'Band ' || CAST(x % 7 AS VARCHAR), 'Music', 100, 'Silence' FROM n");
  fDatabase->Exec(
      "INSERT INTO item_attributes (item, name, value) SELECT idx, 'Mood', 'Calm ' || CAST(idx AS VARCHAR) FROM items "
      "WHERE idx % 10 = 0");
  const auto titles = [](const std::vector<int>& iNumbers) {
    std::string text;
    for (int n : iNumbers) text += std::string(n % 2 ? "track " : "Track ") + std::to_string(n) + ",";
    return text;
  };
  const auto range = [](int iFirst, int iLast) {
    std::vector<int> numbers;
    for (int n = iFirst; n <= iLast; ++n) numbers.push_back(n);
    return numbers;
  };
  // Common: every item.
  EXPECT_EQ(Page("TRACK", "Title", {"limit=5", "count=0"}), std::make_pair(titles(range(1, 5)), int64_t(-1)));
  EXPECT_EQ(Page("rack", "Artist,Title", {"limit=3", "offset=100", "count=0"}).first, titles(range(101, 103)));
  EXPECT_EQ(Page("track", "All", {"limit=3", "descending=1", "count=0"}).first, titles({2500, 2499, 2498}));
  EXPECT_EQ(Page("track", "Title", {"limit=0"}), std::make_pair(std::string(), int64_t(kItems)));
  // Selective: "ack 12" is in 12, 120-129 and 1200-1299.
  std::vector<int> twelve{12};
  for (int n = 120; n <= 129; ++n) twelve.push_back(n);
  for (int n = 1200; n <= 1299; ++n) twelve.push_back(n);
  EXPECT_EQ(Page("ACK 12", "Title", {"limit=4"}), std::make_pair(titles({12, 120, 121, 122}), int64_t(twelve.size())));
  EXPECT_EQ(Page("ack 12", "Title", {"limit=2", "offset=10"}).first, titles({129, 1200}));
  EXPECT_EQ(Page("ack 12", "Title", {"limit=2", "descending=1"}).first, titles({1299, 1298}));
  // Attribute values: "calm 25" is in 250 and 2500.
  EXPECT_EQ(Page("CALM 25", "AllAttributes", {"limit=10"}), std::make_pair(titles({250, 2500}), int64_t(2)));
  EXPECT_EQ(Page("CALM 25", "Artist,Title", {"limit=10"}), std::make_pair(std::string(), int64_t(0)));
  // Artists sort the same way, ties by ID.
  EXPECT_EQ(Page("band 1", "Artist", {"limit=2", "sort=Artist", "count=0"}).first, titles({1, 8}));
  // A term without three plain characters in a row still finds by the rule.
  EXPECT_EQ(Page("K_9", "Title", {"limit=2"}), std::make_pair(titles({9, 90}), int64_t(111)));
  // The item list of the window sorts its titles alike.
  TRef<IPersistentObject> list =
      Request("GET", "/items/", "", {"type=Music", "limit=3", "sort=Title", "descending=1"})->AsObject();
  TRef<IPersistentArray> items;
  ASSERT_TRUE(list->FindArray("Items", items));
  ASSERT_EQ(items->GetCount(), 3);
  EXPECT_EQ(items->GetItem(2)->AsObject()->FindString("Title", ""), "Track 2498");
}

// The index is asked only for the term's rarest trigrams; what it lets
// through the whole term still decides, however common the rest is.
TEST_P(DBSearchTest, TheRarestTrigramsFindWhatTheWholeTermFinds) {
  fDatabase->Exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 40) "
      "INSERT INTO items (title, artist, type, duration, xmltype) SELECT 'Common Song ' || CAST(x AS VARCHAR), "
      "'Band', 'Music', 100, 'Silence' FROM n");
  AddItem("Cave Song", "Someone");
  AddItem("Cave Sole, Song", "Someone");
  AddItem("Song", "Cave Dwellers");
  EXPECT_EQ(Titles("cave song", "Title"), "Cave Song,");
  EXPECT_EQ(Titles("CAVE SO", "Artist,Title"), "Cave Sole, Song,Cave Song,");
  EXPECT_EQ(Titles("ave", "Artist,Title"), "Cave Sole, Song,Cave Song,Song,");
  EXPECT_EQ(Page("mon song 3", "Title", {"limit=3"}).second, 11);
  // Asked again, with the counts of the trigrams kept.
  EXPECT_EQ(Titles("cave song", "Title"), "Cave Song,");
}

// Terms of one or two letters have no trigram: on PostgreSQL the indices of
// letters and letter pairs answer them, in every field, for a few hits and
// for most of the library alike, with the totals of the matching rule.
TEST_P(DBSearchTest, OneOrTwoLettersFindByTheRuleInEveryField) {
  AddItem("Mörder", "Die Ärzte");
  AddItem("Straße", "Kraftwerk");
  AddItem("Москва", "Чайф");
  AddItem("ΣΟΦΙΑ", "Βασίλης");
  AddItem("Plain", "Nobody", "Ärger im BÜRO", "Größe");
  AddItem("Q", "Ы");
  struct TCase {
    const char* fTerm;
    const char* fFields;
    const char* fTitles;
  };
  const TCase cases[] = {
      {"ö", "Title", "Mörder,"},          {"Ö", "All", "Mörder,Plain,"},  {"ö", "Artist", ""},
      {"ä", "Comment", "Plain,"},         {"ÄR", "All", "Mörder,Plain,"}, {"ÄR", "Artist", "Mörder,"},
      {"ẞ", "Title", "Straße,"},          {"ß", "AllAttributes", "Plain,"}, {"ЧА", "Artist", "Москва,"},
      {"ск", "Title", "Москва,"},         {"σ", "Title", "ΣΟΦΙΑ,"},       {"r_", "Title", "Mörder,Straße,"},
      {"Ж", "All", ""},
      // Letters at the end of a text and texts of one letter.
      {"ф", "Artist", "Москва,"},        {"SSE", "Title", ""},           {"ßE", "Title", "Straße,"},
      {"q", "Title", "Q,"},               {"ы", "All", "Q,"},             {"BÜRO", "Comment", "Plain,"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Titles(c.fTerm, c.fFields), c.fTitles) << c.fTerm << " in " << c.fFields;
    const auto [page, count] = Page(c.fTerm, c.fFields, {"limit=50", "sort=Title"});
    EXPECT_EQ(page, c.fTitles) << c.fTerm << " in " << c.fFields;
    const std::string expected = c.fTitles;
    EXPECT_EQ(count, int64_t(std::count(expected.begin(), expected.end(), ','))) << c.fTerm;
  }

  // Most of a library of 2,100 items: the page walks the title order, the
  // total counts every hit once, also an item found in two fields.
  fDatabase->Exec("DELETE FROM item_attributes");
  fDatabase->Exec("DELETE FROM items");
  fDatabase->Exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2100) "
      "INSERT INTO items (title, artist, type, duration, xmltype) SELECT 'Lied ' || CAST(x AS VARCHAR), "
      "CASE WHEN x % 3 = 0 THEN 'Öl' ELSE 'Band' END, 'Music', 100, 'Silence' FROM n");
  fDatabase->Exec(
      "INSERT INTO item_attributes (item, name, value) SELECT idx, 'Mood', CASE WHEN CAST(substr(title, 6) AS INTEGER) "
      "% 2 = 0 THEN 'Süß' ELSE 'Sauer' END FROM items");
  const struct {
    const char* fTerm;
    const char* fFields;
    const char* fFirst;
    int64_t fCount;
  } totals[] = {
      {"LI", "Title", "Lied 1,Lied 2,", 2100},   {"e", "All", "Lied 1,Lied 2,", 2100},
      {"ö", "Artist", "Lied 3,Lied 6,", 700},    {"Öl", "Artist,Title", "Lied 3,Lied 6,", 700},
      {"s", "AllAttributes", "Lied 1,Lied 2,", 2100}, {"ß", "All", "Lied 2,Lied 4,", 1050},
      {"d ", "Title", "Lied 1,Lied 2,", 2100},   {"a", "All", "Lied 1,Lied 2,", 1750},
      {"L_", "Title", "Lied 1,Lied 2,", 2100},
  };
  for (const auto& t : totals) {
    EXPECT_EQ(Page(t.fTerm, t.fFields, {"limit=2", "sort=Title"}), std::make_pair(std::string(t.fFirst), t.fCount))
        << t.fTerm << " in " << t.fFields;
    EXPECT_EQ(Page(t.fTerm, t.fFields, {"limit=0"}).second, t.fCount) << t.fTerm << " in " << t.fFields;
  }
  if (fDatabase->Kind() == test::TDBKind::PostgreSQL) {
    const TDBSearchSupport support = DetectDBSearchSupport(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
    EXPECT_TRUE(support.fShortTextIndex && support.fShortAttributeIndex && support.fSearchTexts);
  }
}

// The total of a term, asked apart, is the matching rule's count for every
// field set and term, short or long, in any script, with wildcards and a
// backslash, over 4,000 items, most of them hits of the common terms (an
// item's attribute values never match as one text), and again after their
// texts, attribute values and rows changed and went.
TEST_P(DBSearchTest, TheTotalOfEveryTermIsTheMatchingRulesCount) {
  fDatabase->Exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000) "
      "INSERT INTO items (title, artist, comment, externalid, type, duration, xmltype) SELECT CASE WHEN x % 2 = 0 "
      "THEN 'Superpop Rocksa Nr. ' ELSE 'Lied Nr. ' END || CAST(x AS VARCHAR), CASE WHEN x % 3 = 0 THEN 'Ölkänner' ELSE "
      "'ΣΟΦΙΑ Band' END, CASE WHEN x % 2 = 0 THEN 'Größe ' || CAST(x AS VARCHAR) END, 'X' || CAST(x AS VARCHAR), "
      "'Music', 100, 'Silence' FROM n");
  fDatabase->Exec(
      "INSERT INTO item_attributes (item, name, value) SELECT idx, 'Mood', CASE WHEN idx % 2 = 0 THEN 'Süß' ELSE "
      "'Sauer' END FROM items");
  fDatabase->Exec(
      "INSERT INTO item_attributes (item, name, value) SELECT idx, 'Genre', 'Pop\\Rock' FROM items WHERE idx % 5 = 0");
  const bool pg = fDatabase->Kind() == test::TDBKind::PostgreSQL;
  // The matching rule, read plainly from the items.
  const auto rule = [&](const std::string& iTerm, const std::string& iFields) {
    const std::string like = pg ? " ILIKE :term ESCAPE ''" : " LIKE :term";
    std::string match;
    const auto add = [&](const char* iField, const std::string& iCondition) {
      if (iFields == "All" || ("," + iFields + ",").find(std::string(",") + iField + ",") != std::string::npos)
        match += (match.empty() ? "" : " OR ") + iCondition;
    };
    add("Artist", "i.artist" + like);
    add("Title", "i.title" + like);
    add("Comment", "i.comment" + like);
    add("ExternalID", "i.externalid" + like);
    add("ID", "CAST(i.idx AS VARCHAR)" + like);
    add("AllAttributes", "EXISTS (SELECT 1 FROM item_attributes a WHERE a.item = i.idx AND a.value" + like + ")");
    TRef<ISQLPreparedStatement> count =
        fDatabase->Connection()->PrepareStatement("SELECT COUNT(*) FROM items i WHERE " + match);
    count->SetStringByName("term", "%" + iTerm + "%");
    TRef<ISQLResultSet> row = count->ExecuteQueryPrepared();
    return row->Next() ? row->GetInt(1) : int64_t(-1);
  };
  const struct {
    const char* fTerm;
    const char* fFields;
  } cases[] = {
      {"LIED", "Title"},      {"lied nr", "All"},       {"e", "All"},          {"S", "AllAttributes"},
      {"ΣΟΦΙΑ band", "Artist,Title"}, {"σ", "Artist"},  {"ÖLK", "Artist"},     {"üß", "All"},
      {"SÜSS", "All"},        {"ß", "AllAttributes"},   {"röß", "Comment"},    {"x1", "ExternalID"},
      {"1", "ID"},            {"1", "ID,Title"},        {"ied%1", "All"},      {"l_ed", "Title"},
      {"L_ED", "All"},        {"p\\r", "AllAttributes"}, {"p\\r", "All"}, {"ß S", "All"},
      {"r", "Artist,Title,Comment"}, {"nr. 1", "Title,AllAttributes"},       {"zzz", "All"},
      {"ßpop", "All"},        {"rocksa", "Title,AllAttributes"}, {"ERPOP", "All"},
  };
  const auto check = [&](const char* iWhen) {
    for (const auto& c : cases) {
      const int64_t expected = rule(c.fTerm, c.fFields);
      EXPECT_EQ(Page(c.fTerm, c.fFields, {"limit=0"}).second, expected) << c.fTerm << " in " << c.fFields << iWhen;
    }
  };
  check("");
  // Texts, attribute values and items change and go; an item's attribute
  // rows may outlive it.
  fDatabase->Exec("UPDATE items SET title = 'Neu ' || CAST(idx AS VARCHAR), artist = NULL WHERE idx % 4 = 0");
  fDatabase->Exec("UPDATE items SET comment = 'Süßes' WHERE idx % 9 = 0");
  fDatabase->Exec("DELETE FROM items WHERE idx % 7 = 0");
  fDatabase->Exec("UPDATE item_attributes SET value = 'Lauwarm' WHERE item % 3 = 0 AND name = 'Mood'");
  fDatabase->Exec("DELETE FROM item_attributes WHERE item % 11 = 0");
  fDatabase->Exec(
      "INSERT INTO item_attributes (item, name, value) SELECT idx, 'Year', '1999' FROM items WHERE idx % 13 = 0");
  check(" after the changes");
  // Emptied at once, the tables match nothing any more.
  fDatabase->Exec(pg ? "TRUNCATE item_attributes" : "DELETE FROM item_attributes");
  EXPECT_EQ(Page("s", "AllAttributes", {"limit=0"}).second, 0);
  fDatabase->Exec(pg ? "TRUNCATE items" : "DELETE FROM items");
  fDatabase->Exec(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2500) "
      "INSERT INTO items (title, type, duration, xmltype) SELECT 'Neu', 'Music', 100, 'Silence' FROM n");
  EXPECT_EQ(Page("neu", "All", {"limit=0"}).second, 2500);
  EXPECT_EQ(Page("lied", "All", {"limit=0"}).second, 0);
}

TEST(DBSearchShortTermTest, OneOrTwoPlainLettersOnly) {
  for (const char* term : {"a", "é", "ß", "Ж", "ab", "Öl", "d ", "𝄞"}) EXPECT_TRUE(IsDBSearchShortTerm(term)) << term;
  for (const char* term : {"", "abc", "a%", "_", "İ", "a\x01", "\xC3", "a\tb"})
    EXPECT_FALSE(IsDBSearchShortTerm(term)) << term;
}

// A database whose search indices and collation are gone (a server without
// pg_trgm or ICU, a file an older program made) finds the same and still
// sorts; the indices come back when the connection makes them.
TEST_P(DBSearchTest, WithoutTheIndicesTheSearchFindsTheSame) {
  for (int i = 1; i <= 30; ++i) AddItem("Song " + std::to_string(i), i % 3 ? "Band" : "Other Band", "", "Calm");
  const std::string withIndices = Titles("ng 1", "All") + "|" + Page("OTHER", "Artist", {"limit=20", "sort=ID"}).first;
  const bool pg = fDatabase->Kind() == test::TDBKind::PostgreSQL;
  if (pg) {
    for (const char* index : {"items_artist_trgm", "items_title_trgm", "items_comment_trgm", "items_externalid_trgm",
                              "item_attributes_value_trgm", "items_title_natural", "items_artist_natural",
                              "items_search_grams", "item_attributes_search_grams"})
      fDatabase->Exec(std::string("DROP INDEX ") + index);
    fDatabase->Exec("DROP TABLE item_search_texts");
    for (const char* table : {"items", "item_attributes"})
      for (const char* change : {"insert", "update", "delete", "truncate"})
        fDatabase->Exec(std::string("DROP TRIGGER ") + table + "_search_texts_" + change + " ON " + table);
    fDatabase->Exec("DROP COLLATION \"TessaronNatural\"");
  } else {
    for (const char* trigger : {"items_search_insert", "items_search_delete", "items_search_update"})
      fDatabase->Exec(std::string("DROP TRIGGER ") + trigger);
    fDatabase->Exec("DROP TABLE items_search");
  }
  fBackend = nullptr;
  EXPECT_EQ(Titles("ng 1", "All") + "|" + Page("OTHER", "Artist", {"limit=20", "sort=ID"}).first, withIndices);
  if (pg) {
    EXPECT_TRUE(EnsurePostgreSQLSearchIndices(*fDatabase->Connection()).empty());
    // The copies of the library's texts are made from what it holds.
    EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM item_search_texts WHERE title LIKE 'song %' AND attributes = "
                                "'calm'"),
              "30");
    const TDBSearchSupport support = DetectDBSearchSupport(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
    EXPECT_TRUE(support.fTextIndex && support.fAttributeIndex && support.fNaturalOrder && support.fShortTextIndex &&
                support.fShortAttributeIndex && support.fSearchTexts);
  } else {
    EXPECT_TRUE(EnsureSQLiteSearchIndex(*fDatabase->Connection(), 1000, {}));
    const TDBSearchSupport support = DetectDBSearchSupport(*fDatabase->Connection(), TSQLDialect::SQLite);
    EXPECT_TRUE(support.fTextIndex && support.fAttributeIndex);
  }
  fBackend = nullptr;
  EXPECT_EQ(Titles("ng 1", "All") + "|" + Page("OTHER", "Artist", {"limit=20", "sort=ID"}).first, withIndices);
}

// A library file whose text index is of the former layout (the texts as
// they are, read from the items) is indexed anew when the program connects,
// so that a letter at the end of a text is found through the index.
TEST_P(DBSearchTest, AnIndexOfTheFormerLayoutIsMadeAnewAndFindsLastLetters) {
  if (fDatabase->Kind() == test::TDBKind::PostgreSQL) GTEST_SKIP() << "SQLite files only";
  AddItem("Wörld", "Band");
  AddItem("Other", "Chor");
  for (const char* trigger : {"items_search_insert", "items_search_delete", "items_search_update"})
    fDatabase->Exec(std::string("DROP TRIGGER ") + trigger);
  fDatabase->Exec("DROP TABLE items_search");
  fDatabase->Exec(
      "CREATE VIRTUAL TABLE items_search USING fts5(artist, title, comment, externalid, content='items', "
      "content_rowid='idx', tokenize='trigram', detail=none, columnsize=0)");
  fDatabase->Exec("INSERT INTO items_search (items_search) VALUES ('rebuild')");
  fBackend = nullptr;
  EXPECT_TRUE(EnsureSQLiteSearchIndex(*fDatabase->Connection(), 1000, {}));
  EXPECT_TRUE(DetectDBSearchSupport(*fDatabase->Connection(), TSQLDialect::SQLite).fTextIndex);
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM items_search WHERE items_search MATCH '\"ld\x01\"'"), "1");
  fBackend = nullptr;
  EXPECT_EQ(Titles("LD", "Title"), "Wörld,");
  EXPECT_EQ(Titles("r", "Artist"), "Other,");
}

// Another program holds the library file when a new connection, which has
// shown a page of the library, searches for the first time: the search
// says the file is locked, as a page read then says, and works once the
// file is free.  The whole list, a page with its total, the total alone, a
// short term and the attributes each meet the lock with their first
// statement on a text index.
TEST_P(DBSearchTest, AFreshConnectionsFirstSearchOfALockedFileSaysItIsLocked) {
  if (fDatabase->Kind() == test::TDBKind::PostgreSQL) GTEST_SKIP() << "SQLite files only";
  AddItem("Summer Rain", "Band", "", "Summertime");
  AddItem("Winter", "Summer Band");
  AddItem("Autumn", "Other");
  struct TCase {
    const char* fName;
    std::vector<std::string> fParameters;
    const char* fFound;  // the titles found, sorted, and "|" and the total of a page
  };
  const TCase cases[] = {
      {"whole list", {"term=mmer", "fields=All"}, "Summer Rain,Winter,"},
      {"page and total", {"term=mmer", "fields=Title", "limit=10"}, "Summer Rain,|1"},
      {"total alone", {"term=mmer", "fields=Artist", "limit=0"}, "|1"},
      {"short term", {"term=su", "fields=All"}, "Summer Rain,Winter,"},
      {"attributes", {"term=time", "fields=AllAttributes"}, "Summer Rain,"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fName);
    // A short wait for the lock keeps the test quick.
    TRef<ISQLConnection> connection = CreateSQLConnection(fDatabase->Definition() + ";BusyTimeout=50");
    TRef<TSQLDBBackend> backend = CreateSQLDBBackend(TRef<IInstanceData>(fInstance), connection, {});
    const auto request = [&](const std::string& iURL, const std::vector<std::string>& iParameters) {
      TRef<IStrings> parameters(new TStringsAdapter());
      for (const std::string& line : iParameters) parameters->Add(line);
      return backend->ProcessRequest("GET", iURL, "1", ulAdmin, nullptr, nullptr, parameters);
    };
    const auto search = [&]() -> std::string {
      TRef<IPersistentStorage> result = request("/search", c.fParameters);
      TRef<IPersistentArray> list;
      TRef<IPersistentObject> page;
      if (result->GetType() == ptArray)
        list = result->AsArray();
      else
        (page = result->AsObject())->FindArray("Items", list);
      std::vector<std::string> titles;
      for (int32_t i = 0; list && i < list->GetCount(); ++i)
        titles.push_back(list->GetItem(i)->AsObject()->FindString("Title", ""));
      std::sort(titles.begin(), titles.end());
      std::string text;
      for (const std::string& t : titles) text += t + ",";
      if (page) text += "|" + std::to_string(int64_t(page->FindNumber("Count", -1)));
      return text;
    };
    const auto message = [](const std::function<void()>& iRun) -> std::string {
      try {
        iRun();
      } catch (const ESQLError& e) {
        return e.what();
      }
      return "(no error)";
    };
    const std::vector<std::string> firstPage = {"limit=10", "sort=Title"};
    request("/items/", firstPage);
    TRef<ISQLConnection> other = fDatabase->NewConnection();
    other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
    const std::string searched = message([&] { search(); });
    const std::string paged = message([&] { request("/items/", firstPage); });
    EXPECT_NE(paged.find("locked"), std::string::npos) << paged;
    EXPECT_EQ(searched, paged);
    other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
    EXPECT_EQ(search(), c.fFound);
  }
}

TESSARON_DB_TEST_SUITE(DBSearchTest);

// The trigram query asks for every spelling the index keeps apart.
TEST(DBSearchTrigramQueryTest, TrigramsOfTheRunsOfPlainCharacters) {
  EXPECT_EQ(DBSearchTrigramQuery("Song"), "\"son\" AND \"ong\"");
  EXPECT_EQ(DBSearchTrigramQuery("ab%cd_efg"), "\"efg\"");
  EXPECT_EQ(DBSearchTrigramQuery("ab"), "");
  EXPECT_EQ(DBSearchTrigramQuery(R"(say "hi)"), R"("say" AND "ay " AND "y """ AND " ""h" AND ("""hi" OR """hİ"))");
  EXPECT_EQ(DBSearchTrigramQuery("LIT"), "(\"lit\" OR \"lİt\")");
}

// The index is asked for the rarest trigrams only: those not much more
// common than the rarest, at most four, in the term's order.
TEST(DBSearchTrigramQueryTest, TheRarestTrigramsNarrowTheQuery) {
  struct TCase {
    const char* fPattern;
    std::map<std::string, int64_t> fRows;
    const char* fQuery;
  };
  const TCase cases[] = {
      {"Song", {{"\"son\"", 5}, {"\"ong\"", 100}}, "\"son\""},
      {"Song", {{"\"son\"", 5}, {"\"ong\"", 40}}, "\"son\" AND \"ong\""},
      {"abcdefg",
       {{"\"abc\"", 1000}, {"\"bcd\"", 10}, {"\"cde\"", 20}, {"\"def\"", 80}, {"\"efg\"", 81}},
       "\"bcd\" AND \"cde\" AND \"def\""},
      {"abcdefgh", {}, "\"abc\" AND \"bcd\" AND \"cde\" AND \"def\""},
      {"abcd", {{"\"abc\"", 9}, {"\"bcd\"", 0}}, "\"bcd\""},
      {"abcd", {{"\"abc\"", 8}, {"\"bcd\"", 0}}, "\"abc\" AND \"bcd\""},
      {"LIT", {}, "(\"lit\" OR \"lİt\")"},
      {"ab%cd", {}, ""},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> asked;
    const std::string query = DBSearchRarestTrigramQuery(c.fPattern, [&](const std::string& iGroup) {
      asked.push_back(iGroup);
      auto it = c.fRows.find(iGroup);
      return it == c.fRows.end() ? int64_t(10) : it->second;
    });
    EXPECT_EQ(query, c.fQuery) << c.fPattern;
    EXPECT_EQ(asked.size(), DBSearchTrigramGroups(c.fPattern).size()) << c.fPattern;
  }
}

// The capitals the trigram index does not fold as like() lowers them are
// exactly those of the list, with the SQLite and ICU the program runs on.
TEST(DBSearchTrigramQueryTest, TheListOfUnfoldedCapitalsIsThatOfTheLibraries) {
  TRef<ISQLConnection> db = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  db->PrepareStatement("CREATE VIRTUAL TABLE f USING fts5(a, tokenize='trigram', detail=none)")->ExecuteUpdatePrepared();
  const auto utf8 = [](UChar32 c) {
    std::string text;
    AppendUtf8(text, uint32_t(c));
    return text;
  };
  std::vector<UChar32> capitals;
  db->BeginTransaction();
  TRef<ISQLPreparedStatement> insert = db->PrepareStatement("INSERT INTO f (rowid, a) VALUES (:id, :text)");
  for (UChar32 c = 0x80; c < 0x110000; ++c) {
    if (U_IS_SURROGATE(c) || u_tolower(c) == c) continue;
    capitals.push_back(c);
    insert->SetIntByName("id", c);
    insert->SetStringByName("text", "x" + utf8(c) + "y");
    insert->ExecuteUpdatePrepared();
  }
  db->CommitTransaction();
  std::set<UChar32> unfolded;
  TRef<ISQLPreparedStatement> find = db->PrepareStatement("SELECT COUNT(*) FROM f WHERE f MATCH :q AND rowid = :id");
  for (UChar32 c : capitals) {
    find->SetStringByName("q", "\"x" + utf8(u_tolower(c)) + "y\"");
    find->SetIntByName("id", c);
    TRef<ISQLResultSet> rows = find->ExecuteQueryPrepared();
    if (rows->Next() && rows->GetInt(1) == 0) unfolded.insert(c);
  }
  std::set<UChar32> listed;
  for (const TCodePointRange& range : DBSearchUnfoldedCapitals())
    for (char32_t c = range.fFirst; c <= range.fLast; ++c) listed.insert(UChar32(c));
  EXPECT_EQ(unfolded, listed);
}

}  // namespace
}  // namespace tessaron
