/*
 * Exercises XML documents through their interfaces by building or parsing a tree, changing it, and
 * comparing the serialised text byte for byte. GetXML gives the bare element text, while
 * GetXMLUTF8, SaveToStream and SaveToFile share one form with the declaration in front and a line
 * break at the end. Elements are created by a document and can only be placed in that same
 * document, so the tests create, attach and then fill. Loads are checked for encoding, error
 * reports and keeping the old content on failure; the later tests cover size, saving in pieces and
 * nesting depth. Each test makes its own documents, so their order does not matter.
 */
#include "framework/SXMLDocument.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "interfaces/Exceptions.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

// The exact prefix of a saved file. Line ends are CR LF on every platform, so the expected strings
// spell them out.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// The small document that many tests start from; unindented it reads
// <Playlist><Item>One</Item></Playlist>. The root is attached before its child is added, and it
// stays usable through the same reference afterwards.
TRef<ISXMLDocument> PlaylistDoc() {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  TRef<ISXMLNode> root = doc->CreateElement("Playlist");
  doc->SetDocumentElement(root);
  root->AddChild("Item", "One");
  return doc;
}

TEST(SXMLDocumentTest, NewDocumentHasNoRoot) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  // A document without a root hands out an empty reference rather than throwing, so callers have
  // to test it before use.
  EXPECT_FALSE(doc->GetDocumentElement());
  doc->SetDocumentElement(doc->CreateElement("Playlist"));
  ASSERT_TRUE(doc->GetDocumentElement());
  EXPECT_EQ(doc->GetDocumentElement()->GetNodeName(), "Playlist");
  EXPECT_EQ(doc->GetXML(false), "<Playlist/>");
}

TEST(SXMLDocumentTest, SaveToFileWritesDeclarationAndIndents) {
  test::TTempDir dir;
  TRef<ISXMLDocument> doc = PlaylistDoc();
  doc->SaveToFile(dir / "p.xml", false);
  // Even without indentation the declaration stands on its own line and a CR LF follows the root;
  // only the element tree itself stays on one line.
  EXPECT_EQ(test::ReadFileBytes(dir / "p.xml"), kDecl + "<Playlist><Item>One</Item></Playlist>\r\n");
  doc->SaveToFile(dir / "p.xml", true);
  EXPECT_EQ(test::ReadFileBytes(dir / "p.xml"), kDecl + "<Playlist>\r\n  <Item>One</Item>\r\n</Playlist>\r\n");
  // Saving leaves the document as it was.
  EXPECT_EQ(doc->GetXML(false), "<Playlist><Item>One</Item></Playlist>");
}

TEST(SXMLDocumentTest, IndentationOfNestedElementsAndAttributes) {
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML(
      "<A x=\"1\"><B><C>t</C><D/></B><E y=\"&quot;q&quot;\"/><F>mixed <G>g</G> text</F></A>");
  // Each level adds two spaces, but an element that holds text keeps its whole content on one
  // line. In F, a line break around <G> would become part of the text and change what a reader
  // gets back.
  EXPECT_EQ(doc->GetXML(true),
            "<A x=\"1\">\r\n"
            "  <B>\r\n"
            "    <C>t</C>\r\n"
            "    <D/>\r\n"
            "  </B>\r\n"
            "  <E y=\"&quot;q&quot;\"/>\r\n"
            "  <F>mixed <G>g</G> text</F>\r\n"
            "</A>");
  // Indentation counts from the node being written, not from the root: B sits one level deep in
  // the document, yet starts at column zero here.
  EXPECT_EQ(doc->GetDocumentElement()->SelectNode("B")->GetXML(true), "<B>\r\n  <C>t</C>\r\n  <D/>\r\n</B>");
}

