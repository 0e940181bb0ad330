// Scripts drive the program as an operator would: they load a playlist,
// start automation, read the title on air, fire a cart and write the system
// log, on the no-audio device and the virtual clock.
#include "scripting/ScriptProgramSupport.h"

namespace tessaron::test {
namespace {

using ScriptDrivesProgramTest = ScriptProgramFixture;

TEST_F(ScriptDrivesProgramTest, LoadAPlaylistStartAutomationReadTheTitleOnAirAndFireACart) {
  Engine();
  // A show file and a jingle for the cart.
  TRef<IPlaylist> show = CreatePlaylist(Inst());
  show->Add(TRef<IInterface>(Item("Opening", 6.0).get()));
  show->Add(TRef<IInterface>(Item("Second", 6.0).get()));
  const std::string showFile = (fDir.Path() / "show.qxp").string();
  show->SaveToFile(showFile);
  const std::string jingle = Item("Jingle", 4.0)->AsFile()->GetFilename();

  ASSERT_EQ(Run("start.qxs",
                "var pc: IPlaybackControl;\n"
                "begin\n"
                "  pc := CurrentPlaylist;\n"
                "  pc.LoadFromFile('" + showFile + "');\n"
                "  SystemLog('Loaded ' + IntToStr(pc.GetCount) + ' items');\n"
                "  pc.SetAutomation(True);\n"
                "  pc.AutomationPlay;\n"
                "end."),
            "");
  EXPECT_TRUE(Logged("Loaded 2 items"));
  ASSERT_EQ(Control().GetCount(), 2);
  EXPECT_TRUE(Control().GetAutomation());
  Advance(1000);

  // The deck that plays tells its title; the cart loads the jingle and starts.
  ASSERT_EQ(Run("onair.qxs",
                "var pc: IPlaybackControl; i: integer; cart: IPlayerControl;\n"
                "begin\n"
                "  pc := CurrentPlaylist;\n"
                "  for i := 0 to pc.GetPlayerCount - 1 do\n"
                "    if pc.GetPlayer(i).GetState = psPlaying then\n"
                "      SystemLog('On air: ' + pc.GetPlayer(i).GetItem.GetTitle);\n"
                "  cart := Cartwall.GetPlayer(0);\n"
                "  cart.Open(Factory.CreatePlaylistItemFromFile('" + jingle + "', []), nil);\n"
                "  i := 0;\n"
                "  while (cart.GetState <> psLoaded) and (i < 500) do begin Sleep(20); i := i + 1; end;\n"
                "  cart.Start;\n"
                "end."),
            "");
  EXPECT_TRUE(Logged("On air: Opening"));
  Advance(500);
  TRef<ICartPlayerControl> cart = Engine().GetCartwallControl()->GetPlayer(0);
  EXPECT_EQ(cart->GetState(), psPlaying);
  EXPECT_EQ(cart->GetItem()->GetTitle(), "Jingle");
}

}  // namespace
}  // namespace tessaron::test
