/*
 * Checks how text commands made of a prefix, an option key and a switch word are read and then
 * applied to a set of options. Reading and applying are separate steps: the parser gets the key
 * and the switch out of the text without knowing which options exist, and a later call looks the
 * key up among the enum's names. A misspelt key therefore passes the first step and is refused in
 * the second. The cases sit in tables, and a failure prints the text or key of its row.
 */
#include "framework/OptionSwitch.h"

#include <gtest/gtest.h>

namespace tessaron {

// The second argument is the prefix that a key leaves off: "VolumeSlider" finds stoVolumeSlider,
// while "stoVolumeSlider" finds nothing.
TESSARON_ENUM(TSwitchTestOption, "sto", stoVolumeSlider, stoRamp);
using TSwitchTestOptions = TSet<TSwitchTestOption>;

namespace {

// The prefix and the words are compared exactly; only the key ignores case.
TEST(OptionSwitchTest, TheCaseRulesAndTheShapeOfAnOptionCommand) {
  // The prefix ends without a blank; the parser asks for one itself, so "GUIOPTIONRamp" is
  // refused.
  const std::string prefix = "PLAYER 1-1 GUIOPTION";
  const struct {
    const char* Text;
    // Where this is false, the Key and Switch of the row are fillers that the loop does not
    // compare.
    bool Read;
    const char* Key;
    TOptionSwitch Switch;
  } cases[] = {
      {"PLAYER 1-1 GUIOPTION VolumeSlider ON", true, "VolumeSlider", TOptionSwitch::On},
      {"PLAYER 1-1 GUIOPTION volumeslider OFF", true, "volumeslider", TOptionSwitch::Off},
      {"PLAYER 1-1 GUIOPTION VOLUMESLIDER ON/OFF", true, "VOLUMESLIDER", TOptionSwitch::Toggle},
      // The key takes every blank before the switch but the last: a
      // doubled blank there leaves a key that names no option.
      {"PLAYER 1-1 GUIOPTION \t Ramp\t ON", true, "Ramp\t", TOptionSwitch::On},
      {"PLAYER 1-1 GUIOPTION Ramp  ON", true, "Ramp ", TOptionSwitch::On},
      {"PLAYER 1-1 GUIOPTION Two Words OFF", true, "Two Words", TOptionSwitch::Off},
      {"PLAYER 1-1 GUIOPTION Ramp on", false, "", TOptionSwitch::On},
      {"PLAYER 1-1 GUIOPTION Ramp On/Off", false, "", TOptionSwitch::On},
      {"player 1-1 GUIOPTION Ramp ON", false, "", TOptionSwitch::On},
      {"PLAYER 1-1 guioption Ramp ON", false, "", TOptionSwitch::On},
      {"PLAYER 1-1 GUIOPTION Ramp ON ", false, "", TOptionSwitch::On},
      {"PLAYER 1-1 GUIOPTION Ramp MAYBE", false, "", TOptionSwitch::On},
      {"PLAYER 1-1 GUIOPTIONRamp ON", false, "", TOptionSwitch::On},
      {"PLAYER 1-1 GUIOPTION ON", false, "", TOptionSwitch::On},
      {" PLAYER 1-1 GUIOPTION Ramp ON", false, "", TOptionSwitch::On},
      {"PLAYER 1-12 GUIOPTION Ramp ON", false, "", TOptionSwitch::On},
      {"", false, "", TOptionSwitch::On},
  };
  for (const auto& c : cases) {
    const std::optional<TOptionSwitchCommand> command = ParseOptionSwitch(prefix, c.Text);
    ASSERT_EQ(command.has_value(), c.Read) << c.Text;
    if (!command) continue;
    EXPECT_EQ(command->Key, c.Key) << c.Text;
    EXPECT_EQ(command->Switch, c.Switch) << c.Text;
  }
}

TEST(OptionSwitchTest, TheBareSwitchesAreExactWords) {
  // Unlike the option form, which skips extra blanks ahead of the key, this form allows exactly
  // one blank between the prefix and the word.
  const std::string prefix = "PLAYLIST 1 EXTRAPFL";
  const struct {
    const char* Text;
    std::optional<TOptionSwitch> Switch;
  } cases[] = {
      {"PLAYLIST 1 EXTRAPFL ON", TOptionSwitch::On},
      {"PLAYLIST 1 EXTRAPFL OFF", TOptionSwitch::Off},
      {"PLAYLIST 1 EXTRAPFL ON/OFF", TOptionSwitch::Toggle},
      {"PLAYLIST 1 EXTRAPFL on", std::nullopt},
      {"playlist 1 extrapfl ON", std::nullopt},
      {"PLAYLIST 1 EXTRAPFL  ON", std::nullopt},
      {"PLAYLIST 1 EXTRAPFL ON ", std::nullopt},
      {"PLAYLIST 1 EXTRAPFLON", std::nullopt},
      {"PLAYLIST 1 EXTRAPFL", std::nullopt},
      {"PLAYLIST 11 EXTRAPFL ON", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSwitch(prefix, c.Text), c.Switch) << c.Text;
}

TEST(OptionSwitchTest, AKeyNamesItsOptionWithoutRegardToCaseAndAnUnknownKeyChangesNothing) {
  const struct {
    const char* Key;
    TOptionSwitch Switch;
    bool Known;
    bool VolumeSliderAfter;  // from a set holding the volume slider alone
  } cases[] = {
      {"VolumeSlider", TOptionSwitch::Off, true, false},
      {"VOLUMESLIDER", TOptionSwitch::Toggle, true, false},
      {"volumeslider", TOptionSwitch::On, true, true},
      {"stoVolumeSlider", TOptionSwitch::Off, false, true},
      {"VolumeSlider ", TOptionSwitch::Off, false, true},
      {"NoSuchOption", TOptionSwitch::Off, false, true},
      {"", TOptionSwitch::Off, false, true},
  };
  for (const auto& c : cases) {
    TSwitchTestOptions options{stoVolumeSlider};
    // The result tells whether the key named an option, not whether the set changed: On for the
    // slider already held gives true and leaves the set as it was.
    EXPECT_EQ(ApplyOptionSwitch(options, TOptionSwitchCommand{c.Key, c.Switch}), c.Known) << c.Key;
    EXPECT_EQ(options.Contains(stoVolumeSlider), c.VolumeSliderAfter) << c.Key;
    EXPECT_FALSE(options.Contains(stoRamp)) << c.Key;
  }
  // From an empty set Toggle adds the option, the opposite of the Toggle row in the table.
  TSwitchTestOptions options;
  ASSERT_TRUE(ApplyOptionSwitch(options, TOptionSwitchCommand{"ramp", TOptionSwitch::Toggle}));
  EXPECT_TRUE(options.Contains(stoRamp));
}

}  // namespace
}  // namespace tessaron
