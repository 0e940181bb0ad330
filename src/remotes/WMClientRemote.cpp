/*
 * Carries the remote's traffic over X11 client messages in both directions. Activation resolves
 * the atoms and the client window on a new display connection, creates the hidden window with its
 * reader thread, stores the link under fLinkLock and then announces itself. Incoming number pairs
 * are gathered by the link's thread, turned into a key such as "1_2" and looked up in an immutable
 * snapshot of the message table guarded by fTableLock. SetOutput posts from its caller's thread
 * with copies taken under fLinkLock. Deactivation takes the link out and posts the withdrawal; the
 * last reference then ends thread, window and connection.
 */
#include "remotes/WMClientRemote.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <thread>

#include "framework/SimpleThread.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// A display connection with the remote's hidden window and a thread that
// reads its messages.  Every Xlib call on the connection holds fLock.
class TX11WindowLink {
 public:
  using TInput = std::function<void(long, long)>;
  explicit TX11WindowLink(TInput iInput) : fInput(std::move(iInput)) {
    fDisplay = XOpenDisplay(nullptr);
    if (!fDisplay) throw EMessage(Translate("Window messages need an X11 display"));
    // The pipe is what wakes Run from a poll without timeout. On failure the display is closed
    // here, because the destructor does not run for an object whose constructor throws.
    if (pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(fDisplay);
      throw EMessage(Translate("Window messages cannot be set up"));
    }
    fUserMessage = XInternAtom(fDisplay, "WM_USER", False);
  }
  ~TX11WindowLink() {
    if (fThread.joinable()) {
      // The flag is set before the byte is written, so Run sees it once poll returns. The join
      // comes before the window and the display go, since Run uses both.
      fStop = true;
      [[maybe_unused]] ssize_t w = ::write(fWake[1], "x", 1);
      fThread.join();
    }
    if (fWindow) XDestroyWindow(fDisplay, fWindow);
    XCloseDisplay(fDisplay);
    ::close(fWake[0]);
    ::close(fWake[1]);
  }
  Atom Intern(const std::string& iName) {
    std::lock_guard lock(fLock);
    // An empty name gives None, which activation and deactivation report as an error. With False
    // the atom is created if no program has named it yet, so either side may come first.
    return iName.empty() ? None : XInternAtom(fDisplay, iName.c_str(), False);
  }
  // The top-level window titled iTitle (also below a window manager's frame), or 0.
  Window FindWindow(const std::string& iTitle) {
    std::lock_guard lock(fLock);
    return Find(DefaultRootWindow(fDisplay), iTitle, 2);
  }
  Window OwnWindow() const { return fWindow; }
  Window CreateOwnWindow() {
    std::lock_guard lock(fLock);
    // The window is never mapped and so stays invisible. fWindow is set before the thread starts,
    // because Run compares incoming messages with it.
    fWindow = XCreateSimpleWindow(fDisplay, DefaultRootWindow(fDisplay), 0, 0, 1, 1, 0, 0, 0);
    XStoreName(fDisplay, fWindow, "Tessaron window messages");
    XFlush(fDisplay);
    fThread = std::thread([this] { Run(); });
    return fWindow;
  }
  void Post(Window iTo, Atom iType, long iFirst, long iSecond) {
    std::lock_guard lock(fLock);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = iTo;
    event.xclient.message_type = iType;
    // Format 32 sends the data as 32-bit items, although Xlib keeps them in an array of long.
    event.xclient.format = 32;
    event.xclient.data.l[0] = iFirst;
    event.xclient.data.l[1] = iSecond;
    // With an empty event mask the server delivers to the client that created the target window,
    // so the receiver need not select any events.
    XSendEvent(fDisplay, iTo, False, NoEventMask, &event);
    XFlush(fDisplay);
  }

