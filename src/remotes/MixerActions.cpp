/*
 * Lists and controls the lines of ALSA sound cards, and builds script control, the mute and unmute
 * actions and their settings page on top of that. Callers go through MixerSystem(), which answers
 * an installed IMixerSystem or else the shared ALSA one. An ALSA call that addresses a line opens
 * the card with a TCardMixer, finds the line by destination and source number and closes the card
 * again. In the settings form the device decides the destinations, and the destination decides the
 * sources.
 */
#include "remotes/MixerActions.h"

#include <alsa/asoundlib.h>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Factory.h"
#include "remotes/RemoteScriptPlugins.h"

namespace tessaron {

namespace {

// Not owned: whoever installs a system must keep it alive until it is replaced and no call uses it
// any more. Null means the ALSA mixer.
std::atomic<IMixerSystem*> gInstalledMixer{nullptr};

// One card's simple mixer, opened for one call.
class TCardMixer {
 public:
  explicit TCardMixer(int32_t iCard) {
    const std::string name = "hw:" + std::to_string(iCard);
    if (snd_mixer_open(&fMixer, 0) < 0) return;
    // ALSA needs this order: attach the card, register the simple element class, then load, which
    // creates the elements that Lines walks. If a step fails the handle is closed and set to null,
    // which operator bool reports to the caller.
    if (snd_mixer_attach(fMixer, name.c_str()) < 0 || snd_mixer_selem_register(fMixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(fMixer) < 0) {
      snd_mixer_close(fMixer);
      fMixer = nullptr;
    }
  }
  ~TCardMixer() {
    if (fMixer) snd_mixer_close(fMixer);
  }
  explicit operator bool() const { return fMixer != nullptr; }
  // The controls of a direction: the master line first, then the sources.
  std::vector<snd_mixer_elem_t*> Lines(bool iCapture) {
    // The returned elements belong to fMixer and die with it, so they may be used only while this
    // object lives. With playback controls "PCM", "Master" and "Line" the result is Master, PCM,
    // Line; without "Master" it is PCM, Line, and PCM then stands for the destination itself.
    std::vector<snd_mixer_elem_t*> lines;
    snd_mixer_elem_t* master = nullptr;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(fMixer); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      const bool has = iCapture ? (snd_mixer_selem_has_capture_switch(e) || snd_mixer_selem_has_capture_volume(e))
                                : (snd_mixer_selem_has_playback_switch(e) || snd_mixer_selem_has_playback_volume(e));
      if (!has) continue;
      const std::string name = snd_mixer_selem_get_name(e);
      if (!master && name == (iCapture ? "Capture" : "Master"))
        master = e;
      else
        lines.push_back(e);
    }
    // Without a master control the first control stands for the line.
    if (!master && !lines.empty()) {
      master = lines.front();
      lines.erase(lines.begin());
    }
    if (master) lines.insert(lines.begin(), master);
    return lines;
  }
  // Source -1 is entry 0, source 0 is entry 1 and so on; a number outside the list answers null.
  // The mixer must be open, which the callers test first, since Lines reads fMixer.
  snd_mixer_elem_t* Line(int32_t iDestination, int32_t iSource) {
    if (iDestination < 0 || iDestination > 1) return nullptr;
    const std::vector<snd_mixer_elem_t*> lines = Lines(iDestination == 1);
    const size_t index = size_t(iSource + 1);
    return iSource >= -1 && index < lines.size() ? lines[index] : nullptr;
  }

