// Placeholder expansion against items and times, and the texts of ramp
// markers (which need cueable items too).
#include "main/ProgramInstanceTest.h"
#include "app/Placeholders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppServices.h"
#include "app/InstanceFixture.h"
#include "app/InstanceHelpers.h"
#include "app/Logger.h"
#include "framework/TimeHelpers.h"
#include "main/Modules.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "model/SilencePlaylistItem.h"

namespace tessaron {
namespace {

// Checks the expansion of "%" codes in texts, mostly with tables of a text and its expected
// result. Item makes a silence item, which needs no audio file, and Expand supplies the same extra
// text and the same point in time to every call, so the results do not depend on the clock. The
// later tests cover codes that need a file, the "+" form for following items, log file names and
// the texts of ramp markers.
class PlaceholdersTest : public test::TProgramInstanceTest {
 protected:
  TRef<TSilencePlaylistItem> Item(const std::string& iArtist, const std::string& iTitle) {
    auto item = CreateObject<TSilencePlaylistItem>(instance);
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    return item;
  }
  std::string Expand(const std::string& iText, const TRef<IPlaylistItem>& iItem, TTimeValue iDuration = 0) {
    return ExpandPlaceholders(iText, instance, iItem, "extra", Time, iDuration);
  }

  // Month, day, hour, minute and second have one digit each, so the leading zeros show in the
  // results.
  const TDateTime Time = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
};

TEST_F(PlaceholdersTest, DatesTimesAndLiterals) {
  struct TCase {
    const char* Text;
    const char* Result;
  };
  // A "%" before a space or at the end stays as it is, but any other unknown code vanishes. So
  // "100%%" gives "100", the second "%" being the code, and a two-byte letter is swallowed whole.
  // Braces behind a code are taken with it even where unused; without a closing brace they stay as
  // text.
  for (const TCase& c : {TCase{"%Y-%M-%D %h:%m:%s", "2024-03-05 07:08:09"}, TCase{"%y", "24"},
                         TCase{"week %w of %W", "week 10 of 2024"}, TCase{"%T{yyyy-mm-dd}", "2024-03-05"},
                         TCase{"%T{hh:nn}x", "07:08x"}, TCase{"%T{hh:nn uv}", "07:08 uv"},
                         TCase{"a%tb%rc%nd", "a\tb\rc\nd"}, TCase{"[%g]", "[extra]"}, TCase{"100%", "100%"},
                         TCase{"50% off", "50% off"}, TCase{"100%%", "100"}, TCase{"%%Y", "Y"},
                         TCase{"%q", ""}, TCase{"%T{open", "{open"}, TCase{"%T{\"u\"}", "u"}, TCase{"%Y{ignored}!", "2024!"},
                         TCase{"%R{Studio}|%R{None}", "B|"}, TCase{"%\xC3\xA9-", "-"}, TCase{"", ""}}) {
    SCOPED_TRACE(c.Text);
    instance->SetRuntimeData("Studio", "B");
    EXPECT_EQ(Expand(c.Text, nullptr), c.Result);
  }
}

TEST_F(PlaceholdersTest, ItemFields) {
  auto item = Item("A", "B");
  item->SetDuration(181.5);
  item->SetCuePosition(ptCueOut, 181.5);
  item->SetComment("remark");
  item->SetDatabaseID("42");
  item->SetExternalID("ext");
  item->SetItemType(pitJingle);
  item->SetEndType("Fade");
  item->SetIconFilename("icon.png");
  item->GetAttributes()->SetValue("Mood", "calm");
  TRef<IPlaylistItem> i(item);
  struct TCase {
    const char* Text;
    const char* Result;
  };
  // Names of cue points must match in case, so "cueout" finds nothing, while attribute names need
  // not, so "mood" finds "Mood". The duration of 3.5 seconds gives 35000000 for "%d", in steps of
  // 100 ns. "%L" drops the fraction: 181.5 seconds become 00:03:01.
  for (const TCase& c : {TCase{"%a - %b%n", "A - B\n"}, TCase{"%c{CueOut}", "181.5"}, TCase{"%c{cueout}", ""},
                         TCase{"%c{FadeIn}", "0"}, TCase{"%c{Nothing}", ""}, TCase{"%d", "35000000"},
                         TCase{"%e", "3.5"}, TCase{"%l", "181.5"}, TCase{"%L", "00:03:01"}, TCase{"%E", "Fade"},
                         TCase{"%I/%J", "Jingle/Jingle"}, TCase{"%u{mood}", "calm"}, TCase{"%C|%U|%V|%k", "remark|42|ext|icon.png"},
                         TCase{"%K", ""}, TCase{"%a%%b", "Ab"}}) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Expand(c.Text, i, 3.5), c.Result);
  }
  // Without an item every item code is empty, the duration codes too.
  EXPECT_EQ(Expand("%a - %b%n", nullptr), " - \n");
  EXPECT_EQ(Expand("[%d%e%l%c{CueOut}%1]", nullptr, 3.5), "[]");
  // A value holding "%" is not expanded again.
  item->SetTitle("%Y");
  EXPECT_EQ(Expand("%b", i), "%Y");
}

