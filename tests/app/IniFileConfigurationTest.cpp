/*
 * Checks a configuration store that keeps each category as one .ini file in a folder, with
 * sections of key=value lines. A test makes its own temporary folder, often puts raw bytes there,
 * drives the store through its reads and writes, and then compares the values returned or the
 * bytes and modes on disk. Changes sit in memory until a save point: Flush, ReleaseAllFiles, the
 * write-behind thread or the end of the store. So the order of write, save and look matters in
 * each test, and a second store on the same folder is used to see what was really saved.
 */
#include "app/IniFileConfiguration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "framework/ConfigStringList.h"
#include "framework/Enum.h"
#include "framework/StringsAdapter.h"
#include "framework/VirtualClock.h"
#include "interfaces/Exceptions.h"
#include "support/DiskFaults.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Each call makes a new store with nothing loaded, so a read through Store(dir) shows the files on
// disk and not what another store still holds in memory.
TRef<TIniFileConfiguration> Store(const test::TTempDir& iDir) {
  return MakeRef<TIniFileConfiguration>(iDir.Path().string());
}

// Everything the store gives back: section -> lines.
std::map<std::string, std::vector<std::string>> Meaning(IConfiguration& iConfig, const std::string& iCategory) {
  // The map sorts the sections by name, so two results compare equal even if the sections stand in
  // another order. The lines inside a section keep their order and are compared with it.
  std::map<std::string, std::vector<std::string>> out;
  TRef<IStrings> sections = iConfig.GetSections(iCategory);
  for (int32_t i = 0; i < sections->GetCount(); ++i) {
    // An entry is made only when a line is added, so a section that has a header and no lines does
    // not appear in the result.
    TRef<IConfigValues> values = iConfig.ReadSectionValues(iCategory, sections->GetItem(i));
    for (int32_t j = 0; j < values->GetCount(); ++j) out[sections->GetItem(i)].push_back(values->GetItem(j));
  }
  return out;
}

using test::Lines;

// Mixes what the reader has to accept: a UTF-8 mark, the line ends CR LF, LF and a lone CR (after
// Colors), spaces around names and values, a line before the first section, comments, and a line
// without an equals sign. Several tests share it, so a changed value here must be changed in their
// expectations too.
const char kMessyFile[] =
    "\xEF\xBB\xBF; a comment before everything\r\n"
    "orphan=before any section\r\n"
    "[General]\n"
    "  Name   =   Studio 1   \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Inner = \"\"quoted\"\"\r\n"
    "Empty=\r\n"
    "Equation=a=b\r\n"
    "a line without equals\r\n"
    ";Skipped=comment\r\n"
    "\r\n"
    "   [ Colors ]   \r"
    "Back=#FF0000\r\n"
    "Num = 255\r\n"
    "Short=#FF00\r\n"
    "[Numbers]\n"
    "Float1=0,5\n"
    "Float2 = 0.5\n"
    "Hex=0x1F\n"
    "Dollar=$10\n"
    "Bad=12abc\n"
    "OnCap=On\n"
    "OnLow=on\n"
    "True=true\n"
    "TRUE2=TRUE\n"
    "Pass=base64:cMOkc3M=\n"
    "Plain=secret\n"
    "[Fonts]\n"
    "TitleFontName=DejaVu Sans\n"
    "TitleFontSize=12\n"
    "TitleFontStyle=3\n"
    "TitleFontColor=#00FF00\n"
    "[Grüße]\n"
    "Straße=Ä\n";

// The same content in the form the store writes: CR LF throughout, no spaces around the equals
// sign or in the header, one blank line after each section. The comments and the orphan line are
// gone, while the mark, the order of sections and keys, and the line without equals stay.
const char kMessyFileWritten[] =
    "\xEF\xBB\xBF"
    "[General]\r\nName=Studio 1\r\nQuoted=\"  padded  \"\r\nInner=\"\"quoted\"\"\r\nEmpty=\r\nEquation=a=b\r\n"
    "a line without equals\r\n\r\n"
    "[Colors]\r\nBack=#FF0000\r\nNum=255\r\nShort=#FF00\r\n\r\n"
    "[Numbers]\r\nFloat1=0,5\r\nFloat2=0.5\r\nHex=0x1F\r\nDollar=$10\r\nBad=12abc\r\nOnCap=On\r\nOnLow=on\r\n"
    "True=true\r\nTRUE2=TRUE\r\nPass=base64:cMOkc3M=\r\nPlain=secret\r\n\r\n"
    "[Fonts]\r\nTitleFontName=DejaVu Sans\r\nTitleFontSize=12\r\nTitleFontStyle=3\r\nTitleFontColor=#00FF00\r\n\r\n"
    "[Grüße]\r\nStraße=Ä\r\n\r\n";

// Separates two promises: a file is left byte for byte alone while its values do not change, and
// once it is rewritten its layout may change but not its values.
TEST(IniFileConfigurationTest, MessyFileRoundTripsWithoutChangeOfMeaning) {
  test::TTempDir dir;
  test::WriteFileBytes(dir / "main.ini", kMessyFile);
  auto meaning = [&] {
    TRef<TIniFileConfiguration> store = Store(dir);
    return Meaning(*store, "main");
  };
  auto before = meaning();
  // Reading takes off one outer pair of quotes: "  padded  " gives the padded text with its
  // spaces, and ""quoted"" gives "quoted" with one pair left.
  EXPECT_EQ(before["General"], (std::vector<std::string>{"Name=Studio 1", "Quoted=  padded  ", "Inner=\"quoted\"",
                                                         "Empty=", "Equation=a=b", "a line without equals"}));
  // The header was written with spaces inside its brackets, so finding it under the bare name
  // shows that they are trimmed.
  EXPECT_EQ(before.count("Colors"), 1u);

  {  // The same value again is no change: the file stays as the station wrote it.
    TRef<TIniFileConfiguration> store = Store(dir);
    store->WriteString("main", "General", "Name", "Studio 1");
    store->Flush();
  }
  EXPECT_EQ(test::ReadFileBytes(dir / "main.ini"), kMessyFile);
  {  // A change writes the whole file in the store's form.
    TRef<TIniFileConfiguration> store = Store(dir);
    // Going to Studio 2 and back, with a Flush after each step, forces a real rewrite and still
    // ends with the starting values. Without the first Flush the two writes could cancel out and
    // prove nothing.
    store->WriteString("main", "General", "Name", "Studio 2");
    store->Flush();
    store->WriteString("main", "General", "Name", "Studio 1");
    store->Flush();
  }
  EXPECT_EQ(test::ReadFileBytes(dir / "main.ini"), kMessyFileWritten);
  EXPECT_EQ(meaning(), before);

  // Writing again gives the same bytes.
  {
    TRef<TIniFileConfiguration> store = Store(dir);
    // There is no Flush here: the store ends with the block, which is a save point as well, and
    // the equal value must not disturb the file there either.
    store->WriteString("main", "Colors", "Num", "255");
  }
  EXPECT_EQ(test::ReadFileBytes(dir / "main.ini"), kMessyFileWritten);
}

