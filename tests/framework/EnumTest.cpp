/*
 * Checks the conversions between enumeration values, keys, captions and sets, and between byte
 * sets and text such as "1, 3-5, 7". The same conversions are reached in two ways: through the
 * templates TEnum and TEnumSet, and through routines that learn the type only from a TTypeInfo.
 * Sets travel as one line of text or as one on/off entry per member in a configuration, and the
 * tests follow them there and back. Most cases sit in tables that pair an input with its expected
 * result. The translator is state shared between tests, so the test that sets one must also remove
 * it.
 */
#include "framework/Enum.h"

#include <gtest/gtest.h>

#include "framework/ConfigStringList.h"
#include "framework/StringsAdapter.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// More values than a set can hold: ordinals above 31 are never members.
TESSARON_ENUM(TWideTestEnum, "wt", wt00, wt01, wt02, wt03, wt04, wt05, wt06, wt07, wt08, wt09, wt10, wt11, wt12,
              wt13, wt14, wt15, wt16, wt17, wt18, wt19, wt20, wt21, wt22, wt23, wt24, wt25, wt26, wt27, wt28, wt29,
              wt30, wt31, wt32, wt33);
// No prefix: the key is the whole name.
TESSARON_ENUM(TPlainTestEnum, "", Alpha, Beta);

namespace {

using CueSet = TCuePositionTypes;

// The counts are checked at compile time: adding an enumerator to one of these types stops the
// build here until its number is updated.
TEST(EnumTest, NameTablesFollowTheDeclaration) {
  static_assert(TEnumTraits<TCuePositionType>::Count == 13);
  // The name table is indexed by the value itself, so its order must match the ordinals.
  static_assert(TEnumTraits<TCuePositionType>::Names[ptStartNext] == "ptStartNext");
  static_assert(TEnumTraits<TPlaylistItemType>::Count == 31);
  static_assert(TEnumTraits<TPlayerCommand>::Count == 17);
  static_assert(TEnumTraits<TDefaultDirectory>::Count == 19);
  static_assert(TEnumTraits<TFileImportOption>::Count == 14);
  static_assert(TEnumCaptions<TFileImportOption>::Captions.size() == 14);
  // An enumeration may go without captions; its table is then empty and ToCaption answers with the
  // key, as ddOpenPlaylist shows further down.
  static_assert(TEnumCaptions<TDefaultDirectory>::Captions.empty());
  EXPECT_EQ(TypeInfoOf<TFileImportOptions>().Kind, TTypeKind::tkSet);
  // Addresses are compared, so TypeInfoOf has to return the same object each time it is asked for
  // a type.
  EXPECT_EQ(TypeInfoOf<TFileImportOptions>().ElementType, &TypeInfoOf<TFileImportOption>());
}

TEST(EnumTest, KeysAndPrefix) {
  // The key is the name without the prefix of its enumeration: "ptStartNext" less "pt" leaves
  // "StartNext".
  EXPECT_EQ(TEnum<TCuePositionType>::ToKey(ptStartNext), "StartNext");
  EXPECT_EQ(TEnum<TCuePositionType>::ToKey(ptCueIn), "CueIn");
  EXPECT_EQ(TEnum<TPlaylistItemType>::ToKey(pitStationID), "StationID");
  EXPECT_EQ(TEnum<TStandardActionList>::ToKey(salPFLOff), "PFLOff");
  EXPECT_EQ(TEnum<TDefaultDirectory>::ToKey(ddImportCueSheet), "ImportCueSheet");
  EXPECT_EQ(TEnum<TPlainTestEnum>::ToKey(Beta), "Beta");
  EXPECT_EQ(TEnum<TCuePositionType>::GetPrefix(), "pt");
  EXPECT_EQ(TEnum<TPlainTestEnum>::GetPrefix(), "");
}

TEST(EnumTest, FromKeyIgnoresCaseAndFallsBackToTheDefault) {
  struct Case {
    const char* key;
    TCuePositionType expected;
  } cases[] = {
      {"startnext", ptStartNext}, {"STARTNEXT", ptStartNext}, {"StartNext", ptStartNext},
      {"ptStartNext", ptAnchor},  // the prefix is not part of the key
      {"", ptAnchor},           {"Start Next", ptAnchor},    {"Outro", ptOutro},
  };
  // The default applies to whatever matches no key, the empty text included. The key is printed on
  // failure to tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(TEnum<TCuePositionType>::FromKey(c.key, ptAnchor), c.expected) << c.key;
  // The default is Beta, so getting Alpha proves a match and not a fallback.
  EXPECT_EQ(TEnum<TPlainTestEnum>::FromKey("alpha", Beta), Alpha);
  // A key in another script never matches an ASCII name, and does not fail.
  EXPECT_EQ(TEnum<TCuePositionType>::FromKey("Ünknown", ptAnchor), ptAnchor);
}

TEST(EnumTest, CaptionsAreTranslatedAndFallBackToTheKey) {
  EXPECT_EQ(TEnum<TPlaylistItemType>::ToCaption(pitVoice), "Voice Track");
  EXPECT_EQ(TEnum<TPlaylistItemType>::ToCaption(pitUnknown), "(not set)");
  EXPECT_EQ(TEnum<TFileManagementOption>::ToCaption(fmoLockFiles), "Write-protect files during playback");
  EXPECT_EQ(TEnum<TDefaultDirectory>::ToCaption(ddOpenPlaylist), "OpenPlaylist");

  // The angle brackets make visible which texts went through the translator and which bypassed it.
  SetTranslator([](std::string_view t) { return "<" + std::string(t) + ">"; });
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptHookIn), "<Hook In>");
  EXPECT_EQ(TEnum<TDefaultDirectory>::ToCaption(ddOpenPlaylist), "OpenPlaylist");  // keys are not translated
  EXPECT_EQ(PlayerCommandToCaption(pcNone), "<(none)>");
  EXPECT_EQ(PlayerCommandToCaption(pcStart), "START");  // command words are not translated
  // A translator left in place would reach later tests in the same process:
  // CueGroupsAndPlayerCommands expects "(none)", not "<(none)>".
  SetTranslator(nullptr);
}