 private:
  snd_mixer_t* fMixer = nullptr;
};

class TAlsaMixerSystem : public IMixerSystem {
 public:
  int32_t MixerCount() override {
    int32_t count = 0;
    // snd_card_next starts from -1 and sets the card back to -1 after the last one, which ends the
    // loop.
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) ++count;
    return count;
  }
  std::string ProductName(int32_t iMixer) override {
    char* name = nullptr;
    if (snd_card_get_name(iMixer, &name) < 0 || !name) return {};
    std::string result(name);
    // snd_card_get_name allocates the string and leaves it to the caller to free.
    free(name);
    return result.substr(0, 32);
  }
  // A card that opens yields exactly two entries, playback before capture, even if one has no
  // controls; their positions are the iDestination numbers that Line expects. A card that does not
  // open yields none.
  std::vector<TMixerDestination> Destinations(int32_t iMixer) override {
    TCardMixer mixer(iMixer);
    if (!mixer) return {};
    std::vector<TMixerDestination> result;
    for (bool capture : {false, true}) {
      TMixerDestination destination{capture ? "Capture" : "Playback", {}};
      const std::vector<snd_mixer_elem_t*> lines = mixer.Lines(capture);
      for (size_t i = 1; i < lines.size(); ++i) destination.Sources.push_back(snd_mixer_selem_get_name(lines[i]));
      result.push_back(std::move(destination));
    }
    return result;
  }
  bool SetMute(int32_t iMixer, int32_t iDestination, int32_t iSource, bool iMute) override {
    TCardMixer mixer(iMixer);
    snd_mixer_elem_t* line = mixer ? mixer.Line(iDestination, iSource) : nullptr;
    if (!line) return false;
    // ALSA's switch is on when sound passes, hence the inverted iMute. A line without a switch
    // answers false and is not touched.
    if (iDestination == 0)
      return snd_mixer_selem_has_playback_switch(line) && snd_mixer_selem_set_playback_switch_all(line, !iMute) == 0;
    return snd_mixer_selem_has_capture_switch(line) && snd_mixer_selem_set_capture_switch_all(line, !iMute) == 0;
  }
  bool IsMuted(int32_t iMixer, int32_t iDestination, int32_t iSource) override {
    TCardMixer mixer(iMixer);
    snd_mixer_elem_t* line = mixer ? mixer.Line(iDestination, iSource) : nullptr;
    // Starts as on, so a line without a switch counts as not muted. The front left channel speaks
    // for the line, as SetMute sets all channels alike.
    int on = 1;
    if (!line) return false;
    if (iDestination == 0 && snd_mixer_selem_has_playback_switch(line))
      snd_mixer_selem_get_playback_switch(line, SND_MIXER_SCHN_FRONT_LEFT, &on);
    else if (iDestination == 1 && snd_mixer_selem_has_capture_switch(line))
      snd_mixer_selem_get_capture_switch(line, SND_MIXER_SCHN_FRONT_LEFT, &on);
    return on == 0;
  }
  bool GetVolume(int32_t iMixer, int32_t iDestination, int32_t iSource, int32_t& oLeft, int32_t& oRight) override {
    oLeft = oRight = 0;
    TCardMixer mixer(iMixer);
    snd_mixer_elem_t* line = mixer ? mixer.Line(iDestination, iSource) : nullptr;
    if (!line) return false;
    long low = 0, high = 0, left = 0, right = 0;
    if (iDestination == 0) {
      if (!snd_mixer_selem_has_playback_volume(line)) return false;
      snd_mixer_selem_get_playback_volume_range(line, &low, &high);
      snd_mixer_selem_get_playback_volume(line, SND_MIXER_SCHN_FRONT_LEFT, &left);
      // When the right channel cannot be read, the left value serves for both.
      if (snd_mixer_selem_get_playback_volume(line, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0) right = left;
    } else {
      if (!snd_mixer_selem_has_capture_volume(line)) return false;
      snd_mixer_selem_get_capture_volume_range(line, &low, &high);
      snd_mixer_selem_get_capture_volume(line, SND_MIXER_SCHN_FRONT_LEFT, &left);
      if (snd_mixer_selem_get_capture_volume(line, SND_MIXER_SCHN_FRONT_RIGHT, &right) < 0) right = left;
    }
    // Maps the control's own range to 0 to 65535, rounding down: with a range of 0 to 87, a raw 43
    // gives 43 * 65535 / 87 = 32391. An empty range gives 0 and avoids a division by zero.
    const auto scale = [&](long v) { return high > low ? int32_t((v - low) * 65535 / (high - low)) : 0; };
    oLeft = scale(left);
    oRight = scale(right);
    return true;
  }
  bool SetVolume(int32_t iMixer, int32_t iDestination, int32_t iSource, int32_t iLeft, int32_t iRight) override {
    TCardMixer mixer(iMixer);
    snd_mixer_elem_t* line = mixer ? mixer.Line(iDestination, iSource) : nullptr;
    if (!line) return false;
    long low = 0, high = 0;
    const bool playback = iDestination == 0;
    if (playback ? !snd_mixer_selem_has_playback_volume(line) : !snd_mixer_selem_has_capture_volume(line)) return false;
    if (playback)
      snd_mixer_selem_get_playback_volume_range(line, &low, &high);
    else
      snd_mixer_selem_get_capture_volume_range(line, &low, &high);
    // The reverse of GetVolume's scale, with input clamped first. It rounds down too: 32768 over a
    // range of 0 to 87 sets 43, which GetVolume reports as 32391, so a value read back can be
    // lower than the one set.
    const auto unscale = [&](int32_t v) { return low + long(std::clamp(v, 0, 65535)) * (high - low) / 65535; };
    if (playback) {
      snd_mixer_selem_set_playback_volume(line, SND_MIXER_SCHN_FRONT_LEFT, unscale(iLeft));
      snd_mixer_selem_set_playback_volume(line, SND_MIXER_SCHN_FRONT_RIGHT, unscale(iRight));
    } else {
      snd_mixer_selem_set_capture_volume(line, SND_MIXER_SCHN_FRONT_LEFT, unscale(iLeft));
      snd_mixer_selem_set_capture_volume(line, SND_MIXER_SCHN_FRONT_RIGHT, unscale(iRight));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<IMixerSystem> CreateAlsaMixerSystem() { return std::make_unique<TAlsaMixerSystem>(); }

// The ALSA system is created on the first call that finds nothing installed and is then kept for
// the rest of the run; the static's initialisation is thread-safe.
IMixerSystem& MixerSystem() {
  if (IMixerSystem* installed = gInstalledMixer.load(std::memory_order_acquire)) return *installed;
  static const std::unique_ptr<IMixerSystem> alsa = CreateAlsaMixerSystem();
  return *alsa;
}

// The release store pairs with the acquire load in MixerSystem, so a thread that sees the pointer
// also sees the object fully built.
void SetMixerSystem(IMixerSystem* iSystem) { gInstalledMixer.store(iSystem, std::memory_order_release); }

void TBaseMixerAction::SetMute(bool iMute) {
  // A line that does not exist changes nothing and is no error.
  MixerSystem().SetMute(fDevice, fDestination, fSource, iMute);
}

// ---- the script object -----------------------------------------------------------

std::string TMixerControl::GetProductName() { return MixerSystem().ProductName(fMixer); }
int32_t TMixerControl::GetDestinationCount() { return int32_t(MixerSystem().Destinations(fMixer).size()); }
void TMixerControl::Mute(int32_t iDestination, int32_t iConnection) {
  MixerSystem().SetMute(fMixer, iDestination, iConnection, true);
}
void TMixerControl::Unmute(int32_t iDestination, int32_t iConnection) {
  MixerSystem().SetMute(fMixer, iDestination, iConnection, false);
}
bool TMixerControl::IsMuted(int32_t iDestination, int32_t iConnection) {
  return MixerSystem().IsMuted(fMixer, iDestination, iConnection);
}
void TMixerControl::GetVolume(int32_t iDestination, int32_t iConnection, int32_t& oLeft, int32_t& oRight) {
  // A line without volume answers 0 for both.
  oLeft = oRight = 0;
  MixerSystem().GetVolume(fMixer, iDestination, iConnection, oLeft, oRight);
}
void TMixerControl::SetVolume(int32_t iDestination, int32_t iConnection, int32_t iLeft, int32_t iRight) {
  MixerSystem().SetVolume(fMixer, iDestination, iConnection, iLeft, iRight);
}

// ---- the dialog --------------------------------------------------------------

TMixerActionConfigForm::TMixerActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iInstance) {
  QWidget* page = AddPage("Mixer");
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox("Mixer", page);
  auto* form = new QFormLayout(group);
  cbDevice = new QComboBox(group);
  cbDestination = new QComboBox(group);
  cbSource = new QComboBox(group);
  form->addRow("Device:", cbDevice);
  form->addRow("Destination:", cbDestination);
  form->addRow("Source:", cbSource);
  layout->addWidget(group);
  layout->addStretch(1);
  pcPages->setCurrentWidget(page);
  const int32_t count = MixerSystem().MixerCount();
  for (int32_t i = 0; i < count; ++i) cbDevice->addItem(QStr(MixerSystem().ProductName(i).substr(0, 32)));
  // activated fires only when the user picks an entry, so code that sets an index itself, as
  // DoLoad does, has to call these handlers.
  QObject::connect(cbDevice, &QComboBox::activated, this, [this] { DeviceChanged(); });
  QObject::connect(cbDestination, &QComboBox::activated, this, [this] { DestinationChanged(); });
}

void TMixerActionConfigForm::DeviceChanged() {
  cbDestination->clear();
  // The list is kept so that DestinationChanged can show sources without asking the mixer again.
  // With no chosen device it is empty.
  fDestinations = cbDevice->currentIndex() >= 0 ? MixerSystem().Destinations(cbDevice->currentIndex())
                                                : std::vector<TMixerDestination>();
  for (const TMixerDestination& d : fDestinations) cbDestination->addItem(QStr(d.Name.substr(0, 64)));
  cbDestination->setCurrentIndex(cbDestination->count() > 0 ? 0 : -1);
  DestinationChanged();
}

void TMixerActionConfigForm::DestinationChanged() {
  cbSource->clear();
  // Row 0 stands for source -1, so source n is row n + 1, and the list is never left empty.
  cbSource->addItem(QStr(Translate("(All channels)")));
  const int destination = cbDestination->currentIndex();
  if (destination >= 0 && size_t(destination) < fDestinations.size())
    for (const std::string& source : fDestinations[size_t(destination)].Sources) cbSource->addItem(QStr(source));
  cbSource->setCurrentIndex(0);
}

void TMixerActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IBaseMixerAction> action = Supports<IBaseMixerAction>(fObject);
  if (!action) return;
  const int32_t device = action->GetDevice();
  cbDevice->setCurrentIndex(device >= 0 && device < cbDevice->count() ? device : -1);
  // The order matters: DeviceChanged resets the destination and DestinationChanged resets the
  // source, so each stored value is set after the list it belongs to has been filled.
  DeviceChanged();
  if (cbDestination->count() > 0) cbDestination->setCurrentIndex(std::min(action->GetDestination(), cbDestination->count() - 1));
  DestinationChanged();
  // Stored source 2 selects row 3; if the list has only rows 0 to 2, the last row is chosen
  // instead.
  cbSource->setCurrentIndex(std::clamp(action->GetSource() + 1, 0, cbSource->count() - 1));
}

void TMixerActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  TRef<IBaseMixerAction> action = Supports<IBaseMixerAction>(fObject);
  if (!action) return;
  action->SetDevice(cbDevice->currentIndex());
  action->SetDestination(cbDestination->currentIndex());
  // Undoes the offset of DoLoad: row 0 is stored as -1.
  action->SetSource(cbSource->currentIndex() - 1);
}

std::string TWindowsMixerModule::GetDescription() { return Translate("ALSA Mixer Interface"); }

void TWindowsMixerModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  factory->RegisterClass(IAction::IID, ClassOf<TMuteMixerAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TUnmuteMixerAction>().CreateAdapter(), 0);
  RegisterFormClass<TMixerActionConfigForm>(factory, IConfigFormAdapter::IID);
  factory->RegisterClass(IScriptPlugin::IID, ClassOf<TMixerScriptPlugin>().CreateAdapter(), 0);
}

}  // namespace tessaron