TEST(IniFileConfigurationTest, TypedReads) {
  test::TTempDir dir;
  test::WriteFileBytes(dir / "main.ini", kMessyFile);
  TRef<IConfiguration> c = TRef<IConfiguration>(Store(dir));

  // Section and key names are compared without regard to case, so general and NAME find [General]
  // and Name.
  EXPECT_EQ(c->ReadString("main", "general", "NAME", "d"), "Studio 1");
  EXPECT_EQ(c->ReadString("main", "General", "Quoted", "d"), "  padded  ");
  EXPECT_EQ(c->ReadString("main", "General", "Inner", "d"), "\"quoted\"");
  EXPECT_EQ(c->ReadString("main", "General", "Empty", "d"), "");
  // The line starts with a semicolon and is therefore a comment, so its key does not exist and the
  // default comes back. The orphan key belongs to no section and cannot be reached through
  // General.
  EXPECT_EQ(c->ReadString("main", "General", "Skipped", "d"), "d");
  EXPECT_EQ(c->ReadString("main", "General", "orphan", "d"), "d");
  // The comparison folds more than ASCII: ß equals ss, so grüsse finds Grüße and STRASSE finds
  // Straße.
  EXPECT_EQ(c->ReadString("main", "grüsse", "STRASSE", "d"), "Ä");
  EXPECT_EQ(c->ReadStringSafe("main", "General", "Quoted", "  padded  "), "  padded  ");

  // The default passed is the opposite of the expected result in these four reads, so a pass
  // cannot come from the default. Only the exact lower-case on and true count as on; On and TRUE
  // are present but read as off.
  EXPECT_TRUE(c->ReadOnOff("main", "Numbers", "OnLow", false));
  EXPECT_TRUE(c->ReadOnOff("main", "Numbers", "True", false));
  EXPECT_FALSE(c->ReadOnOff("main", "Numbers", "OnCap", true));
  EXPECT_FALSE(c->ReadOnOff("main", "Numbers", "TRUE2", true));
  // The text form has red first, the number has red in its lowest byte: #FF0000 becomes 0x0000FF.
  // A plain decimal is taken as the number itself, so 255 gives the same colour, and #FF00 with
  // four digits is refused and gives the default 7.
  EXPECT_EQ(c->ReadColor("main", "Colors", "Back", 7), 0x0000FF);
  EXPECT_EQ(c->ReadColor("main", "Colors", "Num", 7), 0x0000FF);
  EXPECT_EQ(c->ReadColor("main", "Colors", "Short", 7), 7);
  // Both the comma and the point are accepted as the decimal sign, whatever the locale that wrote
  // the file.
  EXPECT_EQ(c->ReadFloat("main", "Numbers", "Float1", 9), 0.5f);
  EXPECT_EQ(c->ReadFloat("main", "Numbers", "Float2", 9), 0.5f);
  EXPECT_EQ(c->ReadFloat("main", "Numbers", "Bad", 9), 9.0f);
  // Hexadecimal is read with either prefix: 0x1F is 31 and $10 is 16. 12abc is not cut down to 12;
  // a value that is not wholly a number gives the default.
  EXPECT_EQ(c->ReadInteger("main", "Numbers", "Hex", 9), 31);
  EXPECT_EQ(c->ReadInteger("main", "Numbers", "Dollar", 9), 16);
  EXPECT_EQ(c->ReadInteger("main", "Numbers", "Bad", 9), 9);
  // The base64: prefix decides whether a password is decoded. One without it is returned as it
  // stands, so passwords typed into the file by hand work.
  EXPECT_EQ(c->ReadPassword("main", "Numbers", "Pass", "d"), "päss");
  EXPECT_EQ(c->ReadPassword("main", "Numbers", "Plain", "d"), "secret");

  TFont font{"Mono", 8, TFontStyles{}, 0};
  c->ReadFont("main", "Fonts", "Title", font);
  // The style is stored as a sum of bits: 3 is 1 for bold plus 2 for italic. The four parts come
  // from four keys that begin with the name given to ReadFont.
  EXPECT_EQ(font, (TFont{"DejaVu Sans", 12, TFontStyles{fsBold, fsItalic}, 0x00FF00}));

  // Every missing key, section or category gives the default of the call.
  for (const char* category : {"main", "absent"}) {
    EXPECT_EQ(c->ReadString(category, "Numbers", "Nope", "x"), "x");
    EXPECT_EQ(c->ReadInteger(category, "Nope", "Hex", -4), -4);
    EXPECT_EQ(c->ReadFloat(category, "Numbers", "Nope", 2.5f), 2.5f);
    EXPECT_TRUE(c->ReadOnOff(category, "Numbers", "Nope", true));
    EXPECT_FALSE(c->ReadOnOff(category, "Numbers", "Nope", false));
    EXPECT_EQ(c->ReadColor(category, "Colors", "Nope", 0x123456), 0x123456);
    // The default of a password goes through the same decoding as a stored value, so it may be
    // given in the base64: form too.
    EXPECT_EQ(c->ReadPassword(category, "Numbers", "Nope", "base64:c2VjcmV0"), "secret");
    // ReadFont changes its argument in place, so what the caller put there is the default and must
    // survive when none of the keys exist.
    TFont unchanged{"Mono", 8, TFontStyles{fsUnderline}, 5};
    TFont f = unchanged;
    c->ReadFont(category, "Fonts", "Body", f);
    EXPECT_EQ(f, unchanged);
  }
  EXPECT_FALSE(c->ConfigExists("absent"));  // reading does not create files
}

