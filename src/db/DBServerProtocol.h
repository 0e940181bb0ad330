// The wire forms of the database server protocol, shared by the server
// (db/DBServer.h) and the network client (db/DBClient.h).
//
// Text on the wire: every character travels as its UTF-8 bytes (percent-
// encoded in parameters), so any text reads back exactly.  A reader takes
// every well-formed UTF-8 sequence as that character and any other byte as
// the character of its value, which is how older clients send characters
// up to U+00FF (one byte each).  The same holds for the Basic credentials.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interfaces/Interface.h"

namespace tessaron {

class IPersistentStorage;
class IStrings;

// "X-TessaronDB-ProtocolVersion".
inline constexpr const char* DBProtocolVersionHeader = "X-TessaronDB-ProtocolVersion";

// The text of bytes read from the wire (see above).
std::string DBTextFromWire(std::string_view iBytes);

// A parameter value: "!" to "~" unchanged except "#", "%", "&", "*", "+",
// "/", "<", ">", "[" and "]"; every other byte of the UTF-8 text as "%XX".
std::string DBEncodeParameter(std::string_view iText);

// The parameter string of a request: "station=" and the encoded station,
// then "&name=value" for each "name=value" line of iParameters (name as it
// is, value encoded), then "&doc=" and the encoded JSON of the document
// (written without indentation) when there is one.
std::string BuildDBParameterString(const std::string& iStation, const TRef<IStrings>& iParameters,
                                   const TRef<IPersistentStorage>& iUploadDocument);

// The parameters a server reads: the query's and, for a form body, the
// body's entries decoded ("+" a blank, "%XX" a byte, then DBTextFromWire);
// when that gives none but a form body is there, the raw body split at "&".
std::vector<std::pair<std::string, std::string>> DecodeDBParameters(std::string_view iQuery,
                                                                    std::string_view iFormBody);

// Batch reads ("GET /batch/items/" with the parameter "ids"): the most item
// IDs one request may name, so that one request never holds the database
// for long and its address stays short.
inline constexpr size_t DBBatchReadMaxItems = 100;

// The IDs of an "ids" parameter: one to DBBatchReadMaxItems decimal item IDs
// (digits only, each at most 2147483647) separated by ",", as the texts
// given.  Anything else answers no IDs and says why in oError ("Missing item
// IDs", "Too many item IDs: %d (at most %d)", "Invalid item ID list: %s").
std::vector<std::string> ParseDBItemIDList(std::string_view iText, std::string& oError);

}  // namespace tessaron