TEST(EnumTest, SetToStringAndBack) {
  using E = TEnumSet<CueSet>;
  EXPECT_EQ(E::ToString(E::NoValues()), "-");
  EXPECT_EQ(E::ToString(E::AllValues()), "All");
  // Members are written in the order of their ordinals, whatever the order in which the set was
  // filled.
  EXPECT_EQ(E::ToString(CueSet{ptOutro, ptCueIn}), "CueIn,Outro");

  struct Case {
    const char* text;
    CueSet expected;
  } cases[] = {
      {"", CueSet{ptAnchor}},  // the default
      {"-", CueSet{}},
      {"All", E::AllValues()},
      {"CueIn,Outro", CueSet{ptCueIn, ptOutro}},
      {"cuein,  outro", CueSet{ptCueIn, ptOutro}},  // white space after the comma
      {"CueIn,Bogus,FadeOut", CueSet{ptCueIn, ptFadeOut}},
      {" CueIn", CueSet{}},  // white space before the first part stays part of it
  };
  // Only the empty text yields the default. Parts that match no key are dropped without an error,
  // so " CueIn" ends as an empty set and not as ptAnchor.
  for (const Case& c : cases) EXPECT_EQ(E::FromString(c.text, CueSet{ptAnchor}), c.expected) << c.text;
}

TEST(EnumTest, CaptionsToStringsFilteredKeepsEachCaptionWithItsValue) {
  TRef<IStrings> list = MakeRef<TStringsAdapter>();
  // This entry has to be gone afterwards: the list is cleared before it is filled, or the count
  // would be 12.
  list->Add("stale");
  // Two of the 13 values are left out, which leaves 11 rows. Row numbers therefore no longer equal
  // ordinals, and the value must be read from the row's data.
  TEnumSet<CueSet>::CaptionsToStringsFiltered(list, TEnumSet<CueSet>::AllValues() - CueSet{ptCueIn, ptRamp2});
  ASSERT_EQ(list->GetCount(), 11);
  EXPECT_EQ(list->GetItem(0), "Fade In");
  EXPECT_EQ(list->GetData(0), uint32_t(ptFadeIn));
  EXPECT_EQ(list->GetItem(2), "Ramp 3");
  EXPECT_EQ(list->GetData(2), uint32_t(ptRamp3));
  EXPECT_EQ(list->GetItem(10), "Anchor");
}

