// The SAS actions, the script function and notification procedures, and the
// dialogs offscreen, against a SAS remote over a serial line.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>

#include "../gui/GUITestSupport.h"
#include "dbgui/DBComboEditors.h"
#include "framework/BaseMessage.h"
#include "remotes/CoreRemoteModule.h"
#include "remotes/FakeTcpDevice.h"
#include "remotes/RemoteTestSupport.h"
#include "remotes/SASForms.h"
#include "remotes/SASModule.h"
#include "scripting/TessaronScript.h"
#include "support/PseudoTerminal.h"
#include "support/ScriptRun.h"

namespace tessaron::test {
namespace {

// Drives a SAS remote over a pseudo terminal that plays the router's side, and checks the exact
// bytes sent, the script access and the dialogs. SetUp maps COM3 to that terminal and starts the
// instance; Connect then activates the remote, clears the start-up traffic and reports CD1 on
// fader 3. Tests that send frames or ask for a fader depend on this state and call Connect first,
// while those that edit settings work on the inactive remote. Actions, forms and scripts are made
// by the fixture's helpers against the same instance.
class SASModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fRemotes.WriteConfig("serial", "[COM3]\r\nDevice=" + fLine.Path() + "\r\n");
    // The SAS remote is second in the list but first of its kind. It is therefore number 0 for
    // Remote(), the actions and SASRemote, yet item 1 of the remote controller.
    fRemotes.WriteConfig("remote",
                         "[Remote0]\r\nType=Serial\r\nPort=COM9\r\n[Remote1]\r\nType=SerialSAS\r\nPort=COM3\r\n"
                         "OtherSource0=MIC1\r\nOtherSource1=CD1\r\nVTPlayerASource=VTA\r\nGPI_3_Off=AUTOMATION 1 OFF\r\n");
    fRemotes.Start({ModuleOf<TCoreRemoteModule>(), ModuleOf<TSASModule>()});
  }
  void TearDown() override { fRemotes.Stop(); }
  TRef<ISASRemote> Remote() { return FindRemoteOfKind<ISASRemote>(fRemotes.Data(), 0); }
  // Activates the remote; the router puts CD1 on fader 3.
  void Connect() {
    fRemotes.Remotes()->SetActive(true);
    // Activation makes the remote write 40 bytes. They are read away here so that later reads
    // begin with the frames a test causes.
    const size_t setup = 4 + 3 * 12;
    ASSERT_EQ(fLine.Read(setup).size(), setup);
    // The name is padded with spaces to eight characters and followed by the fader number as one
    // byte, nine bytes in all; the explicit length keeps the count exact.
    fLine.Write(SASFrame(SAS_SOURCE_SELECTED, std::string("CD1     \x03", 9)));
    ASSERT_EQ(fLine.Read(11).size(), 11u);
    // The assignment is logged right after the answers went out.
    for (int i = 0; i < 4000 && fRemotes.CountLogged("SAS: Source \"CD1\" assigned to fader 3") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  template <class A>
  TRef<A> NewAction(int32_t iRemoteID = 0) {
    TRef<A> action = CreateObject<A>(fRemotes.Data());
    action->SetRemoteID(iRemoteID);
    return action;
  }
  std::string Run(const std::string& iText) {
    TRef<TTessaronScript> script = TTessaronScript::New(fRemotes.Data());
    // The log size before the run marks where this script's own lines begin; older lines, such as
    // those from Connect, stay out of the result.
    const size_t before = fRemotes.Log().size();
    std::string out = RunScriptText(*script, iText);
    const std::vector<std::string> log = fRemotes.Log();
    std::string lines;
    for (size_t i = before; i < log.size(); ++i) lines += log[i] + "\n";
    return lines + out;
  }
  template <class F>
  std::unique_ptr<F> NewForm(const TRef<IInterface>& iObject) {
    // The cast relies on FormClassOf<F> naming the class that gets created. The caller owns the
    // form and has to drop it before TearDown stops the instance, which a local variable in the
    // test does.
    return std::unique_ptr<F>(static_cast<F*>(
        TBaseConfigForm::CreateConfigForm(FormClassOf<F>(), nullptr, nullptr, iObject, fRemotes.Data())));
  }
  TPseudoTerminal fLine;
  TRemoteInstance fRemotes;
};

TEST_F(SASModuleTest, ActionsSendTheirFramesOrFailBeforeSendingAnything) {
  // Each case names the exact bytes or the error expected. A frame is 02, the number of command
  // and data bytes, those bytes, and a check byte that brings their sum to zero modulo 256. For
  // PFL on, 16 + 03 is 19 hexadecimal, and the check byte is E7.
  Connect();
  struct TCase {
    const char* Name;
    std::function<TRef<IAction>()> Make;
    const char* Sent;   // hexadecimal, empty: nothing
    const char* Error;  // empty: none
  } cases[] = {
      {"fader level, 1000 ms are 25 router units",
       [&] {
         auto a = NewAction<TSASSetFaderLevelAction>();
         // The fade time is divided by 40: 1000 / 40 = 25, sent as 00 19 with the high byte first.
         // Level -10 is the signed byte F6, and 03 is the fader on which CD1 lies. A second frame
         // for the same fader follows.
         a->SetSourceName("CD1"), a->SetLevel(-10), a->SetFadeTime(1000);
         return TRef<IAction>(a.get());
       },
       "02 05 0E 03 F6 00 19 E0 02 02 1E 03 DF", ""},
      {"fader level, 39 ms are 0",
       [&] {
         auto a = NewAction<TSASSetFaderLevelAction>();
         // The lower-case name still finds CD1. 39 / 40 is cut to 0, so the time bytes are 00 00.
         a->SetSourceName("cd1"), a->SetLevel(0), a->SetFadeTime(39);
         return TRef<IAction>(a.get());
       },
       "02 05 0E 03 00 00 00 EF 02 02 1E 03 DF", ""},
      {"a negative fade time",
       [&] {
         auto a = NewAction<TSASSetFaderLevelAction>();
         // -40 / 40 gives -1, and the range error names this converted value, not the
         // milliseconds.
         a->SetSourceName("CD1"), a->SetFadeTime(-40);
         return TRef<IAction>(a.get());
       },
       "", "Range check error (-1)"},
      {"input gain -128 is the byte 80",
       [&] {
         auto a = NewAction<TSASSetFaderInputGainAction>();
         // -128 is the lowest value of a signed byte, and 128 in the next case is one above the
         // highest.
         a->SetSourceName("CD1"), a->SetLevel(-128);
         return TRef<IAction>(a.get());
       },
       "02 03 0B 03 80 72 02 02 2B 03 D2", ""},
      {"level 128 does not fit",
       [&] {
         auto a = NewAction<TSASSetFaderInputGainAction>();
         a->SetSourceName("CD1"), a->SetLevel(128);
         return TRef<IAction>(a.get());
       },
       "", "Range check error (128)"},
      {"PFL on",
       [&] {
         auto a = NewAction<TSASSetPFLOnAction>();
         a->SetSourceName("CD1");
         return TRef<IAction>(a.get());
       },
       "02 02 16 03 E7", ""},
      {"fader start light off",
       [&] {
         auto a = NewAction<TSASSetFaderStartOffAction>();
         a->SetSourceName("CD1");
         return TRef<IAction>(a.get());
       },
       "02 03 2D 03 00 D0", ""},
      {"GPI 2 on",
       [&] {
         auto a = NewAction<TSASSetGPIOnAction>();
         // GPI numbers count from 1 but are sent from 0, so GPI 2 becomes 01; the 01 after it is
         // the state "on".
         a->SetNumber(2);
         return TRef<IAction>(a.get());
       },
       "02 03 21 01 01 DD", ""},
      {"GPI 0 would be the byte FF",
       [&] {
         auto a = NewAction<TSASSetGPIOffAction>();
         // 0 less 1 would wrap to FF. The error names the number as it was set, 0, unlike the fade
         // time case above, which names the converted value.
         a->SetNumber(0);
         return TRef<IAction>(a.get());
       },
       "", "Range check error (0)"},
      {"a source without fader",
       [&] {
         auto a = NewAction<TSASSetPFLOffAction>();
         // MIC1 is a configured source, but the router has reported no fader for it, and the
         // message is that of an unknown source.
         a->SetSourceName("MIC1");
         return TRef<IAction>(a.get());
       },
       "", "SAS: Unknown source: \"MIC1\""},
      {"no second SAS remote",
       [&] {
         // The remote number counts SAS remotes, so 1 is missing even though the instance has two
         // remotes.
         auto a = NewAction<TSASSetPFLOffAction>(1);
         a->SetSourceName("CD1");
         return TRef<IAction>(a.get());
       },
       "", "No such item"},
  };
  for (const TCase& c : cases) {
    std::string error;
    try {
      // The action is built inside the try as well, so an error from a setter would be caught and
      // compared like one from Execute.
      c.Make()->Execute(-1, 0);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.Error) << c.Name;
    // For a case without bytes nothing is read and nothing awaited, so a stray byte would not show
    // here. It would turn up at the front of the next read instead.
    const size_t expected = Bytes(c.Sent).size();
    EXPECT_EQ(Hex(fLine.Read(expected, expected ? 20 : 0)), c.Sent) << c.Name;
  }
  // Asks the router's question and expects the answer's first byte, 06. A frame left over from any
  // case above would come first and begin with 02.
  fLine.Write(SASFrame(SAS_GET_DEVSTATUS, ""));
  EXPECT_EQ(Hex(fLine.Read(1)), "06") << "nothing else was sent";
}

TEST_F(SASModuleTest, ScriptsReachTheRemoteAndHearWhatTheRouterReports) {
  Connect();
  // The fader is the one reported in Connect, and the player source comes from the configuration.
  EXPECT_EQ(Run("begin Writeln(SASRemote(0).GetFader('CD1')); Writeln(SASRemote(0).GetVTPlayerASource); "
                "SASRemote(0).SetGPI(1, 1); Writeln(SAS_RESET); end."),
            "3\nVTA\n114\n");
  // SetGPI(1, 1) sends 00 01: the script function counts GPIs from 1 just as the actions do.
  EXPECT_EQ(Hex(fLine.Read(6)), "02 03 21 00 01 DE");
  EXPECT_NE(Run("begin SASRemote(1); end.").find("No such remote (1)."), std::string::npos);

  TRef<TTessaronScript> script = TTessaronScript::New(fRemotes.Data());
  script->SetText(
      "procedure OnSASGPIOn(Remote: ISASRemote; Number: integer); begin Writeln('gpi ', Number, ' ', "
      "Remote.GetFader('CD1')); end; begin end.");
  script->Compile();
  TRef<TSASNotificationScriptPlugin> plugin = CreateObject<TSASNotificationScriptPlugin>(fRemotes.Data());
  plugin->AfterCompile(TRef<IScript>(script.get()));
  // The messages carry the remote's object ID as their sender, and the script's Remote parameter
  // has to lead back to that remote. Item 1 is its place in the whole list.
  const TObjectID sender = fRemotes.Remotes()->GetItem(1)->GetObjectID();
  // The script has no procedure for this message nor for SAS_GPI_OFF below, so neither may add a
  // line. The data begins with a zero byte, which is why its length is given.
  plugin->ProcessMessage(NewMessage(sender, "SAS_COMMAND", {TVariant(34), TVariant(std::string("\x00\x01", 2))}));
  plugin->ProcessMessage(NewMessage(sender, "SAS_GPI_ON", {TVariant(3)}));
  plugin->ProcessMessage(NewMessage(sender, "SAS_GPI_OFF", {TVariant(3)}));
  // The first 3 is the GPI number, the second the fader of CD1 asked from the Remote parameter.
  EXPECT_EQ(fRemotes.CountLogged("gpi 3 3"), 1u);
  script->Close();
}

// A GPI's command cell is edited with the database windows' combo editor:
// the program's commands in a 24-line list, free text too; Enter keeps what
// was typed, Escape the cell's old command.
TEST_F(SASModuleTest, TheGPICommandCellsAreEditedWithTheSharedComboEditor) {
  auto form = NewForm<TSerialSASRemoteConfigForm>(TRef<IInterface>(Remote()));
  form->show();
  form->pcPages->setCurrentIndex(2);
  ProcessEvents();
  TCommandGrid* grid = form->tvGPI;
  // Moves to a cell and waits until the grid has put an editor there, since that happens while
  // events are processed. The result is null if none appears or it is not a combo box, and the
  // callers assert on that.
  auto open = [&](int iRow, int iColumn) {
    grid->setFocus();
    grid->setCurrentCell(iRow, iColumn);
    const QModelIndex index = grid->model()->index(iRow, iColumn);
    ProcessEventsUntil([&] { return grid->indexWidget(index) != nullptr; }, 5000);
    return qobject_cast<QComboBox*>(grid->indexWidget(index));
  };
  QComboBox* editor = open(3, 1);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->objectName().toStdString(), "CellComboBox");
  EXPECT_EQ(editor->maxVisibleItems(), TComboBoxEditLink::VisibleLines);
  EXPECT_TRUE(editor->isEditable());
  EXPECT_EQ(editor->count(), grid->Commands().size());
  EXPECT_GT(editor->count(), 0);
  // The old text is selected so that the typed command replaces it instead of being added to it.
  editor->lineEdit()->selectAll();
  QTest::keyClicks(editor->lineEdit(), "AUTOMATION 2 ON");
  QTest::keyClick(editor->lineEdit(), Qt::Key_Return);
  // Grid column 1 is command column 0: Command counts from the first command column, which holds
  // the "on" commands.
  EXPECT_EQ(grid->Command(3, 0), "AUTOMATION 2 ON");
  // Typed text does not join the offered commands.
  editor = open(4, 1);
  ASSERT_TRUE(editor);
  // Both sides give the same position if the command is among the offered ones and -1 if it is
  // not, so the check holds either way and fails just when typing has changed the list.
  EXPECT_EQ(editor->findText("AUTOMATION 2 ON"), grid->Commands().indexOf("AUTOMATION 2 ON"));
  QTest::keyClicks(editor->lineEdit(), "X");
  QTest::keyClick(editor->lineEdit(), Qt::Key_Escape);
  EXPECT_EQ(grid->Command(4, 0), "");
}

TEST_F(SASModuleTest, TheRemoteDialogEditsPlayersGPIsAndSources) {
  TRef<ISASRemote> remote = Remote();
  // The options are set for playlist 0, player 1, while player 0 stays empty, so switching the
  // player tab must visibly change the ticks.
  remote->SetPlayerOptions(0, 1, {spoPFL, spoUsePause});
  remote->SetPlayerSourceName(0, 1, "CD2");
  remote->SetPlayerOptions(0, 0, {});
  auto form = NewForm<TSerialSASRemoteConfigForm>(TRef<IInterface>(remote));
  EXPECT_EQ(form->windowTitle().toStdString(), "SAS Configuration");
  EXPECT_EQ(form->cbPort->currentText().toStdString(), "COM3");
  ASSERT_GE(form->tcPlaylist->count(), 1);
  EXPECT_EQ(form->tcPlaylist->tabText(0).toStdString(), "Playlist 1");
  EXPECT_EQ(form->tvGPI->rowCount(), 64);
  // Row 2 is GPI 3 and command column 1 is "off", which is the GPI_3_Off entry of the
  // configuration.
  EXPECT_EQ(form->tvGPI->Command(2, 1), "AUTOMATION 1 OFF");
  // The first player: no option ticked; the second: both.
  EXPECT_EQ(form->clbOptions->item(0)->checkState(), Qt::Unchecked);
  form->tcPlayer->setCurrentIndex(1);
  EXPECT_EQ(form->edSourceName->text().toStdString(), "CD2");
  EXPECT_EQ(form->clbOptions->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(form->clbOptions->item(1)->checkState(), Qt::Checked);
  // Unticks spoUsePause while leaving spoPFL; after OkClicked the remote must hold spoPFL alone.
  form->clbOptions->item(1)->setCheckState(Qt::Unchecked);
  form->pcPages->setCurrentIndex(1);
  KeepReferenceImage(form->grab().toImage(), "sas_remote_players");
  form->tvGPI->SetCommand(0, 0, "PLAYER 1-1 START");
  form->pcPages->setCurrentIndex(2);
  KeepReferenceImage(form->grab().toImage(), "sas_remote_gpi");
  form->OkClicked();
  EXPECT_EQ(remote->GetPlayerOptions(0, 1), TSASPlayerOptions{spoPFL});
  // Row 0, column 0 of the grid comes back as the "on" command of GPI 1.
  EXPECT_EQ(remote->GetGPIOnCommand(1), "PLAYER 1-1 START");
  // MIC1 and CD1 must survive a confirmed dialog in which the sources were not touched.
  EXPECT_EQ(remote->GetOtherSources()->GetCount(), 2);

  // The TCP remote's dialog: host and port, 18512 for a port that is no number.
  TRef<TIPSASRemote> ip = CreateObject<TIPSASRemote>(fRemotes.Data());
  auto tcp = NewForm<TIPSASRemoteConfigForm>(TRef<IInterface>(static_cast<IIPSASRemote*>(ip.get())));
  // A newly made TCP remote already shows this port, before anything has been typed.
  EXPECT_EQ(tcp->edPort->text().toStdString(), "18512");
  tcp->edHost->setText("router.studio");
  tcp->edPort->setText("x");
  KeepReferenceImage(tcp->grab().toImage(), "sas_remote_tcp");
  tcp->OkClicked();
  EXPECT_EQ(ip->GetHost(), "router.studio");
  EXPECT_EQ(ip->GetPort(), 18512);
}

TEST_F(SASModuleTest, EachActionIsEditedInItsDialog) {
  Connect();
  auto level = NewAction<TSASSetFaderLevelAction>();
  level->SetFadeTime(500);
  auto levelForm = NewForm<TSASSetFaderLevelActionConfigForm>(TRef<IInterface>(static_cast<IAction*>(level.get())));
  EXPECT_EQ(levelForm->udFadeTime->value(), 500);
  // The source list is the remote's sources; the OK button waits for a name.
  std::vector<std::string> sources;
  for (int i = 0; i < levelForm->cbSourceName->count(); ++i) sources.push_back(levelForm->cbSourceName->itemText(i).toStdString());
  // The list joins the other sources with the player's source and is in alphabetical order,
  // although the configuration names MIC1 before CD1.
  EXPECT_EQ(sources, (std::vector<std::string>{"CD1", "MIC1", "VTA"}));
  EXPECT_FALSE(levelForm->btnOk->isEnabled());
  levelForm->cbSourceName->setEditText("CD1");
  EXPECT_TRUE(levelForm->btnOk->isEnabled());
  levelForm->udLevel->setValue(-6);
  KeepReferenceImage(levelForm->grab().toImage(), "sas_fader_level_action");
  levelForm->OkClicked();
  EXPECT_EQ(level->GetSourceName(), "CD1");
  EXPECT_EQ(level->GetLevel(), -6);

  auto gain = NewAction<TSASSetFaderInputGainAction>();
  auto gainForm = NewForm<TBaseSASSourceLevelActionConfigForm>(TRef<IInterface>(static_cast<IAction*>(gain.get())));
  // An input gain has no fade time, so this dialog offers the level field without the other one.
  EXPECT_EQ(gainForm->findChild<QSpinBox*>("udFadeTime"), nullptr);
  EXPECT_NE(gainForm->findChild<QSpinBox*>("udLevel"), nullptr);

  auto gpi = NewAction<TSASSetGPIOnAction>();
  gpi->SetNumber(99);
  auto gpiForm = NewForm<TBaseSASSetGPIActionConfigForm>(TRef<IInterface>(static_cast<IAction*>(gpi.get())));
  // 99 lies above the highest GPI, 64, and the field shows the limit. Confirming the dialog then
  // writes 64 back into the action.
  EXPECT_EQ(gpiForm->udGPI->value(), 64);
  KeepReferenceImage(gpiForm->grab().toImage(), "sas_gpi_action");
  gpiForm->OkClicked();
  EXPECT_EQ(gpi->GetNumber(), 64);

  // The best dialog for each action.
  struct TCase {
    TRef<IAction> Action;
    const char* Form;
  } cases[] = {
      {TRef<IAction>(NewAction<TSASSetPFLOnAction>().get()), "TBaseSASSourceActionConfigForm"},
      {TRef<IAction>(NewAction<TSASSetFaderStartOffAction>().get()), "TBaseSASSourceActionConfigForm"},
      {TRef<IAction>(gain.get()), "TBaseSASSourceLevelActionConfigForm"},
      {TRef<IAction>(level.get()), "TSASSetFaderLevelActionConfigForm"},
      {TRef<IAction>(gpi.get()), "TBaseSASSetGPIActionConfigForm"},
  };
  for (const TCase& c : cases) {
    TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fRemotes.Data(), TRef<IInterface>(c.Action));
    ASSERT_TRUE(adapter) << c.Form;
    EXPECT_EQ(adapter->GetClassID(), c.Form);
  }
}

TEST_F(SASModuleTest, AScriptAimsAnActionAtARemoteAndMovesASerialRemoteToAnotherPort) {
  const std::string action = "{9B7C20A6-80BC-43AB-8508-B1F6ED98E38B}";
  // The script finds the action class by its ID among the classes listed for the interface, and
  // creates it by the same index. The try blocks keep the script running after an expected error,
  // so the lines behind them are still written.
  const std::string out = Run(
      "var l: IInterfaceList; i: integer; a: IRemoteAction; p: IBaseComPortRemote;\n"
      "begin\n"
      "  l := Factory.GetClasses('" + action + "');\n"
      "  for i := 0 to l.GetCount - 1 do\n"
      "    if (l.Get(i) as IFactoryClass).GetClassID = 'SASSetPFLOn' then\n"
      "      a := Factory.CreateObject('" + action + "', i) as IRemoteAction;\n"
      "  Writeln(a.GetRemoteID); a.SetRemoteID(1); Writeln(a.GetRemoteID);\n"
      "  try a.Execute(0, 0); except Writeln('execute: ' + ExceptionMessage); end;\n"
      "  p := Instance.GetRemoteController.GetItem(0) as IBaseComPortRemote;\n"
      "  Writeln(p.GetPort); p.SetPort('COM4'); Writeln(p.GetPort);\n"
      "  try p := Instance.GetRemoteController.GetItem(7) as IBaseComPortRemote;\n"
      "  except Writeln('remote: ' + ExceptionMessage); end;\n"
      "end.");
  // The action aimed at the second SAS remote finds none; a remote past the
  // list's end is the script's error too.
  EXPECT_EQ(out, "0\n1\nexecute: No such item\nCOM9\nCOM4\nremote: List index out of bounds (7)\n");
  // Read from the remote controller itself: the script changed the live remote, the first in the
  // list, not a copy.
  EXPECT_EQ(Supports<IBaseComPortRemote>(fRemotes.Remotes()->GetItem(0))->GetPort(), "COM4");
}

}  // namespace
}  // namespace tessaron::test
