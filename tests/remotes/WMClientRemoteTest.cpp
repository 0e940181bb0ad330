// The window-message remote on an Xvfb server: a client window of the
// test's own is announced, sends input and receives outputs.
#include <gtest/gtest.h>

#include <poll.h>

#include "framework/StringsAdapter.h"
#include "remotes/DeviceRemoteForms.h"
#include "remotes/RemoteTestSupport.h"
#include "remotes/XlibDisplay.h"
// X11's macros (Status, Bool, None) after every Qt header.
#include <X11/Xlib.h>

namespace tessaron::test {
namespace {

// Drives the window-message remote from both ends: through its interface, and from a plain X11
// client that plays the program at the other end. The first test needs no display, since it reads
// the input table and provokes the error of an inactive remote. The second creates the client
// window before activating, because the remote looks it up by title, then follows one session from
// the register message over input and output to the unregister message. The client has a display
// connection of its own, so messages pass through the X server.
TEST(WMClientRemoteTest, TheInputTableComesFromDigitKeysAndOutputNeedsAnActivation) {
  TRemoteInstance remotes;
  remotes.WriteConfig("remote", "[Remote0]\r\nType=WMClient\r\nWindowName=Studio Client\r\nInput1_2=ON AIR\r\n"
                                "Input-1_2=NEVER\r\nInput3_4=NEXT\r\n");
  remotes.Start({ModuleOf<TWMClientModule>()});
  TRef<IWMClientRemote> remote = Supports<IWMClientRemote>(remotes.Remotes()->GetItem(0));
  TRef<IStrings> messages = remote->GetMessages();
  // Three input keys are configured and two remain: the one with the minus sign is left out, and
  // the others lose their "Input" prefix.
  ASSERT_EQ(messages->GetCount(), 2);
  EXPECT_EQ(messages->GetName(0), "1_2");
  EXPECT_EQ(messages->GetValueFromIndex(0), "ON AIR");
  EXPECT_EQ(remote->GetCaption(), "Window Message Client (Studio Client)");
  // Caught by hand because the text matters as well as the type. ADD_FAILURE does not leave the
  // test, so Stop below is still reached.
  try {
    remote->SetOutput(1, 2);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "WMClient interface not enabled.");
  }
  remotes.Stop();
}

class TClientWindow {
 public:
  // Leaves fDisplay null when the connection fails; callers must check it before using the other
  // methods. The window is not mapped, as the title is enough to find it.
  TClientWindow(const std::string& iDisplay, const char* iTitle) {
    fDisplay = XOpenDisplay(iDisplay.c_str());
    if (!fDisplay) return;
    fWindow = XCreateSimpleWindow(fDisplay, DefaultRootWindow(fDisplay), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(fDisplay, fWindow, iTitle);
    // Xlib buffers requests; without the flush the window and its title could stay unsent while
    // the remote searches for them.
    XFlush(fDisplay);
  }
  ~TClientWindow() {
    if (fDisplay) XCloseDisplay(fDisplay);
  }
  // The next client message (type name, data 0, data 1), waiting in real time.
  bool Next(std::string& oType, long& oFirst, long& oSecond) {
    // At most 400 rounds of 50 ms, about 20 seconds; poll returns sooner when data arrives.
    for (int i = 0; i < 400; ++i) {
      // The queue is emptied before poll, because Xlib may already have read events from the
      // socket, and poll would not report those.
      while (XPending(fDisplay) > 0) {
        XEvent event;
        XNextEvent(fDisplay, &event);
        if (event.type != ClientMessage) continue;
        char* name = XGetAtomName(fDisplay, event.xclient.message_type);
        oType = name ? name : "";
        if (name) XFree(name);
        oFirst = event.xclient.data.l[0];
        oSecond = event.xclient.data.l[1];
        return true;
      }
      pollfd fd{ConnectionNumber(fDisplay), POLLIN, 0};
      poll(&fd, 1, 50);
    }
    return false;
  }
  void SendInput(Window iTo, long iFirst, long iSecond) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = iTo;
    event.xclient.message_type = XInternAtom(fDisplay, "WM_USER", False);
    // Format 32 makes the server treat the data as 32-bit items, which Xlib takes from the long
    // array.
    event.xclient.format = 32;
    event.xclient.data.l[0] = iFirst;
    event.xclient.data.l[1] = iSecond;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events it selected.
    XSendEvent(fDisplay, iTo, False, NoEventMask, &event);
    XFlush(fDisplay);
  }
  ::Display* fDisplay = nullptr;
  Window fWindow = 0;
};

TEST(WMClientRemoteTest, TheClientIsAnnouncedSendsInputAndReceivesOutputs) {
  TXvfb xvfb(XlibAnswers);
  if (xvfb.Display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
  const char* before = getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer; afterwards the pointer just tells whether
  // the variable was set at all.
  const std::string saved = before ? before : "";
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  TClientWindow client(xvfb.Display(), "Studio Client");
  ASSERT_NE(client.fDisplay, nullptr);
  TRemoteInstance remotes;
  remotes.WriteConfig("remote", "[Remote0]\r\nType=WMClient\r\nWindowName=Studio Client\r\nRegisterMessage=REG\r\n"
                                "UnregisterMessage=UNREG\r\nSetOutputMessage=OUT\r\nInput1_2=ON AIR\r\n"
                                "[Remote1]\r\nType=WMClient\r\nWindowName=Nobody\r\nRegisterMessage=REG\r\n"
                                "SetOutputMessage=OUT\r\n");
  remotes.Start({ModuleOf<TWMClientModule>()});
  remotes.Remotes()->SetActive(true);
  TRef<IWMClientRemote> remote = Supports<IWMClientRemote>(remotes.Remotes()->GetItem(0));
  ASSERT_TRUE(remote->GetActive());
  // No window is called Nobody, so this activation fails with a logged error while the first
  // remote stays active.
  EXPECT_FALSE(remotes.Remotes()->GetItem(1)->GetActive());
  EXPECT_EQ(remotes.CountLogged("Error (de-)activating object \"Window Message Client (Nobody)\": Error determining "
                                "window handle: 0"),
            1u);
  std::string type;
  long first = 0, second = 0;
  ASSERT_TRUE(client.Next(type, first, second));
  EXPECT_EQ(type, "REG");
  EXPECT_EQ(second, 1024);
  const Window remoteWindow = Window(first);
  TExecuteLog executed(remotes.Data());
  // Sent ahead of the known input, so a command it caused would come before ON AIR in the log.
  client.SendInput(remoteWindow, 3, 3);  // no entry: nothing
  client.SendInput(remoteWindow, 1, 2);
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"ON AIR"}));
  remote->SetOutput(5, 77);
  ASSERT_TRUE(client.Next(type, first, second));
  EXPECT_EQ(type, "OUT");
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 77);
  EXPECT_THROW(remote->SetOutput(-1, 0), ERangeError);
  remotes.Remotes()->SetActive(false);
  // The next message is already the unregister one, which shows that the rejected output of -1
  // sent nothing to the client.
  ASSERT_TRUE(client.Next(type, first, second));
  EXPECT_EQ(type, "UNREG");
  EXPECT_EQ(Window(first), remoteWindow);
  remotes.Stop();
  // The environment belongs to the whole process; a variable that was unset is removed again and
  // not left empty.
  if (before)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace tessaron::test
