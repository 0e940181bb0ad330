// Factory functions of the XML document wrapper (interfaces in
// interfaces/XML.h).  The parser beneath is pugixml; it stays inside the
// implementation file.
//
// Stored form: documents are written as UTF-8 with the declaration
//   <?xml version="1.0" encoding="UTF-8"?>
// followed by CR LF, the root element and a final CR LF.  Indented output puts
// every element on a line of its own, two blanks per level, lines ending in
// CR LF; an element holding text is written on one line with its text, so
// indentation never changes text content.  Reading detects the encoding from
// the byte-order mark and the declaration; 8-bit text without either is
// taken as UTF-8 when valid, else as Windows-1252.
#pragma once

#include <functional>
#include <string>

#include "interfaces/XML.h"

namespace tessaron {

// A new empty document (version "1.0", no root element).
TRef<ISXMLDocument> CreateXMLDoc();
// CreateXMLDoc, then SetXML(iXML).
TRef<ISXMLDocument> CreateXMLDocFromXML(const std::string& iXML);
// CreateXMLDoc, then LoadFromFile(iFilename).
TRef<ISXMLDocument> CreateXMLDocFromFile(const std::string& iFilename);

// Saves to iFilename, through the safe writer, the document whose element
// is iRoot followed by the elements iNextChild returns (nil: no more) as
// further children of it: the bytes SaveToFile writes for that document,
// but each further element is written and let go before the next is asked
// for, so that a long list never stands whole in memory.  The elements may
// belong to any document of this wrapper.
void SaveXMLFileInPieces(const std::string& iFilename, const TRef<ISXMLNode>& iRoot, bool iIndent,
                         const std::function<TRef<ISXMLNode>()>& iNextChild);

// How deep the elements of a stored object may nest below its own element.
// The program's files stay far below it (a playlist takes two levels per
// container).
constexpr int MaxXMLNestingDepth = 256;
// EXMLDocError when an element lies more than iMaxDepth levels below iNode.
// The walk takes no recursion, so a document of any depth gives the error
// rather than exhausting the stack of a reader that recurses.
void CheckXMLNesting(const TRef<ISXMLNode>& iNode, int iMaxDepth = MaxXMLNestingDepth);

}  // namespace tessaron
