/*
 * Checks the string list behind IStrings: name=value access, sorting, a shared list and lock, text
 * and comma text, file encodings, persistent trees and XML. A test typically builds a list with
 * NewStrings, changes it through the interface and compares the whole content through Lines, so a
 * wrong order or a leftover line shows up too. Several loads start from a list holding "old",
 * which shows that loading replaces the content. Steps within a test build on the state left by
 * earlier ones, so moving one changes the counts and indexes expected later.
 */
#include "framework/StringsAdapter.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/Mutex.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/XML.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

// Fills the list through Add, one line at a time, so the initial lines get the same treatment as
// lines added later.
TRef<IStrings> NewStrings(std::initializer_list<const char*> iLines = {}) {
  TRef<IStrings> s = MakeRef<TStringsAdapter>();
  for (const char* l : iLines) s->Add(l);
  return s;
}

using test::Lines;

TEST(StringsAdapterTest, NameValueAccess) {
  TRef<IStrings> s = NewStrings({"Title=One", "plain line", "title=Two", "Empty=", "=nameless"});
  EXPECT_EQ(s->GetValue("TITLE"), "One");  // names ignore case, the first line wins
  EXPECT_EQ(s->GetValue("Empty"), "");
  EXPECT_EQ(s->GetValue(""), "nameless");
  EXPECT_EQ(s->GetName(1), "");
  EXPECT_EQ(s->GetValueFromIndex(1), "");  // a line without "=" has no value
  EXPECT_EQ(s->GetValueFromIndex(0), "One");
  EXPECT_EQ(s->IndexOfName("plain line"), -1);
  EXPECT_EQ(s->IndexOf("PLAIN LINE"), 1);

  s->SetValue("title", "Three");  // replaces the first match in place
  EXPECT_EQ(s->GetItem(0), "title=Three");
  s->SetValue("New", "x");  // appends
  EXPECT_EQ(s->GetItem(5), "New=x");
  // Six lines are present here. Removing "title=Three" at index 0 uncovers "title=Two", which now
  // answers for the name, and five lines remain.
  s->SetValue("Title", "");  // an empty value deletes the first match
  EXPECT_EQ(s->GetValue("Title"), "Two");
  // Deleting an absent name neither fails nor adds a "Missing=" line, so the count stays at 5.
  s->SetValue("Missing", "");
  EXPECT_EQ(s->GetCount(), 5);
  // AddValue hands back the list, so calls can be chained: 5 lines plus 2 give 7.
  EXPECT_EQ(s->AddValue("A", "1")->AddValue("B", "2")->GetCount(), 7);
}

// In UTF-8 "Ä" and "ä" differ in their second byte, outside the ASCII letters, so folding only A
// to Z would miss both lookups.
TEST(StringsAdapterTest, NamesCompareWithoutRegardToCaseBeyondAscii) {
  TRef<IStrings> s = NewStrings({"Äpfel=1", "STRASSE=2"});
  EXPECT_EQ(s->GetValue("äpfel"), "1");
  EXPECT_EQ(s->IndexOf("äPFEL=1"), 0);
}

// With one line the valid index is 0. Insert alone also takes the index equal to the count, which
// appends; anything further raises EListError.
TEST(StringsAdapterTest, IndexErrors) {
  TRef<IStrings> s = NewStrings({"a"});
  EXPECT_THROW(s->GetItem(1), EListError);
  EXPECT_THROW(s->GetItem(-1), EListError);
  EXPECT_THROW(s->SetItem(1, "x"), EListError);
  EXPECT_THROW(s->Delete(1), EListError);
  EXPECT_THROW(s->GetName(3), EListError);
  EXPECT_THROW(s->GetData(1), EListError);
  EXPECT_THROW(s->Insert(2, "x"), EListError);
  s->Insert(1, "b");  // at the end is allowed
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"a", "b"}));
}

TEST(StringsAdapterTest, SortedListsKeepOrderAndIgnoreDuplicates) {
  TRef<IStrings> s = NewStrings({"pear", "Apple", "banana"});
  s->SetSorted(true);
  EXPECT_TRUE(s->GetSorted());
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"Apple", "banana", "pear"}));
  // Equal to "Apple" apart from case, so it is dropped and the spelling already in the list stays.
  s->Add("APPLE");
  s->Add("cherry");
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"Apple", "banana", "cherry", "pear"}));
  EXPECT_EQ(s->IndexOf("CHERRY"), 2);
  // In a sorted list the order decides the position, so calls that put a text at a given index
  // raise instead of breaking the order.
  EXPECT_THROW(s->Insert(0, "x"), EListError);
  EXPECT_THROW(s->SetItem(0, "x"), EListError);
  s->SetValue("k", "v");
  EXPECT_EQ(s->GetValue("K"), "v");
}