TEST(EnumTest, OptionSetInConfigurationValues) {
  using E = TEnumSet<TFileManagementOptions>;
  TRef<IConfigValues> config = MakeRef<TConfigStringList>();
  // Each key is made of "Show", the member's key and "Button". Members outside the set are written
  // as "off", so that reading can tell a cleared member from a missing key.
  E::ToConfigValues(config, TFileManagementOptions{fmoLockFiles}, "Show", "Button");
  EXPECT_EQ(config->GetText(), "ShowCacheNetworkFilesButton=off\r\nShowCacheAllFilesButton=off\r\nShowLockFilesButton=on\r\n");
  EXPECT_EQ(E::FromConfigValues(config, {}, "Show", "Button"), TFileManagementOptions{fmoLockFiles});

  // A missing key keeps the member's default.
  config->Delete(0);
  // The first entry, ShowCacheNetworkFilesButton, was just deleted, so fmoCacheNetworkFiles comes
  // from the default. fmoLockFiles is not in the default and comes from its "on" entry.
  EXPECT_EQ(E::FromConfigValues(config, TFileManagementOptions{fmoCacheNetworkFiles}, "Show", "Button"),
            (TFileManagementOptions{fmoCacheNetworkFiles, fmoLockFiles}));
  // Values outside the filter are never members, whatever the default says.
  EXPECT_EQ(E::FromConfigValuesFiltered(config, TFileManagementOptions{fmoCacheNetworkFiles}, "Show", "Button",
                                        TFileManagementOptions{fmoLockFiles}),
            TFileManagementOptions{fmoLockFiles});
  // Writing with a filter leaves the other keys alone.
  TRef<IConfigValues> filtered = MakeRef<TConfigStringList>();
  // All members are passed in, but only the one in the filter gets a line.
  E::ToConfigValuesFiltered(filtered, E::AllValues(), "", "", TFileManagementOptions{fmoCacheAllFiles});
  EXPECT_EQ(filtered->GetText(), "CacheAllFiles=on\r\n");
}

TEST(EnumTest, WideEnumerationsHoldOnlyTheFirst32Ordinals) {
  using S = TSet<TWideTestEnum>;
  // Ordinals 32 and 33 are dropped silently; wt00 and wt31 set the lowest and the highest bit,
  // which makes 0x80000001.
  S s{wt00, wt31, wt32, wt33};
  EXPECT_TRUE(s.Contains(wt31));
  EXPECT_FALSE(s.Contains(wt32));
  EXPECT_EQ(s.Bits(), 0x80000001u);
  EXPECT_EQ(TEnumSet<S>::AllValues().Bits(), 0xFFFFFFFFu);
  EXPECT_EQ(TEnumSet<S>::ToString(S{wt01, wt31}), "01,31");
  // "32" is a valid key of the enumeration, yet its value cannot be a member, so only wt01
  // remains.
  EXPECT_EQ(TEnumSet<S>::FromString("01,32", S{}), S{wt01});
}

