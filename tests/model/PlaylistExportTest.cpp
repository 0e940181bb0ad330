// The printable HTML export, the custom text export and the desktop-file
// importer.
#include <gtest/gtest.h>

#include "app/InstanceHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "model/CustomTextPlaylistExporter.h"
#include "model/HTMLPlaylistExporter.h"
#include "model/PlaylistStorageTestSupport.h"
#include "model/QXDPlaylistImporter.h"

namespace tessaron::test {
namespace {

// Exports are read back as bytes, so line ends and encoding are compared as written. Members are
// destroyed in reverse order: the fixed clock is set before the instance exists and stays until it
// is gone.
class PlaylistExportTest : public ::testing::Test {
 protected:
  TVirtualClockScope clock{1000000, At(11, 58, 0)};
  TRef<TStorageTestInstance> instance = NewStorageTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TTempDir dir;

  // Two entries: a song with a ramp and an end type, and a jingle.
  TRef<IPlaylist> SmallPlaylist(const std::string& iTitle) {
    TRef<IPlaylist> playlist = CreatePlaylist(inst);
    playlist->SetTitle(iTitle);
    TRef<IPlaylistItem> song = NewItem(inst, "Rock & Roll <live>", 205);
    song->SetArtist("The   Band's \"Best\"");
    // Positions count from the start of the 205 second song, but the page shows them from the
    // cue-in at 5: 205 - 5 = 200 seconds to play, 15.4 - 5 = 10.4 shown as 00:10, and 65 - 5 = 60
    // shown as 01:00.
    song->SetCuePosition(ptCueIn, 5);
    song->SetCuePosition(ptRamp1, 15.4);
    song->SetCuePosition(ptRamp2, 65);
    song->SetEndType("<Fade>");
    playlist->Add(TRef<IInterface>(song));
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. No artist, ramp or end type is set, which
    // gives the empty cells in the expected page.
    TRef<IPlaylistItem> jingle = NewItem(inst, "Ünïcode € ñ_9", 3725);
    playlist->Add(TRef<IInterface>(jingle));
    SettleDispatcher(inst);
    return playlist;
  }
  std::string Save(const TRef<IPlaylist>& iPlaylist, const std::string& iName) {
    // The extension of iName picks the exporter: .html gives the printable page, .txt the custom
    // text.
    iPlaylist->SaveToFile(dir / iName);
    return ReadFileBytes(dir / iName);
  }
};

std::string Header(const std::string& iTitle) {
  std::string header = kPlaylistExportHeader;
  // 15 is the length of %PLAYLISTTITLE%. The search starts again from the front each time, so
  // iTitle must not contain the placeholder or the loop would not end. Callers pass the title
  // already escaped.
  for (size_t at; (at = header.find("%PLAYLISTTITLE%")) != std::string::npos;) header.replace(at, 15, iTitle);
  return header + "\r\n";
}

TEST_F(PlaylistExportTest, HTMLEscaping) {
  struct TCase {
    std::string Text;
    std::string Escaped;
  };
  // In a run of spaces the first stays and the others become &nbsp;. → has an entity name here,
  // while ⇒ passes through. 漢 is U+6F22, whose low byte is that of a double quote, so a test of
  // the low byte alone would give &quot;. A byte that is no valid UTF-8 goes out unchanged.
  const std::vector<TCase> cases = {
      {"Rock & Roll", "Rock &amp; Roll"},
      {"a   b", "a &nbsp;&nbsp;b"},
      {" x", " x"},
      {"<a href='x'>\"q\"</a>", "&lt;a href=&apos;x&apos;&gt;&quot;q&quot;&lt;/a&gt;"},
      {"Ü é ß ©", "&Uuml; &eacute; &szlig; &copy;"},
      {"€ ™ → ⇒ ∞ ♥", "&euro; &trade; &rarr; ⇒ &infin; &hearts;"},
      {"a_b-c.d/1:2", "a_b-c.d/1:2"},
      // Below U+20AC a character whose low byte is a letter stays as it is.
      {"Œ Ł 漢", "Œ Ł 漢"},
      {"tab\tand\nline", "tab\tand\nline"},
      {std::string("bad \xff byte"), std::string("bad \xff byte")},
  };
  for (const TCase& c : cases) EXPECT_EQ(HTMLEscape(c.Text), c.Escaped) << c.Text;
}

TEST_F(PlaylistExportTest, HTMLPage) {
  TRef<IPlaylist> playlist = SmallPlaylist("Morning & more");
  const std::string page = Save(playlist, "list.html");
  // The first duration cell comes from FormatDuration, so an error in that function could appear
  // on both sides; the literal 0:03:20 searched for further down catches it.
  const std::string expected =
      Header("Morning &amp; more") +
      CRLFLines({
          R"(<tr class="item">)",
          R"(<td class="itemposition">1</td>)",
          R"(<td>)",
          R"(<span class="itemtitle">Rock &amp; Roll &lt;live&gt;</span><br />)",
          R"(<span class="itemartist">The &nbsp;&nbsp;Band&apos;s &quot;Best&quot;</span><br />)",
          R"(</td>)",
          "<td class=\"itemduration\">" + FormatDuration("hh:nn:ss", true, playlist->GetItem(0)->GetEffectivePlaybackDuration()) + "</td>",
          R"(<td class="itemramp">00:10/01:00</td>)",
          R"(<td class="itemending">&lt;Fade&gt;</td>)",
          R"(</tr>)",
          R"(<tr class="item">)",
          R"(<td class="itemposition">2</td>)",
          R"(<td>)",
          R"(<span class="itemtitle">&Uuml;n&iuml;code &euro; &ntilde;_9</span><br />)",
          R"(<span class="itemartist"></span><br />)",
          R"(</td>)",
          R"(<td class="itemduration">1:02:05</td>)",
          R"(<td class="itemramp"></td>)",
          R"(<td class="itemending"></td>)",
          R"(</tr>)",
          R"(</table>)",
          R"(</body>)",
          R"(</html>)",
      });
  EXPECT_EQ(page, expected);
  // The duration of the song, from its cue-in: 200 seconds.
  EXPECT_NE(page.find("<td class=\"itemduration\">0:03:20</td>"), std::string::npos);
  EXPECT_NE(page.find("<title>Morning &amp; more</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Morning &amp; more</h1>"), std::string::npos);
}

TEST_F(PlaylistExportTest, HTMLTitleWithoutAPlaylistTitle) {
  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  EXPECT_EQ(Save(playlist, "untitled.html"), Header("Untitled") + CRLFLines({"</table>", "</body>", "</html>"}));
  playlist->SetBaseTime(TimeOfDay(6, 30, 0));
  const std::string page = Save(playlist, "based.html");
  // rfind with start 0 matches at the very front only, so this is a prefix test: the base time,
  // formatted as date and time, takes the place of the missing title.
  EXPECT_EQ(page.rfind(Header(HTMLEscape(FormatDateTimeEx("ddddd t", TimeOfDay(6, 30, 0)))), 0), 0u);
  EXPECT_EQ(page.find("Untitled"), std::string::npos);
}

TEST_F(PlaylistExportTest, CustomText) {
  TRef<IPlaylist> playlist = SmallPlaylist("Morning");
  // Without a template every line is empty.
  EXPECT_EQ(Save(playlist, "empty.txt"), "\r\n\r\n");
  // The template is read at each save, as the same playlist gave empty lines just before. %T is
  // the start counted from the playlist's beginning: the second line says 00:03:20 because the
  // song plays 200 seconds, while %L and %e give its full 205.
  instance->fConfig->WriteString("Tessaron", "CustomTextExport", "Format", "%T{hh:nn:ss}|%a|%b|%L|%e|%I|%%x");
  EXPECT_EQ(Save(playlist, "list.txt"), CRLFLines({
                                            "00:00:00|The   Band's \"Best\"|Rock & Roll <live>|00:03:25|205|Silence|x",
                                            "00:03:20||Ünïcode € ñ_9|01:02:05|3725|Silence|x",
                                        }));
}

// Only the playlist of the first PlaybackControl may be loaded. The Cartwall one comes earlier and
// the Second one later, so taking the first or the last Playlist element of the document would
// give the wrong title.
const std::string kDesktop = CRLFLines({
    R"(<?xml version="1.0" encoding="UTF-8"?>)",
    R"(<Tessaron>)",
    R"(  <Cartwall><Playlist Title="Carts"/></Cartwall>)",
    R"(  <PlaybackControl Name="Main">)",
    R"(    <Playlist Title="First">)",
    R"(      <PlaylistItem Class="Silence"><Title>One</Title><Duration>5.000</Duration></PlaylistItem>)",
    R"(      <PlaylistItem Class="Silence"><Title>Two</Title><Duration>6.000</Duration></PlaylistItem>)",
    R"(    </Playlist>)",
    R"(  </PlaybackControl>)",
    R"(  <PlaybackControl Name="Second">)",
    R"(    <Playlist Title="Second"><PlaylistItem Class="Silence"><Title>Three</Title></PlaylistItem></Playlist>)",
    R"(  </PlaybackControl>)",
    R"(</Tessaron>)",
});

TEST_F(PlaylistExportTest, DesktopFiles) {
  // The second name has its extension in capitals, so the match must accept that too.
  for (const char* name : {"desk.qxd", "template.QXT"}) {
    SCOPED_TRACE(name);
    WriteFileBytes(dir / name, kDesktop);
    TRef<IPlaylist> playlist = CreatePlaylist(inst);
    playlist->LoadFromFile(dir / name);
    EXPECT_EQ(playlist->GetTitle(), "First");
    EXPECT_EQ(Titles(playlist), "One Two");
  }
}

TEST_F(PlaylistExportTest, DesktopFilesWithoutAPlaylist) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Message;
  };
  // Three ways to fail: a playlist outside any PlaybackControl, the right nesting under the wrong
  // root, and XML that ends too early. For the last only the prefix is fixed.
  const std::vector<TCase> cases = {
      {"none.qxd", CRLFLines({"<Tessaron><Cartwall><Playlist/></Cartwall></Tessaron>"}),
       "Error loading playlist: Cannot find playlist in desktop file."},
      {"other.qxd", "<Desktop><PlaybackControl><Playlist/></PlaybackControl></Desktop>",
       "Error loading playlist: Cannot find playlist in desktop file."},
      {"broken.qxd", "<Tessaron><PlaybackControl>", "Error loading playlist: "},
  };
  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  // This entry must survive each failed load, so the current entries may not be lost when the file
  // turns out to be unusable.
  playlist->Add(TRef<IInterface>(NewItem(inst, "Kept", 1)));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(dir / c.Name, c.Bytes);
    try {
      playlist->LoadFromFile(dir / c.Name);
      FAIL() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().rfind(c.Message, 0), 0u) << e.Message();
    }
    EXPECT_EQ(Titles(playlist), "Kept");
  }
}

}  // namespace
}  // namespace tessaron::test
