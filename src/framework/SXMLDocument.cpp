// The XML document wrapper on pugixml.
//
// pugixml keeps every node inside its document, so elements created but not
// yet attached wait in a hidden holding element under the document root.
// Nodes are never freed while the document storage lives: a replaced root
// goes to the holding element too, and wrappers keep the storage (not the
// wrapper document) alive, so a wrapper never points into freed memory.
#include "framework/SXMLDocument.h"

#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char* const kLineBreak = "\r\n";
const unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_ws_pcdata_single;

class TSXMLDocument;

// The pugixml document beneath one content of a wrapper document.
struct TXMLStore {
  pugi::xml_document fDoc;
  pugi::xml_node fLimbo;             // holds created elements that are not attached yet
  TSXMLDocument* fOwner = nullptr;   // the wrapper; cleared when it goes or loads other content

  pugi::xml_node Limbo() {
    if (!fLimbo) fLimbo = fDoc.prepend_child(pugi::node_element);
    return fLimbo;
  }
  pugi::xml_node DocumentElement() const {
    for (pugi::xml_node n = fDoc.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_element && n != fLimbo) return n;
    return {};
  }
};
using TXMLStoreRef = std::shared_ptr<TXMLStore>;

// ---- names and text ----------------------------------------------------

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
void CheckName(const std::string& iName) {
  bool ok = !iName.empty() && IsNameStart(static_cast<unsigned char>(iName[0]));
  for (size_t i = 1; ok && i < iName.size(); ++i) ok = IsNameChar(static_cast<unsigned char>(iName[i]));
  if (!ok) throw EXMLDocError("Invalid XML name: \"" + iName + "\"");
}