TEST(IniFileConfigurationTest, TypedWritesUseTheFixedForms) {
  test::TTempDir dir;
  TRef<IConfiguration> c = TRef<IConfiguration>(Store(dir));
  c->WriteInteger("gui", "S", "Int", -12);
  // The float is widened before it is printed with 15 significant digits, so 0.1f shows its
  // nearest binary value, 0.100000001490116, whereas 0.5f is exact and stays short.
  c->WriteFloat("gui", "S", "Float", 0.1f);
  c->WriteFloat("gui", "S", "Half", 0.5f);
  c->WriteOnOff("gui", "S", "On", true);
  c->WriteOnOff("gui", "S", "Off", false);
  // The bytes are turned round for the file: 0x4080FF has FF lowest, then 80, then 40, and is
  // written as #FF8040.
  c->WriteColor("gui", "S", "Color", 0x4080FF);
  // Some Base64 encoders break their output after 76 characters. A value has to stay on one line,
  // as a line break would end it, so the password is long enough to show such a break.
  c->WritePassword("gui", "S", "Pass", "pässwörd, quite a long one that needs more than 76 characters in Base64");
  c->WriteFont("gui", "S", "Title", TFont{"Sans", 10, TFontStyles{fsStrikeOut}, 0xFF0000});
  c->Flush();
  std::string text = test::ReadFileBytes(dir / "gui.ini");
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with these lines in exactly this order.
  EXPECT_EQ(text.rfind("[S]\r\nInt=-12\r\nFloat=0.100000001490116\r\nHalf=0.5\r\nOn=on\r\nOff=off\r\nColor=#FF8040\r\nPass=base64:", 0), 0u)
      << text;
  // Strike-out alone is the bit 8, and 0xFF0000 turned round is #0000FF. The double line end shows
  // that the font keys close the section.
  EXPECT_NE(text.find("\r\nTitleFontName=Sans\r\nTitleFontSize=10\r\nTitleFontStyle=8\r\nTitleFontColor=#0000FF\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(Store(dir)->ReadPassword("gui", "S", "Pass", ""),
            "pässwörd, quite a long one that needs more than 76 characters in Base64");
}

TEST(IniFileConfigurationTest, AFileWithPasswordsIsTheOwnersAlone) {
  test::TTempDir dir;
  // Only this category has a file beforehand, one that everybody may read; the other two are
  // created by the save. So both tightening an existing mode and creating a file with the right
  // one are covered.
  test::WriteFileBytes(dir.Path() / "passwords.ini", "[Passwords]\r\nOld=x\r\n");
  ::chmod((dir.Path() / "passwords.ini").c_str(), 0644);
  // The third is written as the store goes, without a Flush.
  for (const char* category : {"passwords", "gui", "dbserver"}) {
    SCOPED_TRACE(category);
    {
      TRef<IConfiguration> c = TRef<IConfiguration>(Store(dir));
      c->WritePassword(category, "Passwords", "Config", "secret");
      if (std::string(category) != "dbserver") c->Flush();
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir.Path() / (std::string(category) + ".ini")).c_str(), &info), 0);
    // The mask drops the file type bits that stat returns together with the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Store(dir)->ReadPassword(category, "Passwords", "Config", ""), "secret");
  }
}

