/*
 * Runs commands for the buttons of one game controller. The setters and LoadFromConfigValues fill
 * two command lists indexed by button; DoActivate copies them into a callback and opens the
 * controller, which reports each press or release through it. A second callback logs when the
 * controller comes or goes. Changed lists therefore take effect with the next activation, and
 * DoDeactivate ends the reports by destroying the controller.
 */
#include "remotes/JoystickRemote.h"

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

std::string TJoystickRemote::GetGUID() { return GetLocked(fGUID); }

void TJoystickRemote::SetGUID(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fGUID == iValue) return;
  fGUID = iValue;
  ConfigValuesChanged();
}

std::string TJoystickRemote::GetProductName() { return GetLocked(fProductName); }

void TJoystickRemote::SetProductName(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fProductName == iValue) return;
  fProductName = iValue;
  ConfigValuesChanged();
}

std::vector<std::string> TJoystickRemote::GetButtonDown() { return GetLocked(fButtonDown); }
std::vector<std::string> TJoystickRemote::GetButtonUp() { return GetLocked(fButtonUp); }

void TJoystickRemote::SetButtons(const std::vector<std::string>& iDown, const std::vector<std::string>& iUp) {
  TUpdateScope update(*this);
  if (fButtonDown == iDown && fButtonUp == iUp) return;
  fButtonDown = iDown;
  fButtonUp = iUp;
  ConfigValuesChanged();
}

TRef<IConfigValues> TJoystickRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  values->WriteString("JoystickID", fGUID);
  values->WriteString("ProductName", fProductName);
  // Keys count from 1 and entries from 0, so fButtonDown[0] is stored as "Down1"; empty entries
  // are left out and load as empty again.
  for (size_t i = 0; i < fButtonDown.size(); ++i)
    if (!fButtonDown[i].empty()) values->WriteString("Down" + std::to_string(i + 1), fButtonDown[i]);
  for (size_t i = 0; i < fButtonUp.size(); ++i)
    if (!fButtonUp[i].empty()) values->WriteString("Up" + std::to_string(i + 1), fButtonUp[i]);
  return values;
}

void TJoystickRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  fGUID = iValues->ReadString("JoystickID", fGUID);
  fProductName = iValues->ReadString("ProductName", fProductName);
  fButtonDown.assign(32, std::string());
  fButtonUp.assign(32, std::string());
  for (int i = 0; i < 32; ++i) {
    fButtonDown[size_t(i)] = iValues->ReadString("Down" + std::to_string(i + 1), "");
    fButtonUp[size_t(i)] = iValues->ReadString("Up" + std::to_string(i + 1), "");
  }
}

std::string TJoystickRemote::DoGetCaption() {
  std::string caption = TBaseRemote::DoGetCaption();
  if (!fProductName.empty()) caption += FormatMessageText(" (%s %s)", {fProductName, fGUID});
  return caption;
}

void TJoystickRemote::DoActivate() {
  // Only the braces and a minimum length are checked here: "{}" is refused, while "{1}" goes on to
  // Open, which has to find the controller.
  if (fGUID.size() < 3 || fGUID.front() != '{' || fGUID.back() != '}')
    throw EConvertError(FormatMessageText("'%s' is not a valid GUID value", {fGUID}));
  // The commands go with the controller: its thread never reads the remote.
  const std::vector<std::string> down = fButtonDown, up = fButtonUp;
  // The logging callback gets its own instance reference and caption, so it needs nothing from the
  // remote.
  TRef<IInstanceData> instance = fInstance;
  const std::string caption = DoGetCaption();
  fController = GameControllerSystem().Open(
      fGUID,
      [this, down, up](int32_t iButton, bool iDown) {
        const std::vector<std::string>& commands = iDown ? down : up;
        // iButton counts from 0. The bounds are checked because SetButtons accepts lists of any
        // length, so a button may lie beyond the end.
        if (iButton >= 0 && size_t(iButton) < commands.size()) ExecuteCommand(commands[size_t(iButton)]);
      },
      [instance, caption](bool iPresent, const std::string& iReason) {
        LogTo(instance, iPresent ? lcInfo : lcWarning, caption + ": " + iReason);
      });
}

void TJoystickRemote::DoDeactivate() { fController.reset(); }

}  // namespace tessaron