TEST_F(PlaceholdersTest, FileCodesNeedAFileItem) {
  auto silence = CreateObject<TSilencePlaylistItem>(instance);
  silence->SetTitle("quiet");
  // A silence item has a title but no file, so each file code is empty and the brackets close up.
  EXPECT_EQ(Expand("%b[%1%2%3%4%i{TITLE}]", TRef<IPlaylistItem>(silence)), "quiet[]");

  TRef<IPlaylistItem> file = CreatePlaylistItemByClassID(instance, "File");
  if (!file) GTEST_SKIP() << "no file item class registered";
  file->SetField("Filename", TVariant(std::string("/music/Artist - Title.mp3")));
  struct TCase {
    const char* Text;
    const char* Result;
  };
  for (const TCase& c : {TCase{"%1", "/music/Artist - Title.mp3"}, TCase{"%2", "Artist - Title.mp3"},
                         TCase{"%3", "Artist - Title"}, TCase{"%4", "A"},
                         TCase{"[%i{TITLE}]", "[]"}}) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Expand(c.Text, file), c.Result);
  }
  file->SetField("Filename", TVariant(std::string("relative/\xC3\x84rger.ogg")));
  // A relative name is completed from the current folder.
  EXPECT_EQ(Expand("%1", file), (std::filesystem::current_path() / "relative/\xC3\x84rger.ogg").string());
  // The first letter is a whole character, here two bytes long.
  EXPECT_EQ(Expand("%4", file), "\xC3\x84");
}

TEST_F(PlaceholdersTest, PlusSignsSelectTheFollowingItems) {
  std::vector<TRef<IPlaylistItem>> items{TRef<IPlaylistItem>(Item("First", "1")),
                                         TRef<IPlaylistItem>(Item("Second", "2"))};
  struct TCase {
    const char* Text;
    const char* Result;
  };
  // Each "+" moves on by one item, so "%+a" reads the second and "%++a" runs past the end and is
  // empty. A "%+" with nothing behind it vanishes, unlike a lone "%". In "%+{p}" the brace itself
  // is the unknown code, which leaves "p}".
  for (const TCase& c : {TCase{"%a, then %+a", "First, then Second"}, TCase{"[%++a]", "[]"},
                         TCase{"%+b%Y", "22024"}, TCase{"%+ x", " x"}, TCase{"%++", ""}, TCase{"50%+", "50"},
                         TCase{"%+{p}", "p}"}}) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ExpandPlaceholdersEx(c.Text, instance, items, "", Time, 0), c.Result);
  }
  // The single form knows no "+": "%+a" is the code "+" followed by "a".
  EXPECT_EQ(Expand("%+a", items[0]), "a");
}

TEST_F(PlaceholdersTest, TheSystemLogFileNameTakesTheDateCodes) {
  // The expander must be registered before the service can be found.
  RegisterPlaceholderLogFileNameExpander(TRef<IInstanceData>(instance));
  TRef<ILogFileNameExpander> expander = ServiceOf<ILogFileNameExpander>(TRef<IInstanceData>(instance));
  ASSERT_TRUE(expander);
  EXPECT_EQ(expander->ExpandLogFileName("log-%Y%M%D.txt", Time), "log-20240305.txt");
}

TEST_F(PlaceholdersTest, RampTexts) {
  auto item = Item("A", "B");
  item->SetDuration(200);
  item->SetCuePosition(ptRamp1, 10);
  item->SetCuePosition(ptRamp2, 20);
  TRef<IPlaylistItem> i(item);
  // At 12 seconds the first ramp at 10 has passed and the second at 20 is 8 seconds away.
  EXPECT_EQ(FormatRampTimes(i, true, "nn:ss", " / ", 12), "00:08");
  // At 5 seconds both lie ahead: 10 - 5 and 20 - 5.
  EXPECT_EQ(FormatRampTimes(i, false, "nn:ss", " / ", 5), "00:05 / 00:15");
  EXPECT_EQ(FormatRampTimes(i, true, "nn:ss", " / ", 25), "");
  EXPECT_EQ(FormatRampTimesAt(i, nullptr, false, "ss", "|"), "10|20");
  EXPECT_EQ(FormatRampDurations(i, nullptr, "n:ss", "|", true, false, false), "0:10|0:20|0:00");
  EXPECT_EQ(FormatRampDurations(i, nullptr, "n:ss", "|", false, false, false), "0:10|0:20");
  // Cut to the item's display end.
  item->SetCuePosition(ptCueOut, 15);
  // The second ramp at 20 lies behind the new end and is shown as 15; the first at 10 is not
  // affected.
  EXPECT_EQ(FormatRampTimes(i, false, "ss", "|", 0), "10|15");
  // Not cueable: nothing.
  EXPECT_EQ(FormatRampTimes(nullptr, false, "ss", "|", 0), "");
}

}  // namespace
}  // namespace tessaron
