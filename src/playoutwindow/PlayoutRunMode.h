// The run mode "playout": the main window a station works in.  Its class
// (an IMainWindowClass whose class ID is the mode name) makes the
// application object when there is none, checks that there is a display to
// show it on, lets a second start of the same installation bring the
// running window to the front and end, creates the automatically arranged main window, runs the
// event loop until the window closes and takes the window down.
#pragma once

#include "gui/GUIApplication.h"  // MissingDisplayMessage

#include <memory>
#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "interfaces/Modules.h"

namespace tessaron {

class IFactory;
class TMainForm;

// The run modes of the playout window share their start; each makes its own
// kind of main window in DoCreateForm.
class TBasePlayoutMainWindowClass : public TBaseMainWindowClass {
 public:
  void Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iFiles) override;

 protected:
  virtual std::unique_ptr<TMainForm> DoCreateForm(const TRef<IInstanceData>& iInstance,
                                                  const std::vector<std::string>& iParameters) = 0;
};


// The name of the local socket by which a second start of the installation
// with root folder iRootFolder finds the running one.
std::string SingleInstanceKey(const std::string& iRootFolder);

// The application's title and icon as a playout run mode starts: the
// product's name, or gui/Options/ApplicationTitle as its display name, and,
// when set, the picture file gui/Options/ApplicationIcon; a picture that
// cannot be read is a warning in the system log and the icon stays.
void ApplyApplicationLooks(const TRef<IInstanceData>& iInstance);

// Registers the "playout" run mode with the factory.
void RegisterPlayoutRunMode(const TRef<IFactory>& iFactory);

// The playout module: its presence makes "playout" the run mode when the
// command line names none and there is no layout file.
class TPlayoutModule : public TBaseModule, public virtual IPlayoutModule {
 public:
  using TBaseModule::TBaseModule;
  // "Playout" (translated).
  std::string GetDescription() override;
  // The "playout" run mode, after the base's initialisation.
  void Initialize() override;
};

}  // namespace tessaron