 private:
  Window Find(Window iParent, const std::string& iTitle, int iDepth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fDisplay, iParent, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(fDisplay, children[i], &name) && name) {
        if (iTitle == name) found = children[i];
        XFree(name);
      }
    }
    // Children are entered after all titles of this level have been compared, so a direct match
    // wins over a nested one. A depth of 2 covers the root's children and their children.
    for (unsigned i = 0; i < count && !found && iDepth > 1; ++i) found = Find(children[i], iTitle, iDepth - 1);
    if (children) XFree(children);
    return found;
  }
  void Run() {
    SetCurrentThreadName("Window messages");
    pollfd fds[2] = {{ConnectionNumber(fDisplay), POLLIN, 0}, {fWake[0], POLLIN, 0}};
    while (!fStop) {
      // Inputs are collected under fLock and handed out after it is released: a command may call
      // SetOutput, which locks the same non-recursive mutex in Post.
      std::vector<std::pair<long, long>> inputs;
      {
        std::lock_guard lock(fLock);
        while (XPending(fDisplay) > 0) {
          XEvent event;
          XNextEvent(fDisplay, &event);
          if (event.type == ClientMessage && event.xclient.window == fWindow && event.xclient.message_type == fUserMessage)
            inputs.emplace_back(event.xclient.data.l[0], event.xclient.data.l[1]);
        }
      }
      for (const auto& [first, second] : inputs) fInput(first, second);
      // The wait holds no lock, so other threads can post meanwhile. It ends on data from the
      // display or on the byte the destructor writes.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
  }

  TInput fInput;
  std::mutex fLock;
  Display* fDisplay = nullptr;
  // Stays 0 in a link made just for posting; such a link has no thread either, and the destructor
  // skips both.
  Window fWindow = 0;
  Atom fUserMessage = None;
  int fWake[2] = {-1, -1};
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

TWMClientRemote::~TWMClientRemote() = default;

void TWMClientRemote::SetText(std::string& ioField, const std::string& iValue) {
  TUpdateScope update(*this);
  // An equal value returns before ConfigValuesChanged, so setting the same text again reports no
  // change.
  if (ioField == iValue) return;
  ioField = iValue;
  ConfigValuesChanged();
}

std::string TWMClientRemote::GetWindowName() { return GetLocked(fWindowName); }
void TWMClientRemote::SetWindowName(const std::string& iValue) { SetText(fWindowName, iValue); }
std::string TWMClientRemote::GetRegisterMessage() { return GetLocked(fRegisterMessage); }
void TWMClientRemote::SetRegisterMessage(const std::string& iValue) { SetText(fRegisterMessage, iValue); }
std::string TWMClientRemote::GetUnregisterMessage() { return GetLocked(fUnregisterMessage); }
void TWMClientRemote::SetUnregisterMessage(const std::string& iValue) { SetText(fUnregisterMessage, iValue); }
std::string TWMClientRemote::GetSetOutputMessage() { return GetLocked(fSetOutputMessage); }
void TWMClientRemote::SetSetOutputMessage(const std::string& iValue) { SetText(fSetOutputMessage, iValue); }

TRef<IStrings> TWMClientRemote::GetMessages() {
  TReadScope read(*this);
  TRef<IStrings> result(new TStringsAdapter());
  // The form "name=command" is the one SetMessages takes apart again with GetName and
  // GetValueFromIndex.
  for (const auto& [name, command] : fMessages) result->Add(name + "=" + command);
  return result;
}

void TWMClientRemote::SetMessages(const TRef<IStrings>& iValue) {
  TUpdateScope update(*this);
  fMessages.clear();
  for (int32_t i = 0; iValue && i < iValue->GetCount(); ++i)
    fMessages.emplace_back(iValue->GetName(i), iValue->GetValueFromIndex(i));
  // The input thread gets its own immutable copy, so it never reads fMessages. A lookup under way
  // keeps the old table alive through its shared pointer.
  auto table = std::make_shared<const std::vector<std::pair<std::string, std::string>>>(fMessages);
  std::lock_guard lock(fTableLock);
  fTable = std::move(table);
  fChanged |= 1;
}

TRef<IConfigValues> TWMClientRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteString("WindowName", fWindowName);
  values->WriteString("RegisterMessage", fRegisterMessage);
  values->WriteString("UnregisterMessage", fUnregisterMessage);
  values->WriteString("SetOutputMessage", fSetOutputMessage);
  // An entry "1_2" is stored under the key "Input1_2", the form the pattern in
  // LoadFromConfigValues expects.
  for (const auto& [name, command] : fMessages) values->WriteString("Input" + name, command);
  return values;
}

void TWMClientRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  // The current value serves as the default, so a missing key leaves the field as it is.
  fWindowName = iValues->ReadString("WindowName", fWindowName);
  fRegisterMessage = iValues->ReadString("RegisterMessage", fRegisterMessage);
  fUnregisterMessage = iValues->ReadString("UnregisterMessage", fUnregisterMessage);
  fSetOutputMessage = iValues->ReadString("SetOutputMessage", fSetOutputMessage);
  // Group 1 is the key and group 2 the command: "Input1_2=Play" gives "1_2" and "Play". Lines of
  // another form are passed over.
  static const std::regex input("^Input(\\d+_\\d+)=(.*)");
  for (int32_t i = 0; i < iValues->GetCount(); ++i) {
    std::smatch match;
    const std::string line = iValues->GetItem(i);
    if (!std::regex_match(line, match, input)) continue;
    // Loading merges: a known key gets the new command in its old place, a new key goes to the
    // end, and entries not mentioned stay.
    auto it = std::find_if(fMessages.begin(), fMessages.end(), [&](const auto& e) { return e.first == match[1].str(); });
    if (it != fMessages.end())
      it->second = match[2].str();
    else
      fMessages.emplace_back(match[1].str(), match[2].str());
  }
  auto table = std::make_shared<const std::vector<std::pair<std::string, std::string>>>(fMessages);
  std::lock_guard lock(fTableLock);
  fTable = std::move(table);
}

std::string TWMClientRemote::DoGetCaption() {
  return FormatMessageText("%s (%s)", {TBaseRemote::DoGetCaption(), fWindowName});
}

void TWMClientRemote::DoActivate() {
  // Until the link is stored below, this local pointer is its sole owner, so each throw on the way
  // closes the connection and leaves the members unchanged.
  auto link = std::make_shared<TX11WindowLink>([this](long iFirst, long iSecond) { InputReceived(iFirst, iSecond); });
  const Atom announce = link->Intern(fRegisterMessage);
  if (announce == None) throw EMessage(FormatMessageText("Error determining Register message: %d", {"0"}));
  const Atom output = link->Intern(fSetOutputMessage);
  if (output == None) throw EMessage(FormatMessageText("Error determining SetOutput message: %d", {"0"}));
  const Window server = link->FindWindow(fWindowName);
  if (server == 0) throw EMessage(FormatMessageText("Error determining window handle: %d", {"0"}));
  const Window own = link->CreateOwnWindow();
  {
    std::lock_guard lock(fLinkLock);
    fLink = link;
    fServerHandle = server;
    // The name is kept as of activation; a later SetSetOutputMessage takes effect with the next
    // activation.
    fSetOutputName = fSetOutputMessage;
  }
  // Posted last, because the client may answer at once and a command run by that input may already
  // need fLink in SetOutput.
  link->Post(server, announce, long(own), 1024);
}

void TWMClientRemote::DoDeactivate() {
  std::shared_ptr<TX11WindowLink> link;
  unsigned long server = 0;
  {
    std::lock_guard lock(fLinkLock);
    // Moving the link out under the lock makes a second deactivation return early. fServerHandle
    // keeps its value for SetOutput.
    link = std::move(fLink);
    server = fServerHandle;
  }
  if (!link) return;
  const Atom withdraw = link->Intern(fUnregisterMessage);
  if (withdraw == None) throw EMessage(FormatMessageText("Error determining Unregister message: %d", {"0"}));
  // The window goes in any case (with the link).
  link->Post(server, withdraw, long(link->OwnWindow()), 0);
}

void TWMClientRemote::InputReceived(long iFirst, long iSecond) {
  const std::string name = std::to_string(iFirst) + "_" + std::to_string(iSecond);
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> table;
  {
    std::lock_guard lock(fTableLock);
    // Holding a reference instead of the lock lets the command run without blocking SetMessages,
    // even if it replaces the table itself.
    table = fTable;
  }
  if (!table) return;
  for (const auto& [key, command] : *table)
    if (key == name) {
      ExecuteCommand(command);
      return;
    }
}

void TWMClientRemote::SetOutput(int32_t iNumber, int32_t iValue) {
  std::shared_ptr<TX11WindowLink> link;
  unsigned long server = 0;
  std::string type;
  {
    std::lock_guard lock(fLinkLock);
    // Everything needed is copied under the lock, and the X11 calls follow without it.
    link = fLink;
    server = fServerHandle;
    type = fSetOutputName;
  }
  if (server == 0) throw EMessage(Translate("WMClient interface not enabled."));
  if (iNumber < 0) throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iNumber)}));
  // After a deactivation the client window found last is still addressed.
  if (!link) link = std::make_shared<TX11WindowLink>([](long, long) {});
  link->Post(server, link->Intern(type), iNumber, iValue);
}

}  // namespace tessaron
