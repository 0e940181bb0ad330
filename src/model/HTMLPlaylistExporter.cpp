/*
 * Turns a playlist into one HTML page held in memory and then writes it to disk. PlaylistToHTML
 * fills the title into the header text, appends a table row for each entry while it holds the
 * playlist's read scope, and closes with the footer text. Text taken from the playlist passes
 * through HTMLEscape, which walks the UTF-8 bytes one code point at a time and looks characters up
 * in a sorted entity table. ReplaceTitle inserts the title as it gets it, so the title has to be
 * escaped first.
 */
#include "model/HTMLPlaylistExporter.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "app/InstanceHelpers.h"
#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// The placeholder stands twice, in the title element and in the heading, so a replacement has to
// cover both. The five col widths share the table as 1+8+3+2+1 = 15 parts and belong to the five
// cells PlaylistToHTML writes per row: a cell added there needs a col here. The charset has to
// stay utf-8, because HTMLEscape copies many characters as raw UTF-8 bytes. The text ends without
// a line break; PlaylistToHTML adds it.
const char* const kPlaylistExportHeader =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
    "<title>%PLAYLISTTITLE%</title>\r\n"
    "<style type=\"text/css\">\r\n"
    "body { font-family: Arial; }\r\n"
    "span.itemtitle { font-weight: bold; }\r\n"
    "tr.item { border: 1px solid #808080; }\r\n"
    "td.itemduration { text-align: right; }\r\n"
    "td.itemramp { text-align: right; }\r\n"
    "td.itemending { text-align: center; }\r\n"
    "table.playlist { table-layout: fixed; border-collapse: collapse; border: 1px solid #808080; }\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<h1>%PLAYLISTTITLE%</h1>\r\n"
    "<table class=\"playlist\" width=\"100%\">\r\n"
    "<col width=\"1*\">\r\n"
    "<col width=\"8*\">\r\n"
    "<col width=\"3*\">\r\n"
    "<col width=\"2*\">\r\n"
    "<col width=\"1*\">";

// Holds no placeholder, though it goes through ReplaceTitle like the header, so one may be added.
const char* const kPlaylistExportFooter =
    "</table>\r\n"
    "</body>\r\n"
    "</html>";