// The adapter works directly on a list it was given, so a line added through it shows up in the
// list itself, and both sides must use the same mutex.
TEST(StringsAdapterTest, AdapterOverAForeignListSharesItAndItsLock) {
  TStringList list;
  list.Add("x=1");
  TRef<IMutex> mutex = MakeRef<TMutex>();
  TRef<IStrings> s = MakeRef<TStringsAdapter>(list, mutex);
  s->Add("y=2");
  EXPECT_EQ(list.Count(), 2);
  s->SetSorted(true);  // ignored for a list the adapter does not own
  EXPECT_FALSE(s->GetSorted());

  // The shared lock excludes the adapter's users while the owner holds it.
  mutex->BeginWrite();
  std::atomic<bool> done{false};
  std::thread t([&] {
    s->Add("z=3");
    done = true;
  });
  // If the thread has not started yet, the check below holds as well, so slow scheduling cannot
  // make it fail; it fails only when Add got past the held lock.
  std::this_thread::yield();
  EXPECT_FALSE(done.load());
  // Must come before join: the thread waits for this lock, and join would otherwise never return.
  // The join in turn makes the count safe to read and keeps the captured locals alive long enough.
  mutex->EndWrite();
  t.join();
  EXPECT_EQ(list.Count(), 3);
}

TEST(StringsAdapterTest, CloneAssignAndAddStringsKeepData) {
  TRef<IStrings> s = NewStrings();
  s->AddObject("one", 1);
  s->AddObject("two", 2);
  TRef<IStrings> c = s->Clone();
  // Clearing the original after cloning shows that the copy has its own lines and its own data
  // values.
  s->Clear();
  EXPECT_EQ(c->GetCount(), 2);
  EXPECT_EQ(c->GetData(1), 2u);
  s->Assign(c);
  s->AddStrings(c);
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"one", "two", "one", "two"}));
  EXPECT_EQ(s->GetData(3), 2u);
  s->Assign(s);  // assigning a list to itself keeps it
  EXPECT_EQ(s->GetCount(), 4);
  // Adding a list to itself has to stop after the 4 lines present at the start; a loop that
  // followed the growing count would not end.
  s->AddStrings(s);
  EXPECT_EQ(s->GetCount(), 8);
}

TEST(StringsAdapterTest, TextAndJoin) {
  TRef<IStrings> s = NewStrings();
  // CR LF, LF and CR each end one line, and the doubled CR LF after "d" yields the empty line
  // before "e". GetText then writes CR LF after each line, the last included.
  s->SetText("a\r\nb\nc\rd\r\n\r\ne");
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  EXPECT_EQ(s->GetText(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  // A final break ends the last line and does not start an empty one.
  s->SetText("x\n");
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"x"}));
  s->SetText("");
  EXPECT_EQ(s->GetCount(), 0);
  EXPECT_EQ(s->GetText(), "");
  EXPECT_EQ(NewStrings({"a", "b", "c"})->Join(" | "), "a | b | c");
  EXPECT_EQ(NewStrings()->Join(","), "");
}

TEST(StringsAdapterTest, CommaTextWriting) {
  // Items holding a blank, comma, quote or tab are quoted, with inner quotes doubled. A lone empty
  // item needs two quotes because an empty text reads back as no items, while in "a," the comma
  // already announces the empty second item.
  struct Case {
    std::vector<std::string> items;
    const char* text;
  } cases[] = {
      {{"a", "b"}, "a,b"},
      {{"a b", "c,d", "say \"hi\""}, "\"a b\",\"c,d\",\"say \"\"hi\"\"\""},
      {{""}, "\"\""},
      {{"a", ""}, "a,"},
      {{}, ""},
      {{"tab\there"}, "\"tab\there\""},
      {{"Grüße"}, "Grüße"},
  };
  for (const Case& c : cases) {
    TRef<IStrings> s = NewStrings();
    for (const std::string& i : c.items) s->Add(i);
    EXPECT_EQ(s->GetCommaText(), c.text);
    TRef<IStrings> back = NewStrings();
    back->SetCommaText(s->GetCommaText());
    EXPECT_EQ(Lines(back), c.items) << c.text;
  }
}