TEST(EnumTest, TypeIndependentRoutines) {
  const TTypeInfo& cue = TypeInfoOf<TCuePositionType>();
  const TTypeInfo& cues = TypeInfoOf<CueSet>();
  EXPECT_EQ(EnumValueToKey(cue, ptHookFade), "HookFade");
  // An ordinal past the 13 values gives an empty key and does not throw.
  EXPECT_EQ(EnumValueToKey(cue, 99), "");
  // Starts at a value that is no ordinal, so that the check below shows it was written.
  int v = -1;
  EXPECT_TRUE(EnumKeyToValue(cue, "hookfade", v));
  EXPECT_EQ(v, int(ptHookFade));
  EXPECT_FALSE(EnumKeyToValue(cue, "Nothing", v));
  EXPECT_EQ(GetEnumPrefix(TypeInfoOf<TPlaylistItemType>()), "pit");

  // Each routine checks the kind of type it is handed: a set passed where an enumeration is
  // expected throws, and so does the reverse.
  EXPECT_THROW(EnumValueToKey(cues, 0), Exception);
  EXPECT_THROW(GetEnumPrefix(cues), Exception);
  EXPECT_THROW(EnumSetToText(cue, 0), Exception);
  // Repeats the call to see the message. If nothing were thrown this block would pass unnoticed,
  // which is why the EXPECT_THROW above is needed as well.
  try {
    EnumSetToText(cue, 0);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Is not a set");
  }

  // Set to the opposite of the first expected answer; the second call then has to turn it back to
  // true.
  bool all = true;
  TRef<IStrings> keys = EnumSetToStrings(cues, CueSet{ptAnchor, ptCueIn}.Bits(), all);
  EXPECT_FALSE(all);
  EXPECT_EQ(keys->GetCommaText(), "CueIn,Anchor");
  EnumSetToStrings(cues, TEnumSet<CueSet>::AllValues().Bits(), all);
  EXPECT_TRUE(all);

  EXPECT_EQ(EnumSetToText(cues, 0), "-");
  EXPECT_EQ(EnumSetToText(cues, TEnumSet<CueSet>::AllValues().Bits()), "All");
  EXPECT_EQ(EnumSetToText(cues, CueSet{ptOutro, ptFadeIn}.Bits()), "FadeIn,Outro");

  struct Case {
    const char* text;
    CueSet expected;
  } cases[] = {
      {"", CueSet{ptAnchor}},
      {"All", TEnumSet<CueSet>::AllValues()},
      {"-", CueSet{}},
      {"fadein Outro", CueSet{ptFadeIn, ptOutro}},  // blanks separate items as well
      {"\"FadeIn\",Bogus", CueSet{ptFadeIn}},
  };
  // These texts are split into items more loosely than by TEnumSet's FromString: quotes around an
  // item are taken off too. Unknown items are again skipped, and the default again stands in for
  // empty text only.
  for (const Case& c : cases)
    EXPECT_EQ(EnumSetFromText(cues, c.text, CueSet{ptAnchor}.Bits()), c.expected.Bits()) << c.text;

  TRef<IConfigValues> config = MakeRef<TConfigStringList>();
  EnumSetToConfigValues(cues, CueSet{ptCueOut}.Bits(), config);
  // One entry per value of the enumeration, set or not.
  EXPECT_EQ(config->GetCount(), 13);
  EXPECT_EQ(config->GetValue("CueOut"), "on");
  EXPECT_EQ(config->GetValue("CueIn"), "off");
  // Without its entry, ptAnchor falls back to the default. The other entries decide for
  // themselves, so ptCueOut stays on and the result holds both.
  config->Delete(config->IndexOfName("Anchor"));
  EXPECT_EQ(EnumSetFromConfigValues(cues, config, CueSet{ptAnchor}.Bits()), (CueSet{ptCueOut, ptAnchor}.Bits()));
}

TEST(EnumTest, CueGroupsAndPlayerCommands) {
  // Group numbers do not follow the order of the enumeration: ptFadeIn is declared before ptOutro
  // but has group 5 against 3. Both fades share one group.
  EXPECT_EQ(GetCuePositionGroup(ptCueIn), 0);
  EXPECT_EQ(GetCuePositionGroup(ptRamp3), 1);
  EXPECT_EQ(GetCuePositionGroup(ptHookFade), 2);
  EXPECT_EQ(GetCuePositionGroup(ptOutro), 3);
  EXPECT_EQ(GetCuePositionGroup(ptStartNext), 4);
  EXPECT_EQ(GetCuePositionGroup(ptFadeIn), 5);
  EXPECT_EQ(GetCuePositionGroup(ptFadeOut), 5);
  EXPECT_EQ(GetCuePositionGroup(ptCueOut), 6);
  EXPECT_EQ(GetCuePositionGroup(ptAnchor), 7);
  EXPECT_EQ(GetCueGroupColor(0), 0x00FF00);
  EXPECT_EQ(GetCueGroupColor(6), 0x0000FF);
  EXPECT_EQ(GetCueGroupColor(7), 0x4080FF);
  // Group numbers outside 0 to 7 give 0, on either side.
  EXPECT_EQ(GetCueGroupColor(8), 0);
  EXPECT_EQ(GetCueGroupColor(-1), 0);
  EXPECT_EQ(CuePositionTypeToUpperKey(ptStartNext), "STARTNEXT");
  EXPECT_EQ(CuePositionTypeToUpperKey(ptCueIn), "CUEIN");
  EXPECT_EQ(PlayerCommandToCaption(pcNone), "(none)");
  // Separators differ between commands, a slash here and a blank with a slash in "PFL ON/OFF", so
  // the words cannot be derived from the key by one rule.
  EXPECT_EQ(PlayerCommandToCaption(pcStartPauseStop), "START/PAUSE/STOP");
  EXPECT_EQ(PlayerCommandToCaption(pcPFLOnOff), "PFL ON/OFF");
  EXPECT_EQ(PlayerCommandToCaption(pcPrevious), "PREVIOUS");
}