namespace {

// One row of the lookup table. Name is the bare entity name; HTMLEscape puts the ampersand and the
// semicolon around it.
struct TEntity {
  uint32_t Code;
  const char* Name;
};

// The character entities of HTML 4.01 and "apos", sorted by code point;
// frasl, weierp, image, real, alefsym, lArr, uArr, rArr, dArr, hArr, lang
// and rang are left out (older browsers did not show them).
constexpr TEntity kEntities[] = {
    {34, "quot"},      {38, "amp"},       {39, "apos"},      {60, "lt"},        {62, "gt"},
    {160, "nbsp"},     {161, "iexcl"},    {162, "cent"},     {163, "pound"},    {164, "curren"},
    {165, "yen"},      {166, "brvbar"},   {167, "sect"},     {168, "uml"},      {169, "copy"},
    {170, "ordf"},     {171, "laquo"},    {172, "not"},      {173, "shy"},      {174, "reg"},
    {175, "macr"},     {176, "deg"},      {177, "plusmn"},   {178, "sup2"},     {179, "sup3"},
    {180, "acute"},    {181, "micro"},    {182, "para"},     {183, "middot"},   {184, "cedil"},
    {185, "sup1"},     {186, "ordm"},     {187, "raquo"},    {188, "frac14"},   {189, "frac12"},
    {190, "frac34"},   {191, "iquest"},   {192, "Agrave"},   {193, "Aacute"},   {194, "Acirc"},
    {195, "Atilde"},   {196, "Auml"},     {197, "Aring"},    {198, "AElig"},    {199, "Ccedil"},
    {200, "Egrave"},   {201, "Eacute"},   {202, "Ecirc"},    {203, "Euml"},     {204, "Igrave"},
    {205, "Iacute"},   {206, "Icirc"},    {207, "Iuml"},     {208, "ETH"},      {209, "Ntilde"},
    {210, "Ograve"},   {211, "Oacute"},   {212, "Ocirc"},    {213, "Otilde"},   {214, "Ouml"},
    {215, "times"},    {216, "Oslash"},   {217, "Ugrave"},   {218, "Uacute"},   {219, "Ucirc"},
    {220, "Uuml"},     {221, "Yacute"},   {222, "THORN"},    {223, "szlig"},    {224, "agrave"},
    {225, "aacute"},   {226, "acirc"},    {227, "atilde"},   {228, "auml"},     {229, "aring"},
    {230, "aelig"},    {231, "ccedil"},   {232, "egrave"},   {233, "eacute"},   {234, "ecirc"},
    {235, "euml"},     {236, "igrave"},   {237, "iacute"},   {238, "icirc"},    {239, "iuml"},
    {240, "eth"},      {241, "ntilde"},   {242, "ograve"},   {243, "oacute"},   {244, "ocirc"},
    {245, "otilde"},   {246, "ouml"},     {247, "divide"},   {248, "oslash"},   {249, "ugrave"},
    {250, "uacute"},   {251, "ucirc"},    {252, "uuml"},     {253, "yacute"},   {254, "thorn"},
    {255, "yuml"},     {338, "OElig"},    {339, "oelig"},    {352, "Scaron"},   {353, "scaron"},
    {376, "Yuml"},     {402, "fnof"},     {710, "circ"},     {732, "tilde"},    {913, "Alpha"},
    {914, "Beta"},     {915, "Gamma"},    {916, "Delta"},    {917, "Epsilon"},  {918, "Zeta"},
    {919, "Eta"},      {920, "Theta"},    {921, "Iota"},     {922, "Kappa"},    {923, "Lambda"},
    {924, "Mu"},       {925, "Nu"},       {926, "Xi"},       {927, "Omicron"},  {928, "Pi"},
    {929, "Rho"},      {931, "Sigma"},    {932, "Tau"},      {933, "Upsilon"},  {934, "Phi"},
    {935, "Chi"},      {936, "Psi"},      {937, "Omega"},    {945, "alpha"},    {946, "beta"},
    {947, "gamma"},    {948, "delta"},    {949, "epsilon"},  {950, "zeta"},     {951, "eta"},
    {952, "theta"},    {953, "iota"},     {954, "kappa"},    {955, "lambda"},   {956, "mu"},
    {957, "nu"},       {958, "xi"},       {959, "omicron"},  {960, "pi"},       {961, "rho"},
    {962, "sigmaf"},   {963, "sigma"},    {964, "tau"},      {965, "upsilon"},  {966, "phi"},
    {967, "chi"},      {968, "psi"},      {969, "omega"},    {977, "thetasym"}, {978, "upsih"},
    {982, "piv"},      {8194, "ensp"},    {8195, "emsp"},    {8201, "thinsp"},  {8204, "zwnj"},
    {8205, "zwj"},     {8206, "lrm"},     {8207, "rlm"},     {8211, "ndash"},   {8212, "mdash"},
    {8216, "lsquo"},   {8217, "rsquo"},   {8218, "sbquo"},   {8220, "ldquo"},   {8221, "rdquo"},
    {8222, "bdquo"},   {8224, "dagger"},  {8225, "Dagger"},  {8226, "bull"},    {8230, "hellip"},
    {8240, "permil"},  {8242, "prime"},   {8243, "Prime"},   {8249, "lsaquo"},  {8250, "rsaquo"},
    {8254, "oline"},   {8364, "euro"},    {8482, "trade"},   {8592, "larr"},    {8593, "uarr"},
    {8594, "rarr"},    {8595, "darr"},    {8596, "harr"},    {8629, "crarr"},   {8704, "forall"},
    {8706, "part"},    {8707, "exist"},   {8709, "empty"},   {8711, "nabla"},   {8712, "isin"},
    {8713, "notin"},   {8715, "ni"},      {8719, "prod"},    {8721, "sum"},     {8722, "minus"},
    {8727, "lowast"},  {8730, "radic"},   {8733, "prop"},    {8734, "infin"},   {8736, "ang"},
    {8743, "and"},     {8744, "or"},      {8745, "cap"},     {8746, "cup"},     {8747, "int"},
    {8756, "there4"},  {8764, "sim"},     {8773, "cong"},    {8776, "asymp"},   {8800, "ne"},
    {8801, "equiv"},   {8804, "le"},      {8805, "ge"},      {8834, "sub"},     {8835, "sup"},
    {8836, "nsub"},    {8838, "sube"},    {8839, "supe"},    {8853, "oplus"},   {8855, "otimes"},
    {8869, "perp"},    {8901, "sdot"},    {8968, "lceil"},   {8969, "rceil"},   {8970, "lfloor"},
    {8971, "rfloor"},  {9674, "loz"},     {9824, "spades"},  {9827, "clubs"},   {9829, "hearts"},
    {9830, "diams"},
};
// Stops the build when an entry is lost or added unnoticed. A new entry means changing this number
// and keeping the codes in ascending order, since EntityOf relies on a binary search.
static_assert(std::size(kEntities) == 241);

// Finds the first entry not below iCode, then tests it for equality. For 8364 it lands on "euro";
// for 128 it lands on 160, which differs, so the answer is null, as it is for a code beyond the
// last entry, 9830.
const char* EntityOf(uint32_t iCode) {
  const auto* it = std::lower_bound(std::begin(kEntities), std::end(kEntities), iCode,
                                    [](const TEntity& e, uint32_t c) { return e.Code < c; });
  return it != std::end(kEntities) && it->Code == iCode ? it->Name : nullptr;
}

// A byte that begins no valid UTF-8 sequence: copied as it is.
constexpr uint32_t kStrayByte = 0xFFFFFFFFu;

// The code point at ioPos (UTF-8), and the position after it.
uint32_t NextCodePoint(std::string_view iText, size_t& ioPos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(iText[i]); };
  // Read without a bounds check, so the caller must pass a position below iText.size(), as the
  // loop in HTMLEscape does.
  const unsigned char first = byte(ioPos);
  // The leading bits give the length of the sequence: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3
  // and 11110xxx is 4. Everything else, such as a continuation byte 10xxxxxx in first place, gives
  // 0.
  int length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 0;
  if (length == 1) {
    ++ioPos;
    return first;
  }
  // A sequence cut off by the end of the text is treated like a bad first byte. Just one byte is
  // consumed, so that the next call looks at the following byte afresh and a valid character after
  // the damage is still recognised.
  if (length == 0 || ioPos + length > iText.size()) {
    ++ioPos;
    return kStrayByte;
  }
  // The mask drops the length bits of the first byte: for three bytes, 0x7F >> 3 is 0x0F. With E2
  // 82 AC that leaves 0x2; the loop makes it 0x82 and then 0x20AC, the euro sign.
  uint32_t code = first & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(ioPos + i);
    // Each further byte must look like 10xxxxxx. ioPos has not moved yet, so a failure here also
    // steps over the first byte alone.
    if ((next & 0xC0) != 0x80) {
      ++ioPos;
      return kStrayByte;
    }
    code = (code << 6) | (next & 0x3F);
  }
  ioPos += length;
  return code;
}