TEST(StringsAdapterTest, CommaTextReading) {
  // The text is a std::string with an explicit length where a NUL lies inside; a plain C string
  // would be cut there before the parser saw it.
  struct Case {
    std::string text;
    std::vector<std::string> items;
  } cases[] = {
      {"  a, b  c", {"a", "b", "c"}},
      {std::string("a,b\0,c", 7), {"a", "b"}},  // the text ends at a NUL  // unquoted blanks separate too
      {"a,", {"a", ""}},               // a comma at the very end adds an empty item
      {"a,,b", {"a", "", "b"}},
      {"\"x, y\" z", {"x, y", "z"}},
      {"\"unterminated", {"unterminated"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    TRef<IStrings> s = NewStrings({"old"});
    s->SetCommaText(c.text);
    EXPECT_EQ(Lines(s), c.items) << c.text;
  }
}

TEST(StringsAdapterTest, FilesKeepTheirEncoding) {
  test::TTempDir dir;
  TRef<IStrings> s = NewStrings();

  // Windows-1252 without a mark: read as such, written back the same way.
  test::WriteFileBytes(dir / "ansi.txt", "Caf\xE9\r\nna\xEFve\r\n");
  // The byte E9 followed by CR is not valid UTF-8, which is what makes the loader fall back to
  // Windows-1252.
  s->LoadFromFile(dir / "ansi.txt");
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"Café", "naïve"}));
  s->SaveToFile(dir / "ansi.txt");
  EXPECT_EQ(test::ReadFileBytes(dir / "ansi.txt"), "Caf\xE9\r\nna\xEFve\r\n");
  // A character that code page lacks makes the file UTF-8 with a mark rather than lose it.
  s->Add("€ and ✓");
  // The euro sign alone would fit, as Windows-1252 has it at 0x80; the check mark is what forces
  // the change of encoding.
  s->SaveToFile(dir / "ansi.txt");
  EXPECT_EQ(test::ReadFileBytes(dir / "ansi.txt"), "\xEF\xBB\xBF" "Café\r\nnaïve\r\n€ and ✓\r\n");

  // Bytes that would now pass for UTF-8 get a mark too, so they are not misread.
  test::WriteFileBytes(dir / "legacy.txt", "caf\xE9\r\n\xC3\xA9\r\n");
  s->LoadFromFile(dir / "legacy.txt");
  // Removes the line with the lone E9 that gave the code page away. What remains is C3 A9, which
  // alone would read as "é" instead of the two characters "Ã©".
  s->Delete(0);
  s->SaveToFile(dir / "legacy.txt");
  s->LoadFromFile(dir / "legacy.txt");
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"Ã©"}));

  // UTF-16 with a mark.
  test::WriteFileBytes(dir / "utf16.txt", std::string("\xFF\xFEx\0=\0\xE9\0\n\0", 10));
  s->LoadFromFile(dir / "utf16.txt");
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"x=é"}));
  // The 10 bytes loaded had a bare LF; saving writes CR LF, and the extra two-byte CR makes 12.
  // Mark and byte order are kept.
  s->SaveToFile(dir / "utf16.txt");
  EXPECT_EQ(test::ReadFileBytes(dir / "utf16.txt"), std::string("\xFF\xFEx\0=\0\xE9\0\r\0\n\0", 12));

  // A list never loaded writes UTF-8 without a mark.
  NewStrings({"ü"})->SaveToFile(dir / "new.txt");
  EXPECT_EQ(test::ReadFileBytes(dir / "new.txt"), "ü\r\n");

  EXPECT_THROW(s->LoadFromFile(dir / "missing.txt"), EInOutError);
  // Saving does not create missing folders; it raises.
  EXPECT_THROW(s->SaveToFile(dir / "no/such/folder/x.txt"), EInOutError);
}

TEST(StringsAdapterTest, KeyValueTree) {
  TRef<IStrings> s = NewStrings({"a=1", "b=2", "a=3", "plain"});
  // The array form keeps order, the repeated name "a" and the line without "=", so it can restore
  // the list exactly. The map form further down cannot: 3 lines become 2 members there.
  TRef<IPersistentStorage> array = s->Save();
  ASSERT_EQ(array->GetType(), ptArray);
  EXPECT_EQ(array->AsArray()->GetCount(), 4);
  EXPECT_EQ(array->AsArray()->GetItem(3)->AsString()->GetValue(), "plain");
  TRef<IStrings> back = NewStrings({"old"});
  back->Load(array);
  EXPECT_EQ(Lines(back), Lines(s));

  TRef<IPersistentObject> map = NewStrings({"a=1", "b=2", "a=3"})->SaveMap();
  EXPECT_EQ(map->GetCount(), 2);
  EXPECT_EQ(map->FindString("a", ""), "3");  // a later line replaces the member

  // Load takes the string members and skips others; LoadMap refuses them.
  TRef<TPersistentObject> object = MakeRef<TPersistentObject>();
  object->SetString("name", "x");
  object->SetNumber("count", 3);
  back->Load(TRef<IPersistentStorage>(object));
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"name=x"}));
  // The number member "count" is what makes it refuse; once that is deleted below, the same object
  // loads.
  EXPECT_THROW(back->LoadMap(TRef<IPersistentStorage>(object)), EInvalidCast);
  object->DeleteValue("count");
  back->LoadMap(TRef<IPersistentStorage>(object));
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"name=x"}));
  EXPECT_THROW(back->LoadMap(array), EInvalidCast);

  // An array element that is not a string: the lines before it stay.
  TRef<TPersistentArray> mixed = MakeRef<TPersistentArray>();
  mixed->AddString("first");
  mixed->AddNumber(2);
  EXPECT_THROW(back->Load(TRef<IPersistentStorage>(mixed)), EInvalidCast);
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"first"}));
  // A null node counts as an empty list and clears the line left by the failed load.
  back->Load(TRef<IPersistentStorage>(MakeRef<TPersistentNull>()));
  EXPECT_EQ(back->GetCount(), 0);

  TRef<IPersistent> persistent = Supports<IPersistent>(s);
  ASSERT_TRUE(persistent);
  EXPECT_EQ(persistent->Save()->AsArray()->GetCount(), 4);
}