TEST(SXMLDocumentTest, GetXMLUTF8EqualsSaveToStream) {
  TRef<ISXMLDocument> doc = PlaylistDoc();
  for (bool indent : {false, true}) {
    std::ostringstream out;
    doc->SaveToStream(out, indent);
    EXPECT_EQ(doc->GetXMLUTF8(indent), out.str());
  }
}

TEST(SXMLDocumentTest, EmptyChildAndMissingAttribute) {
  TRef<ISXMLDocument> doc = PlaylistDoc();
  // Empty text leaves the element without content, so it is written as <Empty/> and still reads
  // back as an empty string.
  TRef<ISXMLNode> empty = doc->GetDocumentElement()->AddChild("Empty", "");
  EXPECT_EQ(empty->GetNodeText(), "");
  EXPECT_EQ(empty->GetXML(false), "<Empty/>");
  // GetAttribute returns an empty string for a missing attribute too, so only HasAttribute can
  // tell a missing one from an empty one.
  EXPECT_FALSE(empty->HasAttribute("Class"));
  EXPECT_EQ(empty->GetAttribute("Class"), "");
  empty->SetAttribute("Class", "X");
  EXPECT_TRUE(empty->HasAttribute("Class"));
  EXPECT_EQ(empty->GetAttribute("Class"), "X");
}

TEST(SXMLDocumentTest, ReservedAndControlCharactersSurviveSaveAndLoad) {
  // XML parsers turn a raw CR LF or CR into LF, and raw tabs and line breaks in attributes into
  // spaces, so these texts survive only if the writer escapes them. The control characters \x01
  // and \x1F are not allowed in XML 1.0 at all, so saving and loading must go beyond the standard
  // to bring them back. The text of a single space must not be dropped as if it were indentation.
  const std::string texts[] = {"a < b & \"c\" > 'd'", "line1\r\nline2\rline3\n", "\ttab  ", " ", "]]>",
                               "caf\xC3\xA9 \xF0\x9F\x98\x80", std::string("ctl\x01\x1F", 5)};
  for (const std::string& text : texts) {
    TRef<ISXMLDocument> doc = CreateXMLDoc();
    TRef<ISXMLNode> root = doc->CreateElement("R");
    doc->SetDocumentElement(root);
    root->AddChild("T", text);
    root->SetAttribute("a", text);
    // Indented output has to give back the same text, so indentation may not reach inside T.
    for (bool indent : {false, true}) {
      TRef<ISXMLDocument> back = CreateXMLDoc();
      back->SetXMLUTF8(doc->GetXMLUTF8(indent));
      TRef<ISXMLNode> r = back->GetDocumentElement();
      EXPECT_EQ(r->SelectNode("T")->GetNodeText(), text);
      EXPECT_EQ(r->GetAttribute("a"), text);
    }
  }
}

TEST(SXMLDocumentTest, MalformedXMLGivesClearErrorAndKeepsContent) {
  // Besides broken tags, this covers input with no root element (empty, plain text, a declaration
  // alone) and input with something after the root (a second element, trailing text).
  const char* inputs[] = {"", "hello", "<a>", "<a></b>", "<a/><b/>", "<a x='1></a>", "<a><b></a>",
                          "<?xml version=\"1.0\"?>", "<a>&#xZZ;</a", "<a/>trailing", "\xFF\xFE<"};
  for (const char* input : inputs) {
    TRef<ISXMLDocument> doc = PlaylistDoc();
    try {
      doc->SetXMLUTF8(input);
      // Does not leave the test, unlike FAIL, so the remaining inputs are still tried.
      ADD_FAILURE() << "accepted: " << input;
    } catch (const EXMLDocError& e) {
      EXPECT_NE(std::string(e.what()).find("XML"), std::string::npos) << e.what();
    }
    // A failed load must not touch the tree: the new text has to be parsed completely before the
    // old content is given up.
    EXPECT_EQ(doc->GetXML(false), "<Playlist><Item>One</Item></Playlist>");
    EXPECT_THROW(doc->SetXML(input), EXMLDocError) << input;
  }
}