// A save is all or nothing: with one file that may not be replaced, no file
// changes and no new file appears; the changes wait and go whole once the
// file may be written again.
TEST(IniFileConfigurationTest, ASaveThatCannotReplaceOneFileChangesNone) {
  // Only root may set the immutable flag, which stops even root from replacing the file; ordinary
  // permission bits would not stop it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file immutable";
  test::TTempDir dir;
  test::WriteFileBytes(dir.Path() / "Tessaron.ini", "[Playlists]\r\nPlaylistCount=2\r\n\r\n");
  test::WriteFileBytes(dir.Path() / "gui.ini", "[Main]\r\nLanguage=en\r\n\r\n");
  TRef<IConfiguration> c = TRef<IConfiguration>(Store(dir));
  c->WriteInteger("Tessaron", "Playlists", "PlaylistCount", 3);
  c->WriteString("bass", "Device", "Name", "no-audio");
  c->WritePassword("passwords", "Passwords", "Config", "secret");
  c->WriteString("gui", "Main", "Language", "de");
  {
    // The lock lasts as long as this object. The inner block therefore ends before the second
    // Flush, which needs the file to be writable again.
    test::TImmutableFile locked(dir.Path() / "gui.ini");
    if (!locked.Set()) GTEST_SKIP() << "the file system cannot make a file immutable";
    EXPECT_THROW(c->Flush(), EInOutError);
    EXPECT_EQ(test::ReadFileBytes(dir.Path() / "Tessaron.ini"), "[Playlists]\r\nPlaylistCount=2\r\n\r\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before the comparison. The
    // exact list also proves that no temporary file and neither of the two new categories is
    // there.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Tessaron.ini", "gui.ini"}));
  }
  c->Flush();
  EXPECT_EQ(Store(dir)->ReadInteger("Tessaron", "Playlists", "PlaylistCount", 0), 3);
  EXPECT_EQ(Store(dir)->ReadString("gui", "Main", "Language", ""), "de");
  EXPECT_EQ(Store(dir)->ReadPassword("passwords", "Passwords", "Config", ""), "secret");
}

// A password saved on a full disk leaves no file behind, not even an empty
// one: the file with passwords is made with the others, all or none.
TEST(IniFileConfigurationTest, APasswordSavedOnAFullDiskLeavesNoFile) {
  test::TTempDir root;
  test::TSmallDisk disk(root.Path() / "config");
  if (!disk.Mounted()) GTEST_SKIP() << "needs the right to mount a small tmpfs";
  TRef<IConfiguration> c = TRef<IConfiguration>(MakeRef<TIniFileConfiguration>((root.Path() / "config").string()));
  // The disk is filled before the first change, so that no step of the save finds room.
  disk.Fill({}, 0);
  c->WriteString("Tessaron", "Playlists", "PlaylistCount", "3");
  c->WritePassword("passwords", "Passwords", "Config", "secret");
  // Checked before the Flush as well: setting a password alone must not create its file early.
  EXPECT_FALSE(fs::exists(root.Path() / "config/passwords.ini"));
  EXPECT_THROW(c->Flush(), EInOutError);
  EXPECT_FALSE(fs::exists(root.Path() / "config/passwords.ini"));
  EXPECT_FALSE(fs::exists(root.Path() / "config/Tessaron.ini"));
  disk.Free();
  // No value is written again after the failure, so this Flush can only succeed in saving the
  // password if the store kept the pending changes.
  c->Flush();
  struct stat info {};
  ASSERT_EQ(::stat((root.Path() / "config/passwords.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(IniFileConfigurationTest, TheFilesOfTheCategoriesWithSecretsStayTheOwnersOnEveryWrite) {
  test::TTempDir dir;
  // The mask is pinned so that the expected modes do not depend on who runs the test: with 022 a
  // file asked for with 0666 comes out as 0644. The old mask is put back at the end because it
  // belongs to the whole process.
  const mode_t mask = ::umask(022);
  struct TCase {
    const char* Category;
    unsigned Mode;
  };
  // An older copy of each, readable by all, as earlier versions left them.
  const TCase cases[] = {{"encoder", 0600}, {"logging", 0600}, {"remote", 0600}, {"dbserver", 0600},
                         {"database", 0600}, {"passwords", 0600}, {"gui", 0644}};
  for (const TCase& c : cases) {
    test::WriteFileBytes(dir.Path() / (std::string(c.Category) + ".ini"), "[Old]\r\nKey=x\r\n");
    ::chmod((dir.Path() / (std::string(c.Category) + ".ini")).c_str(), 0644);
  }
  const auto modeOf = [&](const char* iCategory) {
    // The struct starts at zero, so if stat fails the mode is 0, which matches none of the
    // expected modes and shows up as a failure.
    struct stat info {};
    ::stat((dir.Path() / (std::string(iCategory) + ".ini")).c_str(), &info);
    return unsigned(info.st_mode & 0777);
  };
  TRef<TIniFileConfiguration> store = Store(dir);
  // The first round replaces the older copies, the second replaces files the store wrote itself.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Written as a configured object writes its section (no password call).
    for (const TCase& c : cases) {
      TRef<IConfigValues> values(new TConfigStringList());
      values->WriteString("Password", "base64:c2VjcmV0");
      // The round number makes the section differ each time. Without it the second round would
      // write equal values, which is no change, and no file would be written.
      values->WriteInteger("Round", round);
      store->WriteSectionValues(c.Category, "Connection0", values);
    }
    store->Flush();
    for (const TCase& c : cases) EXPECT_EQ(modeOf(c.Category), c.Mode) << c.Category;
  }
  // A file made anew is the owner's from the start.
  fs::remove(dir.Path() / "encoder.ini");
  // The store still has the category loaded although its file was removed, and this change is what
  // makes the next Flush create the file afresh.
  store->WriteString("encoder", "Connection0", "Password", "x");
  store->Flush();
  EXPECT_EQ(modeOf("encoder"), 0600u);
  ::umask(mask);
}

TEST(IniFileConfigurationTest, QuotingKeepsValuesIntact) {
  test::TTempDir dir;
  // Covers spaces at either end, quotes at both ends, at one end and in the middle, a lone quote,
  // and the empty text. The position in the array is the number in the key, so K2 holds the third
  // value.
  const char* values[] = {"  two leading", "trailing ", "\"in quotes\"", "\"", "\"\"", "", " ", "a \"b\" c", "x\""};
  {
    TRef<TIniFileConfiguration> c = Store(dir);
    for (size_t i = 0; i < std::size(values); ++i) c->WriteString("q", "S", "K" + std::to_string(i), values[i]);
    // These reads come before any save and check the values in memory; the same loop further down
    // uses a new store and checks what went through the file.
    for (size_t i = 0; i < std::size(values); ++i)
      EXPECT_EQ(c->ReadString("q", "S", "K" + std::to_string(i), "default"), values[i]);
  }
  std::string text = test::ReadFileBytes(dir / "q.ini");
  EXPECT_NE(text.find("K0=\"  two leading\"\r\n"), std::string::npos);
  // Since reading removes one outer pair, a value that has quotes at both ends is written with a
  // second pair. The lone quote of K3 is no pair and needs none.
  EXPECT_NE(text.find("K2=\"\"in quotes\"\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("K3=\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("K5=\r\n"), std::string::npos);  // an empty value is stored empty, the key stays
  TRef<TIniFileConfiguration> c = Store(dir);
  for (size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(c->ReadString("q", "S", "K" + std::to_string(i), "default"), values[i]) << i;

  // Saving and loading a list of configured objects leaves the values unchanged, however often.
  for (int round = 0; round < 3; ++round) {
    // The section list holds the values without their outer quotes, so writing it back must add
    // them again. If a pass lost or added one pair, K2 would already differ after the first round,
    // and repeating it shows that the form is stable.
    TRef<IConfigValues> section = c->ReadSectionValues("q", "S");
    c->WriteSectionValues("q", "S", TRef<IStrings>(section));
  }
  TRef<IConfigValues> section = c->ReadSectionValues("q", "S");
  for (size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(section->ReadString("K" + std::to_string(i), "default"), values[i]) << i;
}

TEST(IniFileConfigurationTest, ClearedValuesStayCleared) {
  test::TTempDir dir;
  TRef<TIniFileConfiguration> c = Store(dir);
  c->WriteString("main", "Paths", "Music", "/srv/music");
  TRef<IConfigValues> values = c->ReadSectionValues("main", "Paths");
  // Setting an empty value keeps the key in the list. If the key were dropped, the later read
  // would give /default and a setting the user had emptied would come back.
  values->WriteString("Music", "");
  c->WriteSectionValues("main", "Paths", TRef<IStrings>(values));
  // Saves the changes and then forgets the loaded files, so the next read has to come from disk.
  c->ReleaseAllFiles();
  EXPECT_EQ(c->ReadString("main", "Paths", "Music", "/default"), "");
}

TEST(IniFileConfigurationTest, SectionsAndKeys) {
  test::TTempDir dir;
  test::WriteFileBytes(dir / "list.ini", "[Empty]\n[Full]\nA=1\n[Raw]\njust text\n[Second]\nB=2\n");
  TRef<TIniFileConfiguration> c = Store(dir);
  EXPECT_FALSE(c->SectionExists("list", "Empty"));  // a header without lines counts as missing
  EXPECT_TRUE(c->SectionExists("list", "full"));
  EXPECT_TRUE(c->SectionExists("list", "Raw"));
  EXPECT_FALSE(c->SectionExists("list", "Nope"));
  // GetSections lists headers as they stand, so Empty appears here although SectionExists has just
  // said no.
  EXPECT_EQ(Lines(c->GetSections("list")), (std::vector<std::string>{"Empty", "Full", "Raw", "Second"}));
  // The lines follow the order of the names asked for, not of the file, and a section named twice
  // is returned twice.
  EXPECT_EQ(Lines(c->ReadSectionValuesEx("list", {"Second", "Full", "Second"})),
            (std::vector<std::string>{"B=2", "A=1", "B=2"}));
  EXPECT_EQ(c->ReadSectionValues("list", "Nope")->GetCount(), 0);

  // Takes away the only key of Full. The section then counts as missing, but its header remains
  // and GetSections still lists it, whereas EraseSection removes the header too.
  c->DeleteKey("list", "Full", "a");
  EXPECT_FALSE(c->SectionExists("list", "Full"));
  c->EraseSection("list", "SECOND");
  c->WriteString("list", "New", "K", "v");
  EXPECT_EQ(Lines(c->GetSections("list")), (std::vector<std::string>{"Empty", "Full", "Raw", "New"}));

  TRef<IStrings> more = MakeRef<TStringsAdapter>();
  more->Add("C=3")->Add("K=w")->Add("no equals sign");
  c->AppendSectionValues("list", "New", more);
  // Appending merges: K exists and gets its new value in its old place, C is added after it, and
  // the line without an equals sign is left out.
  EXPECT_EQ(Lines(c->ReadSectionValues("list", "New")), (std::vector<std::string>{"K=w", "C=3"}));
  c->WriteSectionValues("list", "New", more);
  // Writing replaces the whole section, so the order is now that of the list, C before K. The line
  // without an equals sign is left out here as well.
  EXPECT_EQ(Lines(c->ReadSectionValues("list", "New")), (std::vector<std::string>{"C=3", "K=w"}));
}

TEST(IniFileConfigurationTest, CascadeReadsTakeTheLastSectionHoldingTheKey) {
  test::TTempDir dir;
  test::WriteFileBytes(dir / "gui.ini",
                       "[Default]\nColor=#FF0000\nSize=10\nOn=on\nF=1.5\nTitleFontSize=9\n"
                       "[Player]\nSize=12\nTitleFontName=X\n[Empty]\n");
  TRef<TIniFileConfiguration> c = Store(dir);
  std::vector<std::string> cascade = {"Default", "Player", "Empty"};
  // Size is 10 in Default and 12 in Player, and the later section wins. Color stands only in
  // Default and is still found, because a section without the key does not hide an earlier one.
  EXPECT_EQ(c->ReadIntegerEx("gui", cascade, "Size", 1), 12);
  EXPECT_EQ(c->ReadColorEx("gui", cascade, "Color", 1), 0x0000FF);
  EXPECT_TRUE(c->ReadOnOffEx("gui", cascade, "On", false));
  EXPECT_EQ(c->ReadFloatEx("gui", cascade, "F", 0), 1.5f);
  EXPECT_EQ(c->ReadStringEx("gui", cascade, "Missing", "d"), "d");
  // With no sections to search there is nothing to find, so the default is returned.
  EXPECT_EQ(c->ReadStringEx("gui", {}, "Size", "d"), "d");
  TFont font{"Mono", 8, TFontStyles{}, 0};
  // Each part of the font is looked up for itself: the name comes from Player and the size 9 from
  // Default.
  c->ReadFontEx("gui", cascade, "Title", font);
  EXPECT_EQ(font.Name, "X");
  EXPECT_EQ(font.Size, 9);
}

TEST(IniFileConfigurationTest, NumberedSections) {
  test::TTempDir dir;
  test::WriteFileBytes(dir / "remote.ini",
                       "[Remote0]\nType=MIDI\n[Remote1]\nType=Serial\n[Remote3]\nType=X\n"
                       "[RemoteList]\nA=1\n[remote4]\nType=old\n[Other]\nB=2\n");
  TRef<TIniFileConfiguration> c = Store(dir);
  TRef<IConfigValuesList> remotes = c->ReadMultiSectionValues("remote", "Remote");
  // Reading counts up from 0 and stops at the first gap: Remote0 and Remote1 exist, Remote2 does
  // not, so Remote3 is not reached and the count is 2.
  ASSERT_EQ(remotes->GetCount(), 2);
  EXPECT_EQ(remotes->GetItem(1)->ReadString("Type", ""), "Serial");

  TRef<TConfigStringListList> list = MakeRef<TConfigStringListList>();
  for (const char* type : {"A", "B"}) {
    TRef<IConfigValues> v = MakeRef<TConfigStringList>();
    v->WriteString("Type", type);
    v->WriteString("Name", "  spaced  ");
    list->Add(TRef<IInterface>(static_cast<IConfigValues*>(v.get())));
  }
  c->WriteMultiSectionValues("remote", "Remote", TRef<IConfigValuesList>(list));
  // Writing first removes each section made of the prefix and a number, whatever its case, so
  // Remote3 behind the gap and remote4 go too and no old entry can join the new list. RemoteList
  // has no number and stays. The new sections come last.
  EXPECT_EQ(Lines(c->GetSections("remote")), (std::vector<std::string>{"RemoteList", "Other", "Remote0", "Remote1"}));
  remotes = c->ReadMultiSectionValues("remote", "Remote");
  ASSERT_EQ(remotes->GetCount(), 2);
  EXPECT_EQ(Lines(remotes->GetItem(0)), (std::vector<std::string>{"Type=A", "Name=  spaced  "}));

  // The prefix is taken literally, not as a pattern.
  test::WriteFileBytes(dir / "odd.ini", "[A.B0]\nK=1\n[AxB1]\nK=2\n[A.B1]\nK=3\n");
  // An empty list just erases the numbered sections. Read as a pattern, the dot would also match
  // the x of AxB1 and erase a section that belongs to something else.
  c->WriteMultiSectionValues("odd", "A.B", TRef<IConfigValuesList>(MakeRef<TConfigStringListList>()));
  EXPECT_EQ(Lines(c->GetSections("odd")), (std::vector<std::string>{"AxB1"}));
  // A single bracket would be an invalid regular expression, so it must pass as plain text. A null
  // list is accepted and, as no section matches, leaves AxB1 alone.
  c->WriteMultiSectionValues("odd", "(", nullptr);
  EXPECT_EQ(c->GetSections("odd")->GetCount(), 1);
}

TEST(IniFileConfigurationTest, EnumSetsInTheStore) {
  test::TTempDir dir;
  TRef<IConfiguration> c = TRef<IConfiguration>(Store(dir));
  using E = TEnumSet<TFileImportOptions>;
  c->WriteString("main", "FileImport", "Other", "kept");
  // Each member of the enum gets its own key, its name without the leading prefix letters, and
  // members outside the set are written as off instead of being left out. Other keys of the
  // section are not touched.
  E::ToConfig(c, "main", "FileImport", TFileImportOptions{fioImportTags, fioStripWhitespace});
  EXPECT_EQ(c->ReadString("main", "FileImport", "ImportComment", ""), "off");
  EXPECT_EQ(c->ReadString("main", "FileImport", "ImportTags", ""), "on");
  EXPECT_EQ(c->ReadString("main", "FileImport", "Other", ""), "kept");
  EXPECT_EQ(E::FromConfig(c, "main", "FileImport", {}), (TFileImportOptions{fioImportTags, fioStripWhitespace}));

  // A missing key keeps the member's default: options of a later version take their defaults.
  c->DeleteKey("main", "FileImport", "ImportArtwork");
  // ImportArtwork has no key any more and comes from the default. The two other options are on in
  // the store although the default lacks them, so stored keys win over the default.
  EXPECT_EQ(E::FromConfig(c, "main", "FileImport", TFileImportOptions{fioImportArtwork}),
            (TFileImportOptions{fioImportTags, fioStripWhitespace, fioImportArtwork}));

  using P = TEnumSet<TCuePositionTypes>;
  P::ToConfig(c, "gui", "Player", TCuePositionTypes{ptStartNext}, "Show", "Button");
  // The two extra texts go round the member name: Show, StartNext and Button make the key.
  EXPECT_EQ(c->ReadString("gui", "Player", "ShowStartNextButton", ""), "on");
  EXPECT_EQ(P::FromConfig(c, "gui", "Player", {}, "Show", "Button"), TCuePositionTypes{ptStartNext});
  // Only members in the last argument can come back. StartNext is on in the store but not in that
  // set, and CueOut is in the set but was stored as off, so nothing remains.
  EXPECT_EQ(P::FromConfigFiltered(c, "gui", "Player", TCuePositionTypes{ptCueIn}, "Show", "Button",
                                  TCuePositionTypes{ptCueOut}),
            TCuePositionTypes{});
}

TEST(IniFileConfigurationTest, FilesReachTheDiskOnlyAtTheSavePoints) {
  test::TTempDir dir;
  TRef<TIniFileConfiguration> c = Store(dir);
  c->WriteString("gui", "S", "K", "v");
  // ConfigExists looks for the file, not for values in memory, so a category that has only unsaved
  // changes does not exist yet.
  EXPECT_FALSE(c->ConfigExists("gui"));
  c->Flush();
  EXPECT_TRUE(c->ConfigExists("gui"));

  // Changes on disk are not seen while the file is loaded; after a release they are.
  test::WriteFileBytes(dir / "gui.ini", "[S]\nK=changed\n");
  EXPECT_EQ(c->ReadString("gui", "S", "K", ""), "v");
  // Nothing is pending at this point, so the release writes nothing and the bytes put there from
  // outside survive to be read.
  c->ReleaseAllFiles();
  EXPECT_EQ(c->ReadString("gui", "S", "K", ""), "changed");

  // Erasing a category with unsaved changes leaves no file.
  c->WriteString("gui", "S", "K", "unsaved");
  c->EraseCategory("gui");
  EXPECT_FALSE(fs::exists(dir / "gui.ini"));
  EXPECT_EQ(c->ReadString("gui", "S", "K", "gone"), "gone");
  c->Flush();
  EXPECT_FALSE(fs::exists(dir / "gui.ini"));

  // The end of the store writes what changed.
  c->WriteString("end", "S", "K", "v");
  // Drops the last reference, and the store saves its changes as it is destroyed.
  c = nullptr;
  EXPECT_EQ(test::ReadFileBytes(dir / "end.ini"), "[S]\r\nK=v\r\n\r\n");
  // No temporary files are left behind.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    EXPECT_EQ(entry.path().extension(), ".ini") << entry.path();
}

// With the write-behind on, a change reaches the disk two seconds after it
// was made, without any Flush: a crash afterwards keeps it.
TEST(IniFileConfigurationTest, WriteBehindSavesChangesShortlyAfterTheyAreMade) {
  // Time moves only when the test advances it, so the delays cost no waiting. The clock is
  // declared before the store and so outlives it.
  TVirtualClockScope clock;
  test::TTempDir dir;
  TRef<TIniFileConfiguration> c = Store(dir);
  std::vector<std::string> errors;  // read after WaitIdle, when the thread waits
  c->StartWriteBehind(2000, [&](const std::string& iError) { errors.push_back(iError); });
  // The first wait is needed before the clock moves: if the writer had not yet noted the change,
  // its two seconds would start only after the jump and the write would come too late for the
  // check.
  const auto settle = [&](uint64_t iMs) {
    ASSERT_TRUE(clock->WaitIdle());  // the writer has seen the change
    clock->Advance(iMs);
    ASSERT_TRUE(clock->WaitIdle());
  };

  // Changes made together go as one write, two seconds after the first.
  c->WriteString("gui", "S", "A", "1");
  settle(1000);
  c->WriteString("gui", "S", "B", "2");
  EXPECT_FALSE(fs::exists(dir / "gui.ini"));
  // The second 1000 ms complete the 2000 counted from the change of A. B came in between and does
  // not start the delay again; otherwise a steady stream of changes could put off the save for
  // good.
  settle(1000);
  EXPECT_EQ(test::ReadFileBytes(dir / "gui.ini"), "[S]\r\nA=1\r\nB=2\r\n\r\n");

  // A group is written when it ends, not half way.
  c->BeginChanges();
  c->WriteString("gui", "S", "A", "3");
  // Far longer than the delay, so the old text on disk can only mean that the open group holds the
  // write back.
  settle(5000);
  EXPECT_EQ(test::ReadFileBytes(dir / "gui.ini"), "[S]\r\nA=1\r\nB=2\r\n\r\n");
  c->WriteString("gui", "S", "B", "4");
  c->EndChanges();
  settle(2000);
  EXPECT_EQ(test::ReadFileBytes(dir / "gui.ini"), "[S]\r\nA=3\r\nB=4\r\n\r\n");

  // A file that cannot be written is reported once, not at every change,
  // keeps its changes, and is written with the next change that can be.
  c->WriteString("b", "S", "K", "1");
  // A folder with the file's name cannot be replaced by a file, which makes the write fail even
  // for root.
  fs::create_directory(dir / "b.ini");
  settle(2000);
  c->WriteString("b", "S", "K", "2");
  settle(2000);
  // Two saves were due, for the values 1 and 2, and only the first failure is reported.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("b.ini"), std::string::npos) << errors[0];
  fs::remove(dir / "b.ini");
  c->WriteString("b", "S", "L", "3");
  settle(2000);
  // K=2 was set while the file could not be written and still arrives, together with the new L.
  EXPECT_EQ(test::ReadFileBytes(dir / "b.ini"), "[S]\r\nK=2\r\nL=3\r\n\r\n");

  // An erased category stays erased, and stopping the writer leaves the
  // rest to Flush.
  c->EraseCategory("b");
  settle(2000);
  EXPECT_FALSE(fs::exists(dir / "b.ini"));
  c->StopWriteBehind();
  c->WriteString("gui", "S", "A", "5");
  settle(5000);
  EXPECT_EQ(test::ReadFileBytes(dir / "gui.ini"), "[S]\r\nA=3\r\nB=4\r\n\r\n");
  c->Flush();
  EXPECT_EQ(test::ReadFileBytes(dir / "gui.ini"), "[S]\r\nA=5\r\nB=4\r\n\r\n");
}

TEST(IniFileConfigurationTest, FlushWritesAllFilesOrNoneAndReportsTheFailure) {
  test::TTempDir dir;
  TRef<TIniFileConfiguration> c = Store(dir);
  test::WriteFileBytes(dir / "a.ini", "[S]\r\nK=0\r\n\r\n");
  c->WriteString("a", "S", "K", "1");
  c->WriteString("b", "S", "K", "2");
  c->WriteString("c", "S", "K", "3");
  // A file that is no category joins the same save, so it has to appear or stay away together with
  // the .ini files.
  c->StageFile(dir / "Actions.qxa", "<actions/>");
  fs::create_directory(dir / "b.ini");  // "b" cannot be written
  // Written out instead of EXPECT_THROW because the message must be checked as well: it has to
  // name the file that failed.
  try {
    c->Flush();
    FAIL() << "Flush reported success";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("b.ini"), std::string::npos) << e.what();
  }
  // Nothing of the save reached the disk, and no temporary file is left.
  EXPECT_EQ(test::ReadFileBytes(dir / "a.ini"), "[S]\r\nK=0\r\n\r\n");
  EXPECT_FALSE(fs::exists(dir / "c.ini"));
  EXPECT_FALSE(fs::exists(dir / "Actions.qxa"));
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    EXPECT_EQ(entry.path().extension(), ".ini") << entry.path();

  // Every file keeps its changes, also through ReleaseAllFiles.
  EXPECT_THROW(c->ReleaseAllFiles(), EInOutError);
  EXPECT_EQ(c->ReadString("b", "S", "K", ""), "2");
  fs::remove(dir / "b.ini");
  c->ReleaseAllFiles();
  EXPECT_EQ(test::ReadFileBytes(dir / "a.ini"), "[S]\r\nK=1\r\n\r\n");
  EXPECT_EQ(test::ReadFileBytes(dir / "b.ini"), "[S]\r\nK=2\r\n\r\n");
  EXPECT_EQ(test::ReadFileBytes(dir / "c.ini"), "[S]\r\nK=3\r\n\r\n");
  EXPECT_EQ(test::ReadFileBytes(dir / "Actions.qxa"), "<actions/>");
}

TEST(IniFileConfigurationTest, CancelledChangesAreNeverWrittenAndUnchangedFilesAreLeftAlone) {
  test::TTempDir dir;
  // A comment and an odd layout: a file written again as it was keeps them.
  const std::string kept = "; station\n[S]\nK = 1\n";
  test::WriteFileBytes(dir / "kept.ini", kept);
  TRef<TIniFileConfiguration> c = Store(dir);
  // Made before the group starts, so cancelling the group must bring back this value, still
  // unsaved, and not drop the category.
  c->WriteString("pending", "S", "K", "before");
  c->BeginChanges();
  c->WriteString("pending", "S", "K", "during");
  c->WriteString("kept", "S", "K", "2");
  c->WriteString("new", "S", "K", "3");
  c->StageFile(dir / "Actions.qxa", "<actions/>");
  // Puts everything back to where it was at BeginChanges: the edited values return, the category
  // new disappears and the staged file is forgotten.
  c->CancelChanges();
  EXPECT_EQ(c->ReadString("kept", "S", "K", ""), "1");
  EXPECT_EQ(c->ReadString("pending", "S", "K", ""), "before");
  c->Flush();
  // The comment and the spaces around the equals sign would be lost in any rewrite, so equal bytes
  // prove that the file was not written at all.
  EXPECT_EQ(test::ReadFileBytes(dir / "kept.ini"), kept);
  EXPECT_FALSE(fs::exists(dir / "new.ini"));
  EXPECT_FALSE(fs::exists(dir / "Actions.qxa"));
  EXPECT_EQ(test::ReadFileBytes(dir / "pending.ini"), "[S]\r\nK=before\r\n\r\n");

  // The same value written again is no change of the file.
  c->WriteString("kept", "S", "K", "1");
  c->Flush();
  // Ending the store is one more save point, and the file must come through that untouched too.
  c = nullptr;
  EXPECT_EQ(test::ReadFileBytes(dir / "kept.ini"), kept);
}

TEST(IniFileConfigurationTest, AFailedWriteLeavesTheOldFile) {
  test::TTempDir dir;
  fs::create_directory(dir / "config");
  TRef<TIniFileConfiguration> c = MakeRef<TIniFileConfiguration>(dir / "config");
  c->WriteString("main", "S", "K", "old");
  c->Flush();
  c->WriteString("main", "S", "K", "new");
  fs::rename(dir / "config", dir / "moved");  // the folder is gone: nothing can be written
  EXPECT_THROW(c->Flush(), EInOutError);
  fs::rename(dir / "moved", dir / "config");
  // Once the folder is back under its name, the file is whole and still has the old value, so the
  // failed save did not empty or cut it.
  EXPECT_EQ(test::ReadFileBytes(dir / "config/main.ini"), "[S]\r\nK=old\r\n\r\n");
  c->Flush();  // still marked changed
  EXPECT_EQ(test::ReadFileBytes(dir / "config/main.ini"), "[S]\r\nK=new\r\n\r\n");
}

TEST(IniFileConfigurationTest, EncodingsAreKept) {
  test::TTempDir dir;
  // The byte E9 followed by a line end is not valid UTF-8, so the file is read as 8-bit text,
  // where E9 is é.
  test::WriteFileBytes(dir / "ansi.ini", "[S]\r\nK=Caf\xE9\r\n");
  // UTF-16 with its low bytes first. The length is given because the text contains zero bytes: 2
  // for the mark and 2 for each of the 7 characters make 16.
  test::WriteFileBytes(dir / "wide.ini", std::string("\xFF\xFE[\0S\0]\0\n\0K\0=\0\xE9\0", 16));
  TRef<TIniFileConfiguration> c = Store(dir);
  EXPECT_EQ(c->ReadString("ansi", "S", "K", ""), "Café");
  EXPECT_EQ(c->ReadString("wide", "S", "K", ""), "é");
  c->WriteString("ansi", "S", "L", "Ü");
  c->WriteString("wide", "S", "L", "x");
  c->WriteString("new", "S", "K", "ü");
  c->Flush();
  // The added Ü is stored as the single byte DC, so the whole file stays in one encoding. The new
  // category, in contrast, is UTF-8 without a mark.
  EXPECT_EQ(test::ReadFileBytes(dir / "ansi.ini"), "[S]\r\nK=Caf\xE9\r\nL=\xDC\r\n\r\n");
  // The first 8 bytes are the mark and the three characters of the header at two bytes each,
  // enough to show that the file is still UTF-16.
  EXPECT_EQ(test::ReadFileBytes(dir / "wide.ini").substr(0, 8), std::string("\xFF\xFE[\0S\0]\0", 8));
  EXPECT_EQ(test::ReadFileBytes(dir / "new.ini"), "[S]\r\nK=ü\r\n\r\n");
  // A character the 8-bit file cannot hold turns it into UTF-8 with a mark instead of losing it.
  c->WriteString("ansi", "S", "M", "✓");
  c->Flush();
  EXPECT_EQ(test::ReadFileBytes(dir / "ansi.ini"), "\xEF\xBB\xBF[S]\r\nK=Café\r\nL=Ü\r\nM=✓\r\n\r\n");
  c->ReleaseAllFiles();
  EXPECT_EQ(c->ReadString("ansi", "S", "M", ""), "✓");

  // Without its comment the bytes of this Windows-1252 file would pass for
  // UTF-8; it gets a mark so that its text is not misread.
  test::WriteFileBytes(dir / "legacy.ini", "; caf\xE9\r\n[S]\r\nK=\xC3\xA9\r\n");
  // C3 A9 is one é in UTF-8 but two characters in Windows-1252, and the lone E9 in the comment is
  // what rules UTF-8 out. The rewrite drops that comment, so the last read here would give é if no
  // mark had been added.
  EXPECT_EQ(c->ReadString("legacy", "S", "K", ""), "Ã©");
  c->WriteString("legacy", "S", "L", "1");
  c->ReleaseAllFiles();
  EXPECT_EQ(c->ReadString("legacy", "S", "K", ""), "Ã©");
}

TEST(IniFileConfigurationTest, BadInputIsRefusedAndLosesNothing) {
  test::TTempDir dir;
  TRef<TIniFileConfiguration> c = Store(dir);
  c->WriteString("main", "S", "K", "v");
  EXPECT_THROW(c->WriteString("main", "S", "K", "two\r\nlines"), EConvertError);
  // Each of these names would be read back as something else: the equals sign would end the key
  // early, a leading semicolon would make the line a comment, and the line break would start a
  // section of its own.
  EXPECT_THROW(c->WriteString("main", "S", "A=B", "v"), EConvertError);
  EXPECT_THROW(c->WriteString("main", "S", ";K", "v"), EConvertError);
  EXPECT_THROW(c->WriteString("main", "S\n[Evil]", "K", "v"), EConvertError);
  EXPECT_EQ(c->ReadString("main", "S", "K", ""), "v");

  TRef<IStrings> bad = MakeRef<TStringsAdapter>();
  // Spaces around a key are trimmed on reading, so this key would not come back as it was written.
  // The list is refused as a whole, and the valid line before it is not stored either.
  bad->Add("Good=1")->Add(" Spaced =2");
  EXPECT_THROW(c->WriteSectionValues("main", "S", bad), EConvertError);
  EXPECT_EQ(Lines(c->ReadSectionValues("main", "S")), (std::vector<std::string>{"K=v"}));

  for (const char* category : {"../escape", "a/b", "", ".."}) {
    // The category becomes a file name, so separators, the parent folder and the empty name are
    // refused before a path is built from them. ConfigExists answers false for them and does not
    // throw.
    EXPECT_THROW(c->ReadString(category, "S", "K", ""), EInOutError) << category;
    EXPECT_FALSE(c->ConfigExists(category));
  }

  // A file that exists but cannot be read is reported, reads as its
  // defaults, is not written over and is read again once mended.
  fs::create_directory(dir / "dir.ini");
  EXPECT_EQ(c->ReadString("dir", "S", "K", "default"), "default");
  const std::vector<std::string> errors = c->TakeReadErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("dir.ini"), std::string::npos) << errors[0];
  c->WriteString("dir", "S", "K", "lost");
  // Because the file could not be read, its category is not saved and the Flush has nothing to
  // report. This differs from a category loaded before its file became unwritable, whose changes
  // are kept and whose Flush throws.
  EXPECT_NO_THROW(c->Flush());
  EXPECT_TRUE(fs::is_directory(dir / "dir.ini"));
  fs::remove(dir / "dir.ini");
  test::WriteFileBytes(dir / "dir.ini", "[S]\nK=now\n");
  EXPECT_EQ(c->ReadString("dir", "S", "K", ""), "now");
}

TEST(IniFileConfigurationTest, ManyThreadsShareTheStore) {
  test::TTempDir dir;
  TRef<TIniFileConfiguration> c = Store(dir);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop variable moves on while the thread runs; the
    // rest is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
        c->WriteInteger("shared", "S" + std::to_string(i % 3), key, i);
        // Each key belongs to one thread, so the value just written must come back whatever the
        // others write or flush meanwhile.
        EXPECT_EQ(c->ReadInteger("shared", "S" + std::to_string(i % 3), key, -1), i);
        if (i % 50 == 0) c->Flush();
      }
    });
  }
  for (auto& th : threads) th.join();
  c->ReleaseAllFiles();
  EXPECT_EQ(c->ReadInteger("shared", "S1", "K3_199", -1), 199);
  // S0 gets the numbers divisible by 3 from 0 to 198, which are 67 for each of the 4 threads, 268
  // in all. A lost update between threads would lower the count.
  EXPECT_EQ(c->ReadSectionValues("shared", "S0")->GetCount(), 4 * 67);
}

