// The standard classes scripts create themselves: TStrings and TStringList,
// with the operations and properties scripts use of them.
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include "scriptengine/Internal.h"

namespace tessaron::scriptengine {

namespace {

// Guards gWriter, which SetFileWriter replaces while sSaveToFile may be copying it on another
// thread.
std::mutex gWriterMutex;
FileWriter gWriter;

// Raises a script exception of class EStringListError. It never returns, so callers carry on below
// it as if their check had passed.
[[noreturn]] void ListError(const std::string& iText) { throw ScriptException("EStringListError", iText); }

// Orders two UTF-8 strings and returns exactly -1, 0 or 1. Without case sensitivity it compares
// full Unicode case foldings, so "Straße" equals "STRASSE" although their lengths differ. Sorting,
// searching and name lookup all go through here; they must agree on one order, or the binary
// search in Find would miss entries.
int CompareText(const std::string& a, const std::string& b, bool iCaseSensitive) {
  if (iCaseSensitive) {
    const int r = icu::UnicodeString::fromUTF8(a).compare(icu::UnicodeString::fromUTF8(b));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  const int r = icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The operations in slot order; the properties read and write through them.
enum Slot {
  // The position of each enumerator is its slot number and must match the order of the signatures
  // in StandardClasses. The TStrings methods take 0 (GetCount) to 34 (EndUpdate), and those of
  // TStringList carry on from 35 (Sort). A method added or moved in one place has to be added or
  // moved at the same position in the other.
  sGetCount, sGet, sPut, sGetText, sSetText, sGetCommaText, sSetCommaText, sGetName, sGetValue, sSetValue,
  sGetValueFromIndex, sGetDelimiter, sSetDelimiter, sGetDelimitedText, sSetDelimitedText, sGetStrictDelimiter,
  sSetStrictDelimiter, sGetNameValueSeparator, sSetNameValueSeparator, sAdd, sAppend, sInsert, sDelete, sClear,
  sIndexOf, sIndexOfName, sExchange, sMove, sAddStrings, sAssign, sEquals, sLoadFromFile, sSaveToFile,
  sBeginUpdate, sEndUpdate,
  // TStringList
  sSort, sFind, sGetSorted, sSetSorted, sGetDuplicates, sSetDuplicates, sGetCaseSensitive, sSetCaseSensitive,
};

// Backs a script's string list with one vector of UTF-8 strings and a few settings. The engine
// calls Invoke with a slot number; the case there reads its arguments from the HostCall, works on
// Items directly or through the private helpers, and leaves any answer in c.Result. While Sorted
// is set, IndexOf and Add use a binary search, so Items must be in CompareText order for the
// current CaseSensitive. Single additions go through Add, whereas bulk loads fill Items first and
// sort once at the end.
class StringListObj : public ScriptObject {
 public:
  std::vector<std::string> Items;
  bool Sorted = false, CaseSensitive = false, StrictDelimiter = false;
  // Only Add looks at this, so Sort, Assign and the text setters keep equal entries whatever its
  // value.
  int64_t Duplicates = 0;  // dupIgnore, dupAccept, dupError
  char Delimiter = ',', NameValueSeparator = '=';

  // Names must match exactly, including case; the second argument plays no part in the answer.
  bool Supports(const std::string& iInterface, const std::string&) override {
    return iInterface == "TStrings" || iInterface == "TStringList";
  }

  void Invoke(const std::string&, int iSlot, HostCall& c) override {
    switch (iSlot) {
      case sGetCount: c.Result = Value::Int(static_cast<int64_t>(Items.size())); break;
      case sGet: c.Result = Value::Str(Items[Index(c.Int(0))]); break;
      case sPut:
        // Writing at a chosen position could break the order that Find depends on, so positional
        // writes are refused while the list is sorted. Insert, Exchange and Move refuse for the
        // same reason.
        if (Sorted) ListError("Operation not allowed on sorted list");
        Items[Index(c.Int(0))] = c.Str(1);
        break;
      case sGetText: c.Result = Value::Str(Text()); break;
      case sSetText: SetText(c.Str(0)); break;
      case sGetCommaText: c.Result = Value::Str(Delimited(',', false)); break;
      case sSetCommaText: SetDelimited(c.Str(0), ',', false); break;
      case sGetName: c.Result = Value::Str(NameOf(Items[Index(c.Int(0))])); break;
      case sGetValue: {
        const int64_t i = IndexOfName(c.Str(0));
        c.Result = Value::Str(i < 0 ? std::string() : ValueOf(Items[static_cast<size_t>(i)]));
        break;
      }
      case sSetValue: SetValue(c.Str(0), c.Str(1)); break;
      case sGetValueFromIndex: c.Result = Value::Str(ValueOf(Items[Index(c.Int(0))])); break;
      // The cast through unsigned char keeps bytes from 128 up positive where char is signed.
      case sGetDelimiter: c.Result = Value::Int(static_cast<unsigned char>(Delimiter)); break;
      case sSetDelimiter: Delimiter = static_cast<char>(c.Int(0)); break;
      case sGetDelimitedText: c.Result = Value::Str(Delimited(Delimiter, StrictDelimiter)); break;
      case sSetDelimitedText: SetDelimited(c.Str(0), Delimiter, StrictDelimiter); break;
      case sGetStrictDelimiter: c.Result = Value::Bool(StrictDelimiter); break;
      case sSetStrictDelimiter: StrictDelimiter = c.Bool(0); break;
      case sGetNameValueSeparator: c.Result = Value::Int(static_cast<unsigned char>(NameValueSeparator)); break;
      case sSetNameValueSeparator: NameValueSeparator = static_cast<char>(c.Int(0)); break;
      case sAdd: c.Result = Value::Int(Add(c.Str(0))); break;
      case sAppend: Add(c.Str(0)); break;
      case sInsert: {
        if (Sorted) ListError("Operation not allowed on sorted list");
        const int64_t i = c.Int(0);
        // An index equal to the size is allowed here, unlike in Index(), and appends the entry.
        if (i < 0 || i > static_cast<int64_t>(Items.size())) ListError("List index out of bounds (" + std::to_string(i) + ")");
        Grow();
        Items.insert(Items.begin() + i, c.Str(1));
        break;
      }
      // Allowed on a sorted list too, since removing an entry leaves the others in order.
      case sDelete: Items.erase(Items.begin() + static_cast<ptrdiff_t>(Index(c.Int(0)))); break;
      case sClear: Items.clear(); break;
      case sIndexOf: c.Result = Value::Int(IndexOf(c.Str(0))); break;
      case sIndexOfName: c.Result = Value::Int(IndexOfName(c.Str(0))); break;
      case sExchange: {
        const size_t a = Index(c.Int(0)), b = Index(c.Int(1));
        if (Sorted) ListError("Operation not allowed on sorted list");
        std::swap(Items[a], Items[b]);
        break;
      }
      // The new index counts in the list after the entry has been taken out. With a, b, c, moving
      // 0 to 2 first leaves b, c and then inserts at 2, giving b, c, a. The highest valid index is
      // then the end of the shortened list, which insert accepts.
      case sMove: {
        const size_t from = Index(c.Int(0)), to = Index(c.Int(1));
        if (Sorted) ListError("Operation not allowed on sorted list");
        std::string s = std::move(Items[from]);
        Items.erase(Items.begin() + static_cast<ptrdiff_t>(from));
        Items.insert(Items.begin() + static_cast<ptrdiff_t>(to), std::move(s));
        break;
      }
      case sAddStrings: {
        // The copy matters when both lists are the same object, because Add would otherwise grow
        // the vector being walked.
        const std::vector<std::string> other = Other(c, 0).Items;  // a list may add itself
        for (const std::string& s : other) Add(s);
        break;
      }
      case sAssign: {
        StringListObj& other = Other(c, 0);
        if (&other != this) {
          // Takes over the entries only; the target keeps its own delimiter, sorting and case
          // settings, and so may have to sort them again.
          Items = other.Items;
          if (Sorted) SortItems();
        }
        break;
      }
      // Compares bytes and order, regardless of CaseSensitive: "A" and "a" make two lists unequal.
      case sEquals: c.Result = Value::Bool(Other(c, 0).Items == Items); break;
      case sLoadFromFile: {
        // Binary mode passes line ends through untouched; SetText deals with CR, LF and CR LF
        // itself.
        std::ifstream in(c.Str(0), std::ios::binary);
        if (!in) throw ScriptException("EFOpenError", "Cannot open file \"" + c.Str(0) + "\"");
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        // Drops a UTF-8 byte order mark, which would otherwise become part of the first entry.
        if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
        SetText(s);
        break;
      }
      case sSaveToFile: {
        FileWriter writer;
        {
          // Only the copy is made under the lock. The write itself runs outside it, so a slow
          // write blocks neither SetFileWriter nor other saves from fetching the writer.
          std::lock_guard<std::mutex> lock(gWriterMutex);
          writer = gWriter;
        }
        if (!writer) throw ScriptException("EFCreateError", "Cannot create file \"" + c.Str(0) + "\"");
        writer(c.Str(0), Text());
        break;
      }
      // Accepted so that scripts can call them, but there is no notification to hold back.
      case sBeginUpdate:
      case sEndUpdate: break;
      case sSort: SortItems(); break;
      case sFind: {
        int64_t at = 0;
        c.Result = Value::Bool(Find(c.Str(0), at));
        // The position goes back to the script's var parameter even when nothing is found. In a, c
        // a search for b gives False and 1, the place where b would go.
        c.Arg(1) = Value::Int(at);
        break;
      }
      case sGetSorted: c.Result = Value::Bool(Sorted); break;
      case sSetSorted:
        // Sorts only on the change from off to on. Switching off leaves the entries in their
        // present order.
        if (c.Bool(0) && !Sorted) SortItems();
        Sorted = c.Bool(0);
        break;
      case sGetDuplicates: c.Result = Value::Int(Duplicates); break;
      case sSetDuplicates: Duplicates = c.Int(0); break;
      case sGetCaseSensitive: c.Result = Value::Bool(CaseSensitive); break;
      case sSetCaseSensitive:
        CaseSensitive = c.Bool(0);
        // The order depends on case sensitivity, so the old order may no longer suit the binary
        // search.
        if (Sorted) SortItems();
        break;
      default: RaiseError("Unknown operation of TStringList");
    }
  }

 private:
  // Turns a script index into a vector index, raising for negative values and for those at or past
  // the end. On an empty list every index fails.
  size_t Index(int64_t i) const {
    if (i < 0 || i >= static_cast<int64_t>(Items.size())) ListError("List index out of bounds (" + std::to_string(i) + ")");
    return static_cast<size_t>(i);
  }
  // Call before adding an entry: it raises once the list already holds 4,194,304 (2^22).
  void Grow() {
    // As a dynamic array: a list that grows for ever ends with an error.
    if (Items.size() >= (size_t{1} << 22)) RaiseError("Out of memory");
  }
  // Fetches a list argument. Nil and an object of another class both give a null cast and the same
  // error. The reference refers to the argument's object and takes no ownership.
  static StringListObj& Other(HostCall& c, int i) {
    auto* o = dynamic_cast<StringListObj*>(c.Arg(i).o.get());
    if (!o) RaiseError("Nil object reference");
    return *o;
  }
  // Splits at the first separator: "a=b=c" has the name "a" and the value "b=c". Without a
  // separator both NameOf and ValueOf give an empty string.
  std::string NameOf(const std::string& s) const {
    const size_t p = s.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(0, p);
  }
  std::string ValueOf(const std::string& s) const {
    const size_t p = s.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(p + 1);
  }
  // Scans from the front even when sorted and returns the first match or -1. Entries without a
  // separator are passed over, so an empty name matches "=x" but not "x".
  int64_t IndexOfName(const std::string& name) const {
    for (size_t i = 0; i < Items.size(); ++i) {
      const size_t p = Items[i].find(NameValueSeparator);
      if (p != std::string::npos && CompareText(Items[i].substr(0, p), name, CaseSensitive) == 0) return static_cast<int64_t>(i);
    }
    return -1;
  }
  // An empty value deletes the entry, or does nothing if the name is absent. Otherwise the first
  // match is rewritten with the name as spelled by the caller, or a new entry is added.
  void SetValue(const std::string& name, const std::string& value) {
    const int64_t i = IndexOfName(name);
    if (value.empty()) {
      if (i >= 0) Items.erase(Items.begin() + i);
    } else if (i >= 0) {
      Items[static_cast<size_t>(i)] = name + NameValueSeparator + value;
    } else {
      Add(name + NameValueSeparator + value);
    }
  }
  int64_t IndexOf(const std::string& s) const {
    if (Sorted) {
      int64_t at = 0;
      return Find(s, at) ? at : -1;
    }
    for (size_t i = 0; i < Items.size(); ++i)
      if (CompareText(Items[i], s, CaseSensitive) == 0) return static_cast<int64_t>(i);
    return -1;
  }
  // Binary search of a sorted list: the first equal entry, or where it belongs.
  bool Find(const std::string& s, int64_t& oAt) const {
    auto it = std::lower_bound(Items.begin(), Items.end(), s, [this](const std::string& a, const std::string& b) {
      return CompareText(a, b, CaseSensitive) < 0;
    });
    oAt = it - Items.begin();
    return it != Items.end() && CompareText(*it, s, CaseSensitive) == 0;
  }
  // Returns the index of the entry. On a sorted list, an equal one is handled by Duplicates: 0
  // returns the existing index and adds nothing, 2 raises, and otherwise the new entry goes in
  // front of its equals. "Equal" follows CaseSensitive, so "B" can count as a duplicate of "b".
  int64_t Add(const std::string& s) {
    Grow();
    if (!Sorted) {
      Items.push_back(s);
      return static_cast<int64_t>(Items.size()) - 1;
    }
    int64_t at = 0;
    if (Find(s, at)) {
      if (Duplicates == 0) return at;
      if (Duplicates == 2) ListError("String list does not allow duplicates");
    }
    Items.insert(Items.begin() + at, s);
    return at;
  }
  // Stable, so entries that compare equal, such as "B" and "b" without case sensitivity, keep
  // their relative order.
  void SortItems() {
    std::stable_sort(Items.begin(), Items.end(),
                     [this](const std::string& a, const std::string& b) { return CompareText(a, b, CaseSensitive) < 0; });
  }
  // Ends every entry with a line feed, the last one included: a, b becomes "a\nb\n". An empty list
  // gives an empty string. The length is checked before each append, counting the line feed.
  std::string Text() const {
    std::string r;
    for (const std::string& s : Items) {
      CheckStringLength(r.size() + s.size() + 1);
      r += s;
      r += '\n';
    }
    return r;
  }
  // Replaces all entries with the lines of the text. A line end closes a line rather than starting
  // another, so "a\n" gives one entry, while "a\r\n\r\nb" gives a, an empty entry and b.
  void SetText(const std::string& text) {
    Items.clear();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) end = text.size();
      Grow();
      Items.push_back(text.substr(start, end - start));
      // Steps over the second half of a CR LF pair, which would otherwise yield an extra empty
      // entry.
      if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
      start = end + 1;
    }
    if (Sorted) SortItems();
  }
  // Entries with the delimiter, a quote or (unless strict) a blank are quoted.
  std::string Delimited(char delimiter, bool strict) const {
    // A single empty entry would otherwise come out as an empty string, which SetDelimited reads
    // back as no entries.
    if (Items.size() == 1 && Items[0].empty()) return "\"\"";
    std::string r;
    for (size_t i = 0; i < Items.size(); ++i) {
      const std::string& s = Items[i];
      bool quote = false;
      for (char ch : s)
        if (ch == delimiter || ch == '"' || (!strict && static_cast<unsigned char>(ch) <= ' ' && ch != '\0')) quote = true;
      if (i > 0) r += delimiter;
      if (!quote) {
        r += s;
        continue;
      }
      r += '"';
      for (char ch : s) {
        r += ch;
        // Doubles a quote inside a quoted entry, the form SetDelimited turns back into one: c"d is
        // written as "c""d".
        if (ch == '"') r += '"';
      }
      r += '"';
    }
    return r;
  }
  // Parses the format written by Delimited. Unless strict, blanks separate entries as well: "a
  // b,c" gives a, b, c, but in strict mode "a b" and c. Strict mode also keeps leading blanks, so
  // a quote that follows one is plain text. A quoted entry with no closing quote runs to the end
  // of the text.
  void SetDelimited(const std::string& text, char delimiter, bool strict) {
    Items.clear();
    size_t i = 0;
    // Control characters count as blanks too. The unsigned cast keeps the bytes of non-ASCII UTF-8
    // characters from looking negative and splitting words.
    auto blank = [&](size_t k) { return !strict && k < text.size() && static_cast<unsigned char>(text[k]) <= ' '; };
    while (i < text.size() && blank(i)) ++i;
    while (i < text.size()) {
      std::string item;
      if (text[i] == '"') {
        ++i;
        while (i < text.size()) {
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              item += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += text[i++];
        }
        // Text after the closing quote up to the next separator belongs to it.
        while (i < text.size() && text[i] != delimiter && !blank(i)) item += text[i++];
      } else {
        while (i < text.size() && text[i] != delimiter && !blank(i)) item += text[i++];
      }
      Grow();
      Items.push_back(item);
      while (i < text.size() && blank(i)) ++i;
      // At most one delimiter is consumed per entry, so "a,,b" yields an empty entry in the
      // middle.
      if (i < text.size() && text[i] == delimiter) {
        ++i;
        while (i < text.size() && blank(i)) ++i;
        if (i >= text.size()) Items.emplace_back();  // a trailing delimiter ends with an empty entry
      }
    }
    if (Sorted) SortItems();
  }
};

}  // namespace

// Replaces the writer for later saves; a save that has already taken its copy finishes with the
// old one. With an empty writer, SaveToFile raises EFCreateError.
void SetFileWriter(FileWriter iWriter) {
  std::lock_guard<std::mutex> lock(gWriterMutex);
  gWriter = std::move(iWriter);
}

// Describes both classes to the engine: name, parent, identifier, method signatures, properties
// and factory. Properties name their accessor methods in lower case, and an empty setter name
// means there is none, as for Count. The first flag is set on the rows whose getter takes an
// argument. TStringList lists only its additional methods, whose slots follow the inherited ones.
// TStrings has no factory; TStringList's creates a StringListObj, which implements the slots of
// both.
const std::vector<StandardClass>& StandardClasses() {
  // Never destroyed, as the standard functions.
  static const std::vector<StandardClass>& classes = *new const std::vector<StandardClass>{
      {"TStrings",
       "",
       "{B3C2A0D6-6B3E-4C53-9F0B-2A8D1E5F7C01}",
       {"function GetCount: Integer", "function Get(Index: Integer): string", "procedure Put(Index: Integer; S: string)",
        "function GetText: string", "procedure SetText(S: string)", "function GetCommaText: string",
        "procedure SetCommaText(S: string)", "function GetName(Index: Integer): string",
        "function GetValue(Name: string): string", "procedure SetValue(Name, Value: string)",
        "function GetValueFromIndex(Index: Integer): string", "function GetDelimiter: Char",
        "procedure SetDelimiter(Value: Char)", "function GetDelimitedText: string",
        "procedure SetDelimitedText(Value: string)", "function GetStrictDelimiter: Boolean",
        "procedure SetStrictDelimiter(Value: Boolean)", "function GetNameValueSeparator: Char",
        "procedure SetNameValueSeparator(Value: Char)", "function Add(S: string): Integer", "procedure Append(S: string)",
        "procedure Insert(Index: Integer; S: string)", "procedure Delete(Index: Integer)", "procedure Clear",
        "function IndexOf(S: string): Integer", "function IndexOfName(Name: string): Integer",
        "procedure Exchange(Index1, Index2: Integer)", "procedure Move(CurIndex, NewIndex: Integer)",
        "procedure AddStrings(Strings: TStrings)", "procedure Assign(Source: TStrings)",
        "function Equals(Strings: TStrings): Boolean", "procedure LoadFromFile(FileName: string)",
        "procedure SaveToFile(FileName: string)", "procedure BeginUpdate", "procedure EndUpdate"},
       {{"count", "Count", "getcount", "", false, false},
        {"strings", "Strings", "get", "put", true, true},
        {"text", "Text", "gettext", "settext", false, false},
        {"commatext", "CommaText", "getcommatext", "setcommatext", false, false},
        {"names", "Names", "getname", "", true, false},
        {"values", "Values", "getvalue", "setvalue", true, false},
        {"valuefromindex", "ValueFromIndex", "getvaluefromindex", "", true, false},
        {"delimiter", "Delimiter", "getdelimiter", "setdelimiter", false, false},
        {"delimitedtext", "DelimitedText", "getdelimitedtext", "setdelimitedtext", false, false},
        {"strictdelimiter", "StrictDelimiter", "getstrictdelimiter", "setstrictdelimiter", false, false},
        {"namevalueseparator", "NameValueSeparator", "getnamevalueseparator", "setnamevalueseparator", false, false}},
       nullptr},
      {"TStringList",
       "TStrings",
       "{B3C2A0D6-6B3E-4C53-9F0B-2A8D1E5F7C02}",
       {"procedure Sort", "function Find(S: string; var Index: Integer): Boolean", "function GetSorted: Boolean",
        "procedure SetSorted(Value: Boolean)", "function GetDuplicates: TDuplicates",
        "procedure SetDuplicates(Value: TDuplicates)", "function GetCaseSensitive: Boolean",
        "procedure SetCaseSensitive(Value: Boolean)"},
       {{"sorted", "Sorted", "getsorted", "setsorted", false, false},
        {"duplicates", "Duplicates", "getduplicates", "setduplicates", false, false},
        {"casesensitive", "CaseSensitive", "getcasesensitive", "setcasesensitive", false, false}},
       [] { return std::shared_ptr<Obj>(std::make_shared<StringListObj>()); }},
  };
  return classes;
}

}  // namespace tessaron::scriptengine