void AppendCharRef(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "&#%u;", static_cast<unsigned>(c));
  out += buf;
}

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes there
// are not valid UTF-8.
size_t UTF8SequenceLength(const unsigned char* p, const unsigned char* end) {
  unsigned char c = *p;
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

// Windows-1252 characters 0x80-0x9F.
const uint16_t kXMLCP1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A byte that is not part of valid UTF-8, read as Windows-1252.
void AppendCP1252Byte(std::string& out, unsigned char c) {
  uint32_t cp = c < 0xA0 ? kXMLCP1252High[c - 0x80] : c;
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

// The text with every byte that is not valid UTF-8 read as Windows-1252, so
// that written documents are always valid UTF-8.
void AppendRepaired(std::string& out, const char* s, size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  const unsigned char* end = p + n;
  const unsigned char* run = p;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t len = UTF8SequenceLength(p, end);
    if (len) {
      p += len;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    AppendCP1252Byte(out, *p);
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
}
void AppendRepaired(std::string& out, const char* s) { AppendRepaired(out, s, std::strlen(s)); }

std::string RepairUTF8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  AppendRepaired(out, s.data(), s.size());
  return out;
}

// Element text: markup characters and control characters that a parser
// would change (CR, which line-end handling folds) become references.
// Attribute values also escape the quotation mark and every control
// character.  Runs of plain characters are appended at once.
void AppendEscaped(std::string& out, const char* s, bool iAttribute) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  const unsigned char* end = p + std::strlen(s);
  const unsigned char* run = p;
  while (p < end) {
    unsigned char c = *p;
    const char* entity = nullptr;
    if (c >= 0x80) {
      size_t len = UTF8SequenceLength(p, end);
      if (len) {
        p += len;
        continue;
      }
    } else {
      switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"':
          if (iAttribute) entity = "&quot;";
          break;
        default: break;
      }
      if (!entity && (c >= 32 || (!iAttribute && (c == '\t' || c == '\n')))) {
        ++p;
        continue;
      }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (entity)
      out += entity;
    else if (c >= 0x80)
      AppendCP1252Byte(out, c);
    else
      AppendCharRef(out, c);
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
}

void AppendEscapedText(std::string& out, const char* s) { AppendEscaped(out, s, false); }
void AppendEscapedAttribute(std::string& out, const char* s) { AppendEscaped(out, s, true); }

void AppendCData(std::string& out, const char* s) {
  out += "<![CDATA[";
  const char* run = s;
  for (const char* p = s; *p; ++p) {
    if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
      AppendRepaired(out, run, static_cast<size_t>(p - run));
      out += "]]]]><![CDATA[>";
      p += 2;
      run = p + 1;
    }
  }
  AppendRepaired(out, run);
  out += "]]>";
}

bool IsText(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

bool HasTextChild(const pugi::xml_node& n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (IsText(c)) return true;
  return false;
}

// Whether a node is written at all (elements and text; declarations,
// comments and the like are not parsed and not written).
bool IsWritten(const pugi::xml_node& n) { return n.type() == pugi::node_element || IsText(n); }

// Indentation stops growing at this depth, so the text of a deeply nested
// document stays proportional to its size.
const int kMaxIndentDepth = 64;

void AppendIndent(std::string& out, int depth) {
  out += kLineBreak;
  out.append(static_cast<size_t>(depth < kMaxIndentDepth ? depth : kMaxIndentDepth) * 2, ' ');
}

// How much text a save to a file collects before handing it on: a large
// document is written in pieces instead of being built whole first.
constexpr size_t kSpillBytes = size_t(1) << 20;

// "<name" and the attributes of an element.
void AppendStartTag(std::string& out, const pugi::xml_node& iNode) {
  out += '<';
  AppendRepaired(out, iNode.name());
  for (pugi::xml_attribute a = iNode.first_attribute(); a; a = a.next_attribute()) {
    out += ' ';
    AppendRepaired(out, a.name());
    out += "=\"";
    AppendEscapedAttribute(out, a.value());
    out += '"';
  }
}

// Writes the element iRoot and its content.  Iterative, so deeply nested
// documents cannot exhaust the stack.  With iSink, the text is handed to it
// whenever kSpillBytes have gathered in out (the rest stays in out).
// iBaseDepth and iParentInline place iRoot as a child written on its own:
// its depth below the document element, and whether its parent writes its
// children on one line.
void Serialize(const pugi::xml_node& iRoot, bool iIndent, std::string& out, TSafeFileSink* iSink = nullptr,
               int iBaseDepth = 0, bool iParentInline = false) {
  struct TOpen {
    pugi::xml_node node;
    bool inlineChildren;
  };
  std::vector<TOpen> stack;
  pugi::xml_node n = iRoot;
  bool inlineMode = !iIndent || iParentInline;

  auto firstWritten = [](pugi::xml_node c) {
    while (c && !IsWritten(c)) c = c.next_sibling();
    return c;
  };
  // Writes the start of n; returns true when n was entered (has content).
  auto open = [&](const pugi::xml_node& node) -> bool {
    if (iSink && out.size() >= kSpillBytes) {
      iSink->Write(out);
      out.clear();
    }
    bool parentInline = stack.empty() ? inlineMode : stack.back().inlineChildren;
    if (IsText(node)) {
      if (node.type() == pugi::node_cdata)
        AppendCData(out, node.value());
      else
        AppendEscapedText(out, node.value());
      return false;
    }
    if (!parentInline && (!stack.empty() || iBaseDepth > 0))
      AppendIndent(out, iBaseDepth + static_cast<int>(stack.size()));
    AppendStartTag(out, node);
    if (!firstWritten(node.first_child())) {
      out += "/>";
      return false;
    }
    out += '>';
    stack.push_back({node, parentInline || HasTextChild(node)});
    return true;
  };
  auto close = [&]() {
    TOpen top = stack.back();
    stack.pop_back();
    if (!top.inlineChildren) AppendIndent(out, iBaseDepth + static_cast<int>(stack.size()));
    out += "</";
    AppendRepaired(out, top.node.name());
    out += '>';
  };

  if (!open(n)) return;
  n = firstWritten(n.first_child());
  for (;;) {
    if (open(n)) {
      n = firstWritten(n.first_child());
      continue;
    }
    // Next sibling, or close parents until one has a next sibling.
    for (;;) {
      pugi::xml_node next = firstWritten(n.next_sibling());
      if (next) {
        n = next;
        break;
      }
      n = stack.back().node;
      close();
      if (stack.empty()) return;
    }
  }
}

// ---- encodings ------------------------------------------------------------

bool IsValidUTF8(const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    size_t len = UTF8SequenceLength(p, end);
    if (!len) return false;
    p += len;
  }
  return true;
}

std::string ConvertToUTF8(const char* iData, size_t iSize, const std::string& iEncoding) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t need = ucnv_convert("UTF-8", iEncoding.c_str(), nullptr, 0, iData, static_cast<int32_t>(iSize), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    throw EXMLDocError("Unsupported XML encoding: \"" + iEncoding + "\"");
  std::string out(static_cast<size_t>(need) + 1, '\0');
  status = U_ZERO_ERROR;
  int32_t got = ucnv_convert("UTF-8", iEncoding.c_str(), out.data(), static_cast<int32_t>(out.size()), iData,
                             static_cast<int32_t>(iSize), &status);
  if (U_FAILURE(status)) throw EXMLDocError("Unsupported XML encoding: \"" + iEncoding + "\"");
  out.resize(static_cast<size_t>(got));
  return out;
}

std::string LowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The encoding named in an XML declaration at the start of an 8-bit text; empty when none.
std::string DeclaredEncoding(const std::string& s) {
  if (s.compare(0, 5, "<?xml") != 0) return {};
  size_t end = s.find("?>");
  if (end == std::string::npos) return {};
  std::string decl = s.substr(0, end);
  size_t p = decl.find("encoding");
  if (p == std::string::npos) return {};
  p = decl.find_first_of("\"'", p);
  if (p == std::string::npos) return {};
  size_t q = decl.find(decl[p], p + 1);
  if (q == std::string::npos) return {};
  return decl.substr(p + 1, q - p - 1);
}

// The bytes of a stored document as UTF-8 text.
std::string DecodeDocumentBytes(std::string iBytes) {
  auto starts = [&](const char* prefix, size_t n) { return iBytes.size() >= n && std::memcmp(iBytes.data(), prefix, n) == 0; };
  // With a UTF-8 byte-order mark, stray bytes that are not UTF-8 are read as Windows-1252.
  if (starts("\xEF\xBB\xBF", 3)) return RepairUTF8(iBytes.substr(3));
  if (starts("\x00\x00\xFE\xFF", 4)) return ConvertToUTF8(iBytes.data() + 4, iBytes.size() - 4, "UTF-32BE");
  if (starts("\xFF\xFE\x00\x00", 4)) return ConvertToUTF8(iBytes.data() + 4, iBytes.size() - 4, "UTF-32LE");
  if (starts("\xFE\xFF", 2)) return ConvertToUTF8(iBytes.data() + 2, iBytes.size() - 2, "UTF-16BE");
  if (starts("\xFF\xFE", 2)) return ConvertToUTF8(iBytes.data() + 2, iBytes.size() - 2, "UTF-16LE");
  if (starts("<\0?\0", 4)) return ConvertToUTF8(iBytes.data(), iBytes.size(), "UTF-16LE");
  if (starts("\0<\0?", 4)) return ConvertToUTF8(iBytes.data(), iBytes.size(), "UTF-16BE");
  std::string enc = LowerASCII(DeclaredEncoding(iBytes));
  if (enc.empty() || enc == "utf-8" || enc == "utf8") {
    if (IsValidUTF8(iBytes)) return iBytes;  // moved, not copied
    return ConvertToUTF8(iBytes.data(), iBytes.size(), "windows-1252");
  }
  // Latin-1 labels are read as Windows-1252, its superset in practice.
  if (enc == "iso-8859-1" || enc == "latin1" || enc == "latin-1" || enc == "windows-1252" || enc == "cp1252" ||
      enc == "us-ascii" || enc == "ascii")
    return ConvertToUTF8(iBytes.data(), iBytes.size(), "windows-1252");
  return ConvertToUTF8(iBytes.data(), iBytes.size(), enc);
}

// iSizeHint: the size the content probably has (a file's size), read at
// once into its place; the content may still be shorter or longer.
std::string ReadWholeStream(std::istream& iStream, size_t iSizeHint = 0) {
  // In blocks from the stream's buffer (as the character iterator reads,
  // without touching the stream's state), not a character at a time.
  std::string out;
  std::streambuf* buffer = iStream.rdbuf();
  if (!buffer) return out;
  if (iSizeHint > 0) {
    out.resize(iSizeHint);
    size_t got = 0;
    while (got < iSizeHint) {
      const std::streamsize n = buffer->sgetn(out.data() + got, std::streamsize(iSizeHint - got));
      if (n <= 0) break;
      got += size_t(n);
    }
    out.resize(got);
    if (got < iSizeHint) return out;
  }
  char block[65536];
  for (;;) {
    const std::streamsize n = buffer->sgetn(block, std::streamsize(sizeof block));
    if (n <= 0) break;
    out.append(block, size_t(n));
  }
  return out;
}

// Parses UTF-8 text into a new store; a clear error for text that is not well-formed.
TXMLStoreRef Parse(const std::string& iText) {
  auto store = std::make_shared<TXMLStore>();
  // Parsed as a fragment so that text outside the root element is seen and refused.
  pugi::xml_parse_result r =
      store->fDoc.load_buffer(iText.data(), iText.size(), kParseOptions | pugi::parse_fragment, pugi::encoding_utf8);
  if (!r) {
    size_t offset = static_cast<size_t>(r.offset);
    if (offset > iText.size()) offset = iText.size();
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
      if (iText[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw EXMLDocError("Invalid XML: " + std::string(r.description()) + " at line " + std::to_string(line) +
                       ", column " + std::to_string(column));
  }
  int roots = 0;
  for (pugi::xml_node n = store->fDoc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++roots;
    if ((n.type() == pugi::node_pcdata && std::strspn(n.value(), " \t\r\n") != std::strlen(n.value())) ||
        n.type() == pugi::node_cdata)
      throw EXMLDocError("Invalid XML: text outside the root element");
  }
  if (roots != 1) throw EXMLDocError(roots == 0 ? "Invalid XML: no root element" : "Invalid XML: more than one root element");
  return store;
}

// ---- wrapper classes ---------------------------------------------------------

class TSXMLNode;

class TSXMLNodeList : public TInterfacedObject, public ISXMLNodeList {
 public:
  TSXMLNodeList(TXMLStoreRef iStore, std::vector<pugi::xml_node> iNodes)
      : fStore(std::move(iStore)), fNodes(std::move(iNodes)) {}
  int32_t GetCount() override { return static_cast<int32_t>(fNodes.size()); }
  TRef<ISXMLNode> GetItem(int32_t iIndex) override;

 private:
  TXMLStoreRef fStore;
  std::vector<pugi::xml_node> fNodes;
};

class TSXMLNode : public TInterfacedObject, public ISXMLNode {
 public:
  TSXMLNode(TXMLStoreRef iStore, pugi::xml_node iNode) : fStore(std::move(iStore)), fNode(iNode) {}

  TRef<ISXMLDocument> GetOwnerDocument() override;
  std::string GetNodeName() override { return fNode.name(); }
  std::string GetNodeText() override {
    pugi::xml_node c = fNode.first_child();
    if (!c) return {};
    if (!c.next_sibling() && IsText(c)) return c.value();
    throw NoSingleTextNode();
  }
  void SetNodeText(const std::string& iValue) override {
    pugi::xml_node c = fNode.first_child();
    if (!c) {
      if (!iValue.empty()) fNode.append_child(pugi::node_pcdata).set_value(iValue.c_str());
      return;
    }
    if (c.next_sibling() || !IsText(c)) throw NoSingleTextNode();
    c.set_value(iValue.c_str());
  }
  bool HasAttribute(const std::string& iName) override { return bool(fNode.attribute(iName.c_str())); }
  std::string GetAttribute(const std::string& iName) override {
    pugi::xml_attribute a = fNode.attribute(iName.c_str());
    return a ? std::string(a.value()) : std::string();
  }
  void SetAttribute(const std::string& iName, const std::string& iValue) override {
    pugi::xml_attribute a = fNode.attribute(iName.c_str());
    if (!a) {
      CheckName(iName);
      a = fNode.append_attribute(iName.c_str());
    }
    a.set_value(iValue.c_str());
  }
  TRef<ISXMLNodeList> GetChildNodes() override {
    std::vector<pugi::xml_node> nodes;
    for (pugi::xml_node c = fNode.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) nodes.push_back(c);
    return MakeRef<TSXMLNodeList>(fStore, std::move(nodes));
  }
  TRef<ISXMLNode> AddChild(const std::string& iName, const std::string& iValue) override {
    CheckName(iName);
    pugi::xml_node e = fNode.append_child(iName.c_str());
    if (!iValue.empty()) e.append_child(pugi::node_pcdata).set_value(iValue.c_str());
    return MakeRef<TSXMLNode>(fStore, e);
  }
  void AppendChild(const TRef<ISXMLNode>& iNode) override {
    TSXMLNode& node = Check(iNode);
    if (!fNode.append_move(node.fNode)) throw EXMLDocError("An element cannot be appended to itself or to one of its descendants");
  }
  TRef<ISXMLNode> SelectNode(const std::string& iPath) override {
    try {
      pugi::xpath_node_set set = fNode.select_nodes(iPath.c_str());
      for (const pugi::xpath_node& x : set)
        if (x.node().type() == pugi::node_element) return MakeRef<TSXMLNode>(fStore, x.node());
      return {};
    } catch (const pugi::xpath_exception& e) {
      throw EXMLDocError("Invalid XPath expression \"" + iPath + "\": " + e.what());
    }
  }
  TRef<ISXMLNodeList> SelectNodes(const std::string& iPath) override {
    try {
      pugi::xpath_node_set set = fNode.select_nodes(iPath.c_str());
      set.sort();
      std::vector<pugi::xml_node> nodes;
      for (const pugi::xpath_node& x : set)
        if (x.node().type() == pugi::node_element) nodes.push_back(x.node());
      return MakeRef<TSXMLNodeList>(fStore, std::move(nodes));
    } catch (const pugi::xpath_exception& e) {
      throw EXMLDocError("Invalid XPath expression \"" + iPath + "\": " + e.what());
    }
  }
  std::string GetXML(bool iIndent) override {
    std::string out;
    Serialize(fNode, iIndent, out);
    return out;
  }

  // The wrapper behind iNode, which must be an element of the same storage.
  TSXMLNode& Check(const TRef<ISXMLNode>& iNode) { return CheckNode(iNode, fStore); }
  static TSXMLNode& CheckNode(const TRef<ISXMLNode>& iNode, const TXMLStoreRef& iStore) {
    auto* node = dynamic_cast<TSXMLNode*>(iNode.get());
    if (!node) throw EInvalidCast("Invalid class typecast: the node is not an element of this XML wrapper");
    if (node->fStore != iStore) throw EXMLDocError("The element \"" + std::string(node->fNode.name()) + "\" belongs to another document");
    return *node;
  }
  const pugi::xml_node& Node() const { return fNode; }

 private:
  EXMLDocError NoSingleTextNode() const {
    return EXMLDocError("Element \"" + std::string(fNode.name()) + "\" does not contain a single text node");
  }

  TXMLStoreRef fStore;
  pugi::xml_node fNode;
};

TRef<ISXMLNode> TSXMLNodeList::GetItem(int32_t iIndex) {
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= fNodes.size())
    throw EListError("List index out of bounds (" + std::to_string(iIndex) + ")");
  return MakeRef<TSXMLNode>(fStore, fNodes[static_cast<size_t>(iIndex)]);
}

class TSXMLDocument : public TInterfacedObject, public ISXMLDocument {
 public:
  TSXMLDocument() : fStore(std::make_shared<TXMLStore>()) { fStore->fOwner = this; }
  ~TSXMLDocument() override { fStore->fOwner = nullptr; }

  TRef<ISXMLNode> GetDocumentElement() override {
    pugi::xml_node e = fStore->DocumentElement();
    if (!e) return {};
    return MakeRef<TSXMLNode>(fStore, e);
  }
  void SetDocumentElement(const TRef<ISXMLNode>& iNode) override {
    TSXMLNode& node = TSXMLNode::CheckNode(iNode, fStore);
    pugi::xml_node old = fStore->DocumentElement();
    if (old == node.Node()) return;
    fStore->fDoc.append_move(node.Node());
    // The old root stays in the holding element, so its wrappers stay valid.
    if (old) fStore->Limbo().append_move(old);
  }
  TRef<ISXMLNode> CreateElement(const std::string& iTagName) override {
    CheckName(iTagName);
    return MakeRef<TSXMLNode>(fStore, fStore->Limbo().append_child(iTagName.c_str()));
  }
  std::string GetXML(bool iIndent) override {
    std::string out;
    if (pugi::xml_node e = fStore->DocumentElement()) Serialize(e, iIndent, out);
    return out;
  }
  void SetXML(const std::string& iValue) override {
    bool bom = iValue.compare(0, 3, "\xEF\xBB\xBF") == 0;
    Replace(Parse(RepairUTF8(bom ? iValue.substr(3) : iValue)));
  }
  std::string GetXMLUTF8(bool iIndent) override {
    std::string out;
    WriteXMLUTF8(iIndent, out, nullptr);
    return out;
  }
  void SetXMLUTF8(const std::string& iValue) override { Replace(Parse(DecodeDocumentBytes(iValue))); }
  void LoadFromFile(const std::string& iFilename) override {
    std::ifstream in(iFilename, std::ios::binary);
    if (!in) throw EInOutError("Cannot open file \"" + iFilename + "\": " + std::strerror(errno));
    std::error_code sizeError;
    const uintmax_t size = std::filesystem::file_size(iFilename, sizeError);
    std::string bytes = ReadWholeStream(in, sizeError ? 0 : size_t(size));
    if (in.bad()) throw EInOutError("Cannot read file \"" + iFilename + "\"");
    Replace(Parse(DecodeDocumentBytes(std::move(bytes))));
  }
  void SaveToFile(const std::string& iFilename, bool iIndent) override {
    WriteFileSafely(iFilename, [&](TSafeFileSink& ioSink) {
      std::string out;
      out.reserve(kSpillBytes + (kSpillBytes >> 2));
      WriteXMLUTF8(iIndent, out, &ioSink);
      ioSink.Write(out);
    });
  }
  void LoadFromStream(std::istream& iStream) override { SetXMLUTF8(ReadWholeStream(iStream)); }
  void SaveToStream(std::ostream& iStream, bool iIndent) override {
    struct TStreamSink final : TSafeFileSink {
      std::ostream& Stream;
      explicit TStreamSink(std::ostream& ioStream) : Stream(ioStream) {}
      void Write(std::string_view iBytes) override {
        Stream.write(iBytes.data(), static_cast<std::streamsize>(iBytes.size()));
        if (!Stream) throw EInOutError("Cannot write the XML document to the stream");
      }
    } sink(iStream);
    std::string out;
    WriteXMLUTF8(iIndent, out, &sink);
    sink.Write(out);
  }

 private:
  // The stored form (declaration, root element, line ends) appended to out,
  // handed to iSink in pieces where one is given.
  void WriteXMLUTF8(bool iIndent, std::string& out, TSafeFileSink* iSink) {
    out += kDeclaration;
    out += kLineBreak;
    if (pugi::xml_node e = fStore->DocumentElement()) {
      Serialize(e, iIndent, out, iSink);
      out += kLineBreak;
    }
  }

  void Replace(TXMLStoreRef iStore) {
    fStore->fOwner = nullptr;
    fStore = std::move(iStore);
    fStore->fOwner = this;
  }

  TXMLStoreRef fStore;
};

TRef<ISXMLDocument> TSXMLNode::GetOwnerDocument() { return TRef<ISXMLDocument>(fStore->fOwner); }

}  // namespace

void CheckXMLNesting(const TRef<ISXMLNode>& iNode, int iMaxDepth) {
  const auto* impl = dynamic_cast<const TSXMLNode*>(iNode.get());
  if (!impl) return;
  const pugi::xml_node top = impl->Node();
  // Depth first without recursion; stops at the first element too deep.
  int depth = 0;
  pugi::xml_node node = top;
  while (node) {
    if (node.type() == pugi::node_element && node.first_child()) {
      node = node.first_child();
      if (++depth > iMaxDepth && node.type() == pugi::node_element)
        throw EXMLDocError("Invalid XML: elements are nested more than " + std::to_string(iMaxDepth) +
                           " levels deep below \"" + top.name() + "\"");
      continue;
    }
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (node == top) return;
    node = node.next_sibling();
  }
}

void SaveXMLFileInPieces(const std::string& iFilename, const TRef<ISXMLNode>& iRoot, bool iIndent,
                         const std::function<TRef<ISXMLNode>()>& iNextChild) {
  auto* rootImpl = dynamic_cast<TSXMLNode*>(iRoot.get());
  if (!rootImpl) throw EInvalidCast("Invalid class typecast: the node is not an element of this XML wrapper");
  const pugi::xml_node root = rootImpl->Node();
  WriteFileSafely(iFilename, [&](TSafeFileSink& ioSink) {
    std::string out;
    out.reserve(kSpillBytes + (kSpillBytes >> 2));
    out += kDeclaration;
    out += kLineBreak;
    // As Serialize writes the root: its children on lines of their own
    // unless it holds text, then its own children, then the further ones.
    const bool rootInline = !iIndent || HasTextChild(root);
    bool opened = false;
    auto child = [&](const pugi::xml_node& iChild) {
      if (!opened) {
        out += '>';
        opened = true;
      }
      Serialize(iChild, iIndent, out, &ioSink, 1, rootInline);
    };
    AppendStartTag(out, root);
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
      if (IsWritten(c)) child(c);
    while (TRef<ISXMLNode> next = iNextChild()) {
      auto* nextImpl = dynamic_cast<TSXMLNode*>(next.get());
      if (!nextImpl) throw EInvalidCast("Invalid class typecast: the node is not an element of this XML wrapper");
      child(nextImpl->Node());
    }
    if (opened) {
      if (!rootInline) AppendIndent(out, 0);
      out += "</";
      AppendRepaired(out, root.name());
      out += '>';
    } else {
      out += "/>";
    }
    out += kLineBreak;
    ioSink.Write(out);
  });
}

TRef<ISXMLDocument> CreateXMLDoc() { return MakeRef<TSXMLDocument>(); }

TRef<ISXMLDocument> CreateXMLDocFromXML(const std::string& iXML) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->SetXML(iXML);
  return doc;
}

TRef<ISXMLDocument> CreateXMLDocFromFile(const std::string& iFilename) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->LoadFromFile(iFilename);
  return doc;
}

}  // namespace tessaron