// A category file that is a link to a shared file (several stations on one
// configuration) is written through the link, and keeps its mode; one that
// holds secrets is its owner's alone all the same.
TEST(IniFileConfigurationTest, ALinkedFileIsWrittenThroughItsLinkAndKeepsItsMode) {
  test::TTempDir dir;
  fs::create_directories(dir.Path() / "shared");
  for (const char* category : {"gui", "remote"}) {
    SCOPED_TRACE(category);
    const std::string file = std::string(category) + ".ini";
    test::WriteFileBytes(dir / ("shared/" + file), "[S]\r\nK=old\r\n");
    ASSERT_EQ(::chmod((dir / ("shared/" + file)).c_str(), 0660), 0);
    // A relative target is resolved from the folder that holds the link, so it leads to the shared
    // folder beside it.
    fs::create_symlink("shared/" + file, dir.Path() / file);
    TRef<TIniFileConfiguration> c = Store(dir);
    EXPECT_EQ(c->ReadString(category, "S", "K", ""), "old");
    c->WriteString(category, "S", "K", "new");
    c->Flush();
    // Renaming a new file over this path would replace the link itself and cut the station off
    // from the shared file.
    EXPECT_TRUE(fs::is_symlink(dir.Path() / file));
    EXPECT_EQ(test::ReadFileBytes(dir / ("shared/" + file)), "[S]\r\nK=new\r\n\r\n");
    struct stat st {};
    // stat follows links, but the shared file is named directly, so the mode is that of the file
    // whose content was written.
    ASSERT_EQ(::stat((dir / ("shared/" + file)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, std::string(category) == "remote" ? 0600u : 0660u);
  }
}

}  // namespace
}  // namespace tessaron