// Compares ASCII ranges directly, so the result does not depend on the locale.
bool IsWordByte(uint32_t iByte) {
  return (iByte >= 'a' && iByte <= 'z') || (iByte >= 'A' && iByte <= 'Z') || (iByte >= '0' && iByte <= '9') ||
         iByte == '_';
}

std::string ReplaceTitle(std::string iText, const std::string& iTitle) {
  static const std::string kPlaceholder = "%PLAYLISTTITLE%";
  size_t at = 0;
  while ((at = iText.find(kPlaceholder, at)) != std::string::npos) {
    iText.replace(at, kPlaceholder.size(), iTitle);
    // Continues after the inserted title. A title that itself contains the placeholder comes
    // through HTMLEscape unchanged, and searching it again would never end.
    at += iTitle.size();
  }
  return iText;
}

// The first that applies wins: the playlist's own title, then its base time when above 0, then the
// translated "Untitled". The answer is plain text and still has to be escaped.
std::string PlaylistTitle(const TRef<IPlaylist>& iPlaylist) {
  std::string title = iPlaylist->GetTitle();
  if (!title.empty()) return title;
  const TDateTime baseTime = iPlaylist->GetBaseTime();
  if (baseTime > 0) return FormatDateTimeEx("ddddd t", baseTime);
  return Translate("Untitled");
}

}  // namespace