TByteSet Bytes(std::initializer_list<int> iMembers) {
  TByteSet s;
  for (int m : iMembers) s.set(size_t(m));
  return s;
}

// Both ends belong to the range, and a above b gives an empty set. The counter is an int because a
// byte could never exceed 255 and would loop forever on Range(0, 255).
TByteSet Range(int a, int b) {
  TByteSet s;
  for (int i = a; i <= b; ++i) s.set(size_t(i));
  return s;
}

TEST(EnumTest, ByteSetToString) {
  struct Case {
    TByteSet set;
    const char* text;
  } cases[] = {
      {Bytes({1, 3, 4, 5, 7}), "1, 3-5, 7"}, {Range(250, 255), "250-255"}, {Bytes({250, 255}), "250, 255"},
      {Bytes({0, 2}), "0, 2"},               {Bytes({0, 1}), "0-1"},       {Bytes({}), ""},
      {Bytes({255}), "255"},                 {Range(0, 255), "0-255"},
  };
  // Two neighbours already form a range, so {0, 1} becomes "0-1", while {0, 2} stays a list. Runs
  // that end at 255 check that the last one is closed although no gap follows it.
  for (const Case& c : cases) EXPECT_EQ(ByteSetToString(c.set), c.text);
}

TEST(EnumTest, ByteSetFromString) {
  struct Case {
    const char* text;
    // Numbers outside this set do not become members: "13" against 1 to 12 leaves nothing.
    TByteSet allowed;
    TByteSet expected;
  } cases[] = {
      {"1-5, 7", Range(1, 12), Bytes({1, 2, 3, 4, 5, 7})},
      {"5-5", Range(0, 255), Bytes({})},
      {"1,x,3", Range(0, 255), Bytes({3})},
      {"13", Range(1, 12), Bytes({})},
      {"0 - 5", Range(0, 59), Range(0, 5)},  // blanks are removed first
      {"1,2,", Range(0, 255), Bytes({})},     // an empty part empties the result
      {"", Range(0, 255), Bytes({})},
      {"3,7-300,9", Range(0, 255), Bytes({9})},
      {"007", Range(0, 255), Bytes({7})},
      {"250-255", Range(0, 255), Range(250, 255)},
  };
  // A bad part discards what was gathered before it, and reading goes on behind it: "1,x,3" keeps
  // only 3, and "3,7-300,9" only 9. A range must also rise, so "5-5" gives nothing.
  for (const Case& c : cases) EXPECT_EQ(ByteSetFromString(c.text, c.allowed), c.expected) << c.text;
  // A single number above 255 throws, unlike the 300 that ends a range in the table above. Digits
  // too many for an integer throw the same error.
  EXPECT_THROW(ByteSetFromString("300", Range(0, 255)), ERangeError);
  EXPECT_THROW(ByteSetFromString("1,99999999999999999999999", Range(0, 255)), ERangeError);
}

TEST(EnumTest, ByteSetNavigation) {
  TByteSet s = Bytes({3, 10});
  // The search includes the starting number, so 3 finds 3, and it does not wrap around: nothing in
  // {3, 10} is 11 or more, which gives 0. An empty set throws instead.
  EXPECT_EQ(ByteSetNext(s, 11), 0);
  EXPECT_EQ(ByteSetNext(s, 4), 10);
  EXPECT_EQ(ByteSetNext(s, 3), 3);
  EXPECT_EQ(ByteSetFirst(s), 3);
  EXPECT_EQ(ByteSetLast(s), 10);
  EXPECT_EQ(ByteSetLast(Bytes({255})), 255);
  EXPECT_THROW(ByteSetNext(TByteSet(), 0), Exception);
  EXPECT_THROW(ByteSetFirst(TByteSet()), Exception);
  EXPECT_THROW(ByteSetLast(TByteSet()), Exception);
}

}  // namespace
}  // namespace tessaron
