// ".qxp" playlist files from any bytes: a load either succeeds or raises the
// program's error, and what loads saves and loads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/MessageDispatcher.h"
#include "framework/SXMLDocument.h"
#include "interfaces/Exceptions.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"

namespace tessaron {
namespace {

class TFuzzInstance : public TInterfacedObject, public virtual IInstanceData {
 public:
  // After construction: the registration hands out references to the instance.
  void Setup() {
    fFactory = MakeRef<TFactory>(this);
    RegisterItemModelClasses(TRef<IFactory>(fFactory.get()));
    RegisterQXPPlaylistStorages(TRef<IFactory>(fFactory.get()));
  }
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(fDispatcher.get()); }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fFactory.get()); }

 private:
  std::unique_ptr<TMessageDispatcher> fDispatcher = std::make_unique<TMessageDispatcher>();
  TRef<TFactory> fFactory;
};

TRef<IInstanceData> Instance() {
  // Lives to the end of the program, with its dispatcher threads.
  static TFuzzInstance* instance = [] {
    auto* i = new TFuzzInstance();
    i->_AddRef();
    i->Setup();
    return i;
  }();
  return TRef<IInstanceData>(instance);
}

}  // namespace
}  // namespace tessaron

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string saved;
  try {
    TRef<IPlaylist> playlist = LoadQXPPlaylistFromXML(Instance(), text);
    saved = playlist->GetXML(false);
  } catch (const Exception&) {
    return 0;
  }
  TRef<IPlaylist> again = LoadQXPPlaylistFromXML(Instance(), saved);
  if (again->GetXML(false) != saved) std::abort();
  return 0;
}