TEST(SXMLDocumentTest, ParseErrorNamesThePlace) {
  try {
    CreateXMLDocFromXML("<a>\n<b>\n</a>");
    FAIL();
  } catch (const EXMLDocError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
}

TEST(SXMLDocumentTest, ElementTextRules) {
  // Node text exists only for an element without child elements. T holds plain text and C a CDATA
  // section, which reads as its raw characters; M holds an element and N holds both text and an
  // element.
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML("<R><T>x</T><C><![CDATA[a<b]]></C><M><x/></M><N>a<x/></N></R>");
  TRef<ISXMLNode> r = doc->GetDocumentElement();
  EXPECT_EQ(r->SelectNode("T")->GetNodeText(), "x");
  EXPECT_EQ(r->SelectNode("C")->GetNodeText(), "a<b");
  for (const char* name : {"M", "N"}) {
    try {
      r->SelectNode(name)->GetNodeText();
      FAIL();
    } catch (const EXMLDocError& e) {
      // The message must carry the element's name in quotes, for example "M", so that a user can
      // find the place in the document.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + name + "\""), std::string::npos) << e.what();
    }
    // Writing is refused under the same rule as reading, so setting a text cannot silently discard
    // child elements.
    EXPECT_THROW(r->SelectNode(name)->SetNodeText("y"), EXMLDocError);
  }
  r->SelectNode("T")->SetNodeText("new");
  EXPECT_EQ(r->SelectNode("T")->GetNodeText(), "new");
  EXPECT_THROW(r->GetNodeText(), EXMLDocError);
}

TEST(SXMLDocumentTest, ChildNodesAndXPath) {
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML(
      "<Playlist><ITEM><AUDIO><FILENAME>a.mp3</FILENAME></AUDIO></ITEM>text<ITEM/><Other/></Playlist>");
  TRef<ISXMLNode> root = doc->GetDocumentElement();
  TRef<ISXMLNodeList> children = root->GetChildNodes();
  // Only elements count: the two ITEM elements and Other make 3, and the loose text between them
  // is skipped. Valid indexes are therefore 0 to 2.
  ASSERT_EQ(children->GetCount(), 3);
  EXPECT_EQ(children->GetItem(2)->GetNodeName(), "Other");
  EXPECT_THROW(children->GetItem(3), EListError);
  EXPECT_THROW(children->GetItem(-1), EListError);
  EXPECT_EQ(root->SelectNode("ITEM/AUDIO/FILENAME")->GetNodeText(), "a.mp3");
  EXPECT_EQ(root->SelectNodes("ITEM")->GetCount(), 2);
  // No match is not an error: SelectNode gives an empty reference, SelectNodes an empty list that
  // can be counted without a check. A malformed expression, as in the last line of this test, does
  // throw.
  EXPECT_FALSE(root->SelectNode("NOTHING"));
  EXPECT_EQ(root->SelectNodes("NOTHING")->GetCount(), 0);
  EXPECT_THROW(root->SelectNode("ITEM[["), EXMLDocError);
}

TEST(SXMLDocumentTest, AppendChildMovesAndChecksNodes) {
  TRef<ISXMLDocument> doc = PlaylistDoc();
  TRef<ISXMLNode> root = doc->GetDocumentElement();
  TRef<ISXMLNode> e = doc->CreateElement("New");
  e->AddChild("X", "1");
  root->AppendChild(e);
  EXPECT_EQ(doc->GetXML(false), "<Playlist><Item>One</Item><New><X>1</X></New></Playlist>");
  // The root is by now an ancestor of this element. Accepting it, or the element itself, would
  // close a loop in the tree.
  EXPECT_THROW(e->AppendChild(root), EXMLDocError);
  EXPECT_THROW(e->AppendChild(e), EXMLDocError);
  TRef<ISXMLDocument> other = CreateXMLDoc();
  // A node cannot be adopted across documents, neither as a child nor as a root; content for a
  // document must be created by that document.
  EXPECT_THROW(root->AppendChild(other->CreateElement("Foreign")), EXMLDocError);
  EXPECT_THROW(other->SetDocumentElement(root), EXMLDocError);
  // Names are checked when they are given, so a space, an empty name or a leading digit fails here
  // and not when a saved file is read again.
  EXPECT_THROW(doc->CreateElement("bad name"), EXMLDocError);
  EXPECT_THROW(doc->CreateElement(""), EXMLDocError);
  EXPECT_THROW(root->SetAttribute("1x", "v"), EXMLDocError);
}

// A second implementation of the node interface. It fits every parameter that takes a node, but it
// is not the class the document works with internally, which is all the next test needs; its
// methods return empty or fixed values.
class TForeignNode : public TInterfacedObject, public ISXMLNode {
 public:
  TRef<ISXMLDocument> GetOwnerDocument() override { return {}; }
  std::string GetNodeName() override { return "F"; }
  std::string GetNodeText() override { return {}; }
  void SetNodeText(const std::string&) override {}
  bool HasAttribute(const std::string&) override { return false; }
  std::string GetAttribute(const std::string&) override { return {}; }
  void SetAttribute(const std::string&, const std::string&) override {}
  TRef<ISXMLNodeList> GetChildNodes() override { return {}; }
  TRef<ISXMLNode> AddChild(const std::string&, const std::string&) override { return {}; }
  void AppendChild(const TRef<ISXMLNode>&) override {}
  TRef<ISXMLNode> SelectNode(const std::string&) override { return {}; }
  TRef<ISXMLNodeList> SelectNodes(const std::string&) override { return {}; }
  std::string GetXML(bool) override { return {}; }
};

TEST(SXMLDocumentTest, NodesOfAnotherClassAreAnInvalidCast) {
  TRef<ISXMLDocument> doc = PlaylistDoc();
  TRef<ISXMLNode> foreign = MakeRef<TForeignNode>();
  // Implementing the interface is not enough to be placed in a tree. The mismatch is reported as
  // EInvalidCast, apart from the EXMLDocError used for nodes of another document.
  EXPECT_THROW(doc->SetDocumentElement(foreign), EInvalidCast);
  EXPECT_THROW(doc->GetDocumentElement()->AppendChild(foreign), EInvalidCast);
}

TEST(SXMLDocumentTest, ReplacingTheRootKeepsOldNodesUsable) {
  TRef<ISXMLDocument> doc = PlaylistDoc();
  TRef<ISXMLNode> old = doc->GetDocumentElement();
  TRef<ISXMLNode> item = old->SelectNode("Item");
  // The old root leaves the document, but references to it and to its children stay valid and keep
  // their content.
  doc->SetDocumentElement(doc->CreateElement("Other"));
  EXPECT_EQ(doc->GetXML(false), "<Other/>");
  EXPECT_EQ(item->GetNodeText(), "One");
  doc->SetXML("<Third/>");
  EXPECT_EQ(old->GetXML(false), "<Playlist><Item>One</Item></Playlist>");
  // After SetXML has replaced the content, the old nodes belong to no document, and this shows as
  // an empty reference.
  EXPECT_FALSE(old->GetOwnerDocument());
  EXPECT_TRUE(SameObject(doc->GetDocumentElement()->GetOwnerDocument(), doc));
  // A node outlives its document without dangling.
  TRef<ISXMLNode> root = doc->GetDocumentElement();
  // Drops the last reference to the document. The root's empty owner below shows that a node does
  // not keep its document alive, while its own subtree remains readable.
  doc = nullptr;
  EXPECT_EQ(root->GetXML(false), "<Third/>");
  EXPECT_FALSE(root->GetOwnerDocument());
}

TEST(SXMLDocumentTest, EncodingsAreDetected) {
  // UTF-16LE with byte-order mark.
  std::string utf16 = "\xFF\xFE";
  // Each character here is below 256, so its UTF-16LE form is its byte followed by a zero byte.
  // Appending byte by byte keeps those zeros, which a plain string literal would end at.
  for (char c : std::string("<a>\xE9</a>")) {
    utf16 += c;
    utf16 += '\0';
  }
  // Input bytes as they would stand in a file, and the text expected from the root, always in
  // UTF-8. In Windows-1252, for instance, 0x80 is the euro sign, which becomes E2 82 AC.
  struct TCase {
    std::string bytes;
    std::string text;
  };
  const TCase cases[] = {
      {utf16, "\xC3\xA9"},
      {"\xEF\xBB\xBF<a>caf\xC3\xA9</a>", "caf\xC3\xA9"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80 \xE9</a>", "\xE2\x82\xAC \xC3\xA9"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "\xC3\xA9"},
      {"<?xml version=\"1.0\"?><a>caf\xC3\xA9</a>", "caf\xC3\xA9"},
      {"<a>caf\xE9</a>", "caf\xC3\xA9"},  // not UTF-8: read as Windows-1252
  };
  for (const TCase& c : cases) {
    TRef<ISXMLDocument> doc = CreateXMLDoc();
    doc->SetXMLUTF8(c.bytes);
    EXPECT_EQ(doc->GetDocumentElement()->GetNodeText(), c.text);
  }
  // An unknown encoding name is an error; the loader does not fall back to a guess even though the
  // rest is plain ASCII.
  EXPECT_THROW(CreateXMLDoc()->SetXMLUTF8("<?xml version=\"1.0\" encoding=\"no-such-code\"?><a/>"), EXMLDocError);
}

// Larger than the pieces a save hands on (a few megabytes): the file, the
// stream and the text are the same bytes, and the file reads back whole.
TEST(SXMLDocumentTest, LargeDocumentsAreWrittenAndReadWhole) {
  test::TTempDir dir;
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  TRef<ISXMLNode> root = doc->CreateElement("Playlist");
  doc->SetDocumentElement(root);
  for (int i = 0; i < 40000; ++i) {
    TRef<ISXMLNode> item = root->AddChild("PlaylistItem", "");
    item->SetAttribute("Class", "Silence");
    item->AddChild("Title", "Title " + std::to_string(i) + " & more <text>");
    // The length runs from 0 to 96 and starts over, so items differ in size and the end of a piece
    // is not tied to one spot within an item.
    item->AddChild("Nested", "")->AddChild("Deeper", std::string(i % 97, 'x'));
  }
  for (bool indent : {false, true}) {
    const std::string expected = doc->GetXMLUTF8(indent);
    // Guards the test itself: below 3 MiB (3145728 bytes) the output might fit into too few pieces
    // to prove anything. Unindented, an item takes roughly 175 bytes, so 40000 of them come to
    // about 7 MB.
    ASSERT_GT(expected.size(), size_t(3) << 20);
    doc->SaveToFile(dir / "big.xml", indent);
    EXPECT_EQ(test::ReadFileBytes(dir / "big.xml"), expected);
    std::ostringstream out;
    doc->SaveToStream(out, indent);
    EXPECT_EQ(out.str(), expected);
    TRef<ISXMLDocument> read = CreateXMLDocFromFile(dir / "big.xml");
    // Writing the loaded document again gives the same bytes, also when indented, so the
    // indentation in the file was not taken in as text; otherwise it would be written twice.
    EXPECT_EQ(read->GetXMLUTF8(indent), expected);
  }
}

// A document saved in pieces is the document saved whole: a root with
// children of its own or text, further children with nested content, and
// no children at all.
TEST(SXMLDocumentTest, SavingInPiecesWritesTheWholeDocument) {
  test::TTempDir dir;
  struct TCase {
    std::string Root;
    int Further;
  };
  // A root such as <P a="1"/> may close itself only if nothing follows, so the writer must know
  // about the first further child before it finishes the start tag. The last case is a root with
  // text.
  for (const TCase& c : std::vector<TCase>{{"<P a=\"1\"/>", 0},
                                           {"<P a=\"1\"/>", 3},
                                           {"<P><Own>x</Own><Own2/></P>", 2},
                                           {"<P><Own>x</Own></P>", 0},
                                           {"<P>text &amp; more</P>", 2}}) {
    for (bool indent : {false, true}) {
      TRef<ISXMLDocument> whole = CreateXMLDocFromXML(c.Root);
      // The document is a temporary that ends with this statement; the root lives on through its
      // own reference.
      TRef<ISXMLNode> root = CreateXMLDocFromXML(c.Root)->GetDocumentElement();
      // Builds the same child for both sides of the comparison. The document is a parameter
      // because the whole document accepts only elements it created itself, while the pieces each
      // come from a document of their own.
      auto further = [](const TRef<ISXMLDocument>& iDoc, int i) {
        TRef<ISXMLNode> item = iDoc->CreateElement("Item");
        item->SetAttribute("N", std::to_string(i));
        item->AddChild("Title", "T" + std::to_string(i));
        item->AddChild("List", "")->AddChild("Entry", "")->SetAttribute("V", "<" + std::to_string(i) + ">");
        item->AddChild("Mixed", "a");
        return item;
      };
      for (int i = 0; i < c.Further; ++i) whole->GetDocumentElement()->AppendChild(further(whole, i));
      int next = 0;
      SaveXMLFileInPieces(dir / "pieces.xml", root, indent,
                          [&]() -> TRef<ISXMLNode> {
                            // Called for one child after another until it returns an empty
                            // reference, which ends the file. With Further at 2 it yields N="0"
                            // and N="1", then the end.
                            return next < c.Further ? further(CreateXMLDoc(), next++) : TRef<ISXMLNode>();
                          });
      EXPECT_EQ(test::ReadFileBytes(dir / "pieces.xml"), whole->GetXMLUTF8(indent)) << c.Root << " " << indent;
    }
  }
}

TEST(SXMLDocumentTest, FilesAndStreams) {
  test::TTempDir dir;
  // A file that cannot be opened is an input/output error, kept apart from the EXMLDocError for a
  // file with bad content.
  EXPECT_THROW(CreateXMLDocFromFile(dir / "missing.xml"), EInOutError);
  test::WriteFileBytes(dir / "in.xml", "<?xml version=\"1.0\"?>\r\n<Root>\r\n  <A>1</A>\r\n</Root>\r\n");
  TRef<ISXMLDocument> doc = CreateXMLDocFromFile(dir / "in.xml");
  // Line breaks and spaces between elements are dropped on loading, so the layout of the file does
  // not show up in unindented output.
  EXPECT_EQ(doc->GetXML(false), "<Root><A>1</A></Root>");
  std::istringstream in("<S><B/></S>");
  doc->LoadFromStream(in);
  EXPECT_EQ(doc->GetXML(false), "<S><B/></S>");
  EXPECT_THROW(doc->SaveToFile((dir / "no-such-dir") + "/x.xml", true), EInOutError);
}

TEST(SXMLDocumentTest, WrittenDocumentsAreAlwaysUTF8) {
  // A stray byte that is not UTF-8 is written as its Windows-1252 character;
  // the rest of the document keeps its characters.
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  TRef<ISXMLNode> root = doc->CreateElement("R");
  doc->SetDocumentElement(root);
  root->AddChild("A", "caf\xC3\xA9");
  root->AddChild("B", "caf\xE9");
  root->SetAttribute("c", "\x80");
  TRef<ISXMLDocument> back = CreateXMLDoc();
  // Saving and loading again proves the written bytes are valid UTF-8; A and B come back equal
  // although B was set from the single byte E9.
  back->SetXMLUTF8(doc->GetXMLUTF8(false));
  EXPECT_EQ(back->GetDocumentElement()->SelectNode("A")->GetNodeText(), "caf\xC3\xA9");
  EXPECT_EQ(back->GetDocumentElement()->SelectNode("B")->GetNodeText(), "caf\xC3\xA9");
  EXPECT_EQ(back->GetDocumentElement()->GetAttribute("c"), "\xE2\x82\xAC");
  // The same with a byte-order mark in front of text that is not all UTF-8.
  back->SetXMLUTF8("\xEF\xBB\xBF<a>\xC3\xA9\xFF</a>");
  // The repair works per byte: C3 A9 is valid and stays é, and only FF is read as Windows-1252,
  // giving ÿ (C3 BF). Converting the whole text would have turned the é into two characters.
  EXPECT_EQ(back->GetDocumentElement()->GetNodeText(), "\xC3\xA9\xC3\xBF");
}

TEST(SXMLDocumentTest, DeeplyNestedDocumentsDoNotExhaustTheStack) {
  // Parsing, both ways of writing and freeing the tree at the end all have to pass through this
  // many levels, so none of them may use a stack frame for each level.
  const int depth = 100000;
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML(xml);
  EXPECT_EQ(doc->GetXML(false).size(), xml.size() - 3);  // the innermost element is written <a/>
  EXPECT_GT(doc->GetXML(true).size(), xml.size());
}

// Nesting below an element beyond the limit is found without recursion, at
// any depth; siblings and text do not add up.
TEST(SXMLDocumentTest, NestingBeyondTheLimitIsFound) {
  auto nested = [](int iLevels) {
    std::string xml;
    for (int i = 0; i < iLevels; ++i) xml += "<a>";
    xml += "x";
    for (int i = 0; i < iLevels; ++i) xml += "</a>";
    return xml;
  };
  const struct {
    int Levels;
    // The limit counts levels below the element given, not that element. With 257 elements the
    // root has 256 below it and passes; with 258 it has 257 and is refused.
    bool Refused;
  } cases[] = {{1, false}, {256, false}, {257, false}, {258, true}, {10000, true}, {200000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Levels);
    TRef<ISXMLDocument> doc = CreateXMLDocFromXML(nested(c.Levels));
    if (!c.Refused) {
      EXPECT_NO_THROW(CheckXMLNesting(doc->GetDocumentElement()));
      continue;
    }
    try {
      CheckXMLNesting(doc->GetDocumentElement());
      ADD_FAILURE() << "accepted";
    } catch (const EXMLDocError& e) {
      EXPECT_EQ(e.Message(), "Invalid XML: elements are nested more than 256 levels deep below \"a\"");
    }
  }
  std::string wide = "<r>";
  // Below r, each b is level 1 and its 250 nested elements reach level 251. That passes the
  // default of 256 but not the explicit 250 tried below, and adding up the 1000 branches would
  // fail both.
  for (int i = 0; i < 1000; ++i) wide += "<b>" + nested(250) + "</b>text";
  wide += "</r>";
  EXPECT_NO_THROW(CheckXMLNesting(CreateXMLDocFromXML(wide)->GetDocumentElement()));
  EXPECT_THROW(CheckXMLNesting(CreateXMLDocFromXML(wide)->GetDocumentElement(), 250), EXMLDocError);
  // A branch below another element is measured from the element given.
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML("<r><s>" + nested(256) + "</s></r>");
  // Measured from r, s is level 1 and the innermost element level 257, one too many. Measured from
  // s, the same branch is 256 deep and passes.
  EXPECT_THROW(CheckXMLNesting(doc->GetDocumentElement()), EXMLDocError);
  EXPECT_NO_THROW(CheckXMLNesting(doc->GetDocumentElement()->GetChildNodes()->GetItem(0)));
}

}  // namespace
}  // namespace tessaron