TEST(StringsAdapterTest, XMLLists) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  // The node is made for this document but not attached to it; the caller has to set it as the
  // document element.
  TRef<ISXMLNode> node = NewStrings({"one", "two & three"})->SaveToXML(doc, "Files", "File");
  doc->SetDocumentElement(node);
  EXPECT_EQ(doc->GetXML(false), "<Files><File>one</File><File>two &amp; three</File></Files>");

  TRef<ISXMLDocument> read = CreateXMLDocFromXML("<List><Item>a</Item><Other>b</Other><Item>c</Item></List>");
  TRef<IStrings> s = NewStrings({"old"});
  s->LoadFromXML(read->GetDocumentElement(), "Item");
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"a", "c"}));
  // An empty item name accepts child elements of whatever name, so "Other" is read too.
  s->LoadFromXML(read->GetDocumentElement(), "");
  EXPECT_EQ(Lines(s), (std::vector<std::string>{"a", "b", "c"}));
  s->LoadFromXML(read->GetDocumentElement(), "item");  // names compare with regard to case
  EXPECT_EQ(s->GetCount(), 0);
}

TEST(StringsAdapterTest, XMLMaps) {
  TRef<IStrings> s = NewStrings({"Artist=A", "nameless", "Title=T"});
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  // The last argument chooses the form: true writes name and value as attributes, false as child
  // elements. The line without "=" has no name to write and is left out in both.
  doc->SetDocumentElement(s->SaveMapAsXML(doc, "Attributes", "Attribute", "Name", "Value", true));
  EXPECT_EQ(doc->GetXML(false),
            "<Attributes><Attribute Name=\"Artist\" Value=\"A\"/><Attribute Name=\"Title\" Value=\"T\"/></Attributes>");
  TRef<IStrings> back = NewStrings();
  back->LoadMapFromXML(doc->GetDocumentElement(), "Attribute", "Name", "Value", true);
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"Artist=A", "Title=T"}));

  TRef<ISXMLDocument> doc2 = CreateXMLDoc();
  doc2->SetDocumentElement(s->SaveMapAsXML(doc2, "Map", "Entry", "Key", "Val", false));
  EXPECT_EQ(doc2->GetXML(false),
            "<Map><Entry><Key>Artist</Key><Val>A</Val></Entry><Entry><Key>Title</Key><Val>T</Val></Entry></Map>");
  back->LoadMapFromXML(doc2->GetDocumentElement(), "Entry", "Key", "Val", false);
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"Artist=A", "Title=T"}));

  // The second item lacks its name child: only the first pair is set.
  TRef<ISXMLDocument> partial = CreateXMLDocFromXML(
      "<Map><Entry><Key>x</Key><Val>1</Val></Entry><Entry><Val>2</Val></Entry>"
      "<Entry><Key>x</Key><Val></Val></Entry></Map>");
  // Trace: the first entry sets x=1, the second is skipped for want of a name, and the third gives
  // x an empty value, which deletes the line just as SetValue does.
  back->LoadMapFromXML(partial->GetDocumentElement(), "Entry", "Key", "Val", false);
  EXPECT_EQ(back->GetCount(), 0);  // the third item's empty value removed the first pair
  TRef<ISXMLDocument> partial2 =
      CreateXMLDocFromXML("<Map><Entry><Key>x</Key><Val>1</Val></Entry><Entry><Val>2</Val></Entry></Map>");
  back->LoadMapFromXML(partial2->GetDocumentElement(), "Entry", "Key", "Val", false);
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"x=1"}));
}

}  // namespace
}  // namespace tessaron