// Each pass appends either the original bytes of one code point or an entity; start is kept
// because NextCodePoint has already moved pos past those bytes. Bytes that are not valid UTF-8
// arrive as kStrayByte, match none of the tests and are copied unchanged.
std::string HTMLEscape(const std::string& iText) {
  std::string result;
  result.reserve(iText.size());
  uint32_t previous = 0;
  size_t pos = 0;
  while (pos < iText.size()) {
    const size_t start = pos;
    const uint32_t code = NextCodePoint(iText, pos);
    // Just the low byte of the code point is tested. U+0141 (low byte 0x41, "A") therefore stays
    // as it is, and so does U+0153 (low byte 0x53, "S"), which does not reach the table although
    // it has a name there.
    if (code < 0x20AC && IsWordByte(code & 0xFF)) {
      result.append(iText, start, pos - start);
    } else if (code == ' ') {
      // Browsers fold a run of blanks into one, so three blanks become one plain blank and two
      // entities. previous holds the source character, not what was written, and starts as 0, so a
      // leading blank stays plain.
      result += previous == ' ' ? "&nbsp;" : " ";
    } else if (const char* entity = EntityOf(code)) {
      result += '&';
      result += entity;
      result += ';';
    } else {
      result.append(iText, start, pos - start);
    }
    previous = code;
  }
  return result;
}

std::string PlaylistToHTML(const TRef<IPlaylist>& iPlaylist) {
  if (!iPlaylist) throw EInvalidPointer("Invalid pointer operation: no playlist to save");
  const std::string title = HTMLEscape(PlaylistTitle(iPlaylist));
  std::string text = ReplaceTitle(kPlaylistExportHeader, title) + "\r\n";
  auto line = [&](const std::string& iLine) { text += iLine + "\r\n"; };
  {
    // Keeps the playlist from changing between GetCount and the last GetItem, so that the indexes
    // below count stay valid. The block ends the scope before the footer is added.
    TReadScope read(*iPlaylist);
    const int32_t count = iPlaylist->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
      line("<tr class=\"item\">");
      // Positions count from 1 on the page, while GetItem counts from 0.
      line("<td class=\"itemposition\">" + std::to_string(i + 1) + "</td>");
      line("<td>");
      line("<span class=\"itemtitle\">" + HTMLEscape(item->GetTitle()) + "</span><br />");
      line("<span class=\"itemartist\">" + HTMLEscape(item->GetArtist()) + "</span><br />");
      line("</td>");
      line("<td class=\"itemduration\">" +
           HTMLEscape(FormatDuration("hh:nn:ss", true, item->GetEffectivePlaybackDuration())) + "</td>");
      line("<td class=\"itemramp\">" +
           HTMLEscape(FormatRampDurations(item, nullptr, "nn:ss", "/", false, false, false)) + "</td>");
      // The end type is the user's text: escaped like the others, so that it
      // cannot break the page.
      line("<td class=\"itemending\">" + HTMLEscape(item->GetEndType()) + "</td>");
      line("</tr>");
    }
  }
  text += ReplaceTitle(kPlaylistExportFooter, title) + "\r\n";
  return text;
}

// Expects the extension without its dot and ignores case: "html" and "Html" match, ".html" and
// "htm" do not.
bool THTMLPlaylistExporter::SupportsExtension(const std::string& iExtension) {
  return UpperCase(iExtension) == "HTML";
}

TRef<IStrings> THTMLPlaylistExporter::GetFileFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  // A label and a pattern joined by "=". Only the words of the label are translated; the pattern
  // is the same in every language.
  filter->Add(Translate("Printable HTML File") + " (*.html)=*.html");
  return filter;
}

void THTMLPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                         const TRef<IProgressIndicator>&) {
  // The page is complete before WriteFileSafely is called, so an exception while it is built, such
  // as the one for a null playlist, leaves an existing file as it was.
  WriteFileSafely(iFilename, PlaylistToHTML(iPlaylist));
}

}  // namespace tessaron
