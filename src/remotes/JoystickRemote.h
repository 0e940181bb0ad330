// TJoystickRemote ("Joystick"): the buttons of one game controller: a
// command when a button is pressed ("Down%d", buttons from 1) and one when it
// is released ("Up%d"); buttons held at activation run their "pressed"
// command at once.  The controller is named by "JoystickID"
// (GameControllers.h); an empty or unknown ID fails the activation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "remotes/BaseRemote.h"
#include "remotes/GameControllers.h"

namespace tessaron {

class IJoystickRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{CE304A40-3909-46EC-827E-5B650A35CDC8}");
  virtual std::string GetGUID() = 0;
  virtual void SetGUID(const std::string& iValue) = 0;
  virtual std::string GetProductName() = 0;
  virtual void SetProductName(const std::string& iValue) = 0;
  // Copies of the command lists (entry i: button i + 1).
  virtual std::vector<std::string> GetButtonDown() = 0;
  virtual std::vector<std::string> GetButtonUp() = 0;
  virtual void SetButtons(const std::vector<std::string>& iDown, const std::vector<std::string>& iUp) = 0;
};

class TJoystickRemote : public TBaseRemote, public virtual IJoystickRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TJoystickRemote, .ID = "Joystick", .Description = "Joystick/Gamepad");
  using TBaseRemote::TBaseRemote;

  std::string GetGUID() override;
  void SetGUID(const std::string& iValue) override;
  std::string GetProductName() override;
  void SetProductName(const std::string& iValue) override;
  std::vector<std::string> GetButtonDown() override;
  std::vector<std::string> GetButtonUp() override;
  void SetButtons(const std::vector<std::string>& iDown, const std::vector<std::string>& iUp) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  // The description, with " (%s %s)" (product name, ID) when a product is named.
  std::string DoGetCaption() override;
  void DoActivate() override;
  void DoDeactivate() override;

 private:
  std::string fGUID;
  std::string fProductName;
  std::vector<std::string> fButtonDown;
  std::vector<std::string> fButtonUp;
  std::unique_ptr<IGameController> fController;
};

}  // namespace tessaron
