// Saving and loading a tree of 10,000 serialisable objects (a container of
// items, each with a nested object) as object XML and as JSON.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "framework/SerializableObject.h"
#include "framework/StringsAdapter.h"
#include "interfaces/InstanceData.h"
#include "support/TestInstance.h"

namespace tessaron {

// Times four round trips' halves: a playlist tree to XML text and back, and to JSON text and back.
// The tree and, for the load benchmarks, the text are made before the timed loop, so an iteration
// covers only the conversion between objects and text. Plain fields travel through the declared
// persistent fields, while the playlist's item list travels through its four overrides, two for
// each format. All four benchmarks use one shared instance.
TESSARON_ENUM(TBenchItemOption, "bio", bioLocked, bioFixedTime, bioSkip, bioLoop);

namespace {

class TBenchCues : public TSerializableObject {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBenchCues, .ID = "CueData");
  TESSARON_PERSISTENT_FIELDS(TBenchCues, TSerializableObject,
                             PersistentField(&TBenchCues::fCueIn, PersistentTimeValueAttribute("CueIn", 0)),
                             PersistentField(&TBenchCues::fCueOut, PersistentTimeValueAttribute("CueOut", 0)));

 public:
  using TSerializableObject::TSerializableObject;
  TTimeValue fCueIn = 0;
  TTimeValue fCueOut = 0;
};

class TBenchItem : public TSerializableObject {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBenchItem, .ID = "File");
  TESSARON_XML_NODE_NAME("Item")
  TESSARON_PERSISTENT_FIELDS(
      TBenchItem, TSerializableObject,
      PersistentField(&TBenchItem::fTitle, PersistentStringAttribute("Title", "")),
      PersistentField(&TBenchItem::fArtist, PersistentStringAttribute("Artist", "")),
      PersistentField(&TBenchItem::fFilename, PersistentStringAttribute("Filename", "")),
      PersistentField(&TBenchItem::fDuration, PersistentTimeValueAttribute("Duration", 0)),
      PersistentField(&TBenchItem::fYear, PersistentIntegerAttribute("Year", 0)),
      PersistentField(&TBenchItem::fGain, PersistentFloatAttribute("Gain", 0)),
      PersistentField(&TBenchItem::fEnabled, PersistentOnOffAttribute("Enabled", true)),
      PersistentField(&TBenchItem::fOptions, PersistentEnumSetAttribute("Options", "Option", "")),
      PersistentField(&TBenchItem::fAdded, PersistentDateTimeAttribute("Added", 0)),
      PersistentField(&TBenchItem::fID, PersistentIntegerAttribute("ID", 0), PersistentXMLAttributeAttribute),
      PersistentField(&TBenchItem::fCues, PersistentSerializableAttribute("CueData", 0, PERSISTENT_CHANGE_ALL, false)));

 public:
  // The nested cues are created with the item, so MakeTree can write through fCues without first
  // assigning an object.
  explicit TBenchItem(const TRef<IInstanceData>& iInstance)
      : TSerializableObject(iInstance), fCues(CreateObject<TBenchCues>(iInstance)) {}
  std::string fTitle, fArtist, fFilename;
  TTimeValue fDuration = 0;
  int32_t fYear = 0;
  double fGain = 0;
  bool fEnabled = true;
  TSet<TBenchItemOption> fOptions;
  TDateTime fAdded = 0;
  int32_t fID = 0;
  TRef<TBenchCues> fCues;
};

// A container that writes its items after its own fields, as lists do.
class TBenchPlaylist : public TSerializableObject {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBenchPlaylist, .ID = "Playlist");
  TESSARON_XML_NODE_NAME("Playlist")
  TESSARON_PERSISTENT_FIELDS(TBenchPlaylist, TSerializableObject,
                             PersistentField(&TBenchPlaylist::fName, PersistentStringAttribute("Name", "")));

 public:
  using TSerializableObject::TSerializableObject;
  std::string fName;
  // Not among the persistent fields above, so the list is stored only by the four overrides below.
  // A change to how items are written must be matched in the load override of the same format.
  std::vector<TRef<TBenchItem>> fItems;

 protected:
  // The base call comes first so that the name precedes the Items node. Every item then builds its
  // own node, which is appended under Items in list order.
  void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) override {
    TSerializableObject::SaveFieldsToXML(iNode, iFilter);
    // The items' nodes are made for the document that owns iNode, the one they are appended to.
    TRef<ISXMLDocument> doc = iNode->GetOwnerDocument();
    TRef<ISXMLNode> items = iNode->AddChild("Items", "");
    for (const auto& item : fItems) items->AppendChild(item->SaveAsXML(doc, iFilter));
  }
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override {
    TSerializableObject::LoadFieldsFromXML(iNode);
    // Cleared before the search for Items, so loading into a filled playlist replaces its items,
    // and input without an Items node leaves the list empty.
    fItems.clear();
    TRef<ISXMLNode> items = iNode->SelectNode("Items");
    if (!items) return;
    TRef<ISXMLNodeList> children = items->GetChildNodes();
    for (int32_t i = 0; i < children->GetCount(); ++i) {
      TRef<TBenchItem> item = CreateObject<TBenchItem>(fInstance);
      item->LoadFromXML(children->GetItem(i));
      fItems.push_back(item);
    }
  }
  // The JSON counterpart of SaveFieldsToXML: the base class makes the object with the plain
  // fields, and the items' own objects go into an array added to it.
  TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter) override {
    TRef<IPersistentObject> node = TSerializableObject::SaveFieldsToStorage(iFilter);
    TRef<IPersistentArray> items = node->CreateArray("Items");
    for (const auto& item : fItems) items->Add(item->Save(iFilter));
    return node;
  }
  void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) override {
    TSerializableObject::LoadFieldsFromStorage(iNode);
    fItems.clear();
    TRef<IPersistentArray> items;
    // A missing array is not an error; the list, already cleared, stays empty.
    if (!iNode->FindArray("Items", items)) return;
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      TRef<TBenchItem> item = CreateObject<TBenchItem>(fInstance);
      item->Load(items->GetItem(i));
      fItems.push_back(item);
    }
  }
};

// The rates below use 2 * kItems, 10,000 per iteration; the playlist object itself is not counted.
constexpr int kItems = 5000;  // each with a nested object: 10,000 serialisable objects

// Values depend only on the index, so every benchmark works on the same content.
TRef<TBenchPlaylist> MakeTree(const TRef<IInstanceData>& iInstance) {
  TRef<TBenchPlaylist> playlist = CreateObject<TBenchPlaylist>(iInstance);
  playlist->fName = "Morning show";
  for (int i = 0; i < kItems; ++i) {
    TRef<TBenchItem> item = CreateObject<TBenchItem>(iInstance);
    item->fTitle = "Title " + std::to_string(i);
    // The ampersand makes the XML writer escape and the reader unescape every artist; the
    // remainder gives 97 different names.
    item->fArtist = "Artist & Band " + std::to_string(i % 97);
    item->fFilename = "/media/music/" + std::to_string(i) + ".flac";
    item->fDuration = 180.25 + i % 60;
    item->fYear = 1970 + i % 50;
    item->fGain = -3.5;
    // Items 0, 3, 6 and so on are disabled, so both the default (true) and the other value occur.
    item->fEnabled = i % 3 != 0;
    // Odd items carry two options, even ones an empty set.
    item->fOptions = i % 2 ? TSet<TBenchItemOption>{bioLocked, bioSkip} : TSet<TBenchItemOption>{};
    // Dividing by 7.0 keeps the fraction: item 1 gets about 45000.143, where integer division
    // would give 45000.
    item->fAdded = 45000 + i / 7.0;
    item->fID = i + 1;
    item->fCues->fCueIn = 0.5;
    item->fCues->fCueOut = 170;
    playlist->fItems.push_back(item);
  }
  return playlist;
}

TRef<IInstanceData> Instance() {
  // Created on the first call and kept until the program ends. Each benchmark first calls this
  // before its loop, so the set-up is never timed.
  static TRef<IInstanceData> instance(test::NewTestInstance().get());
  return instance;
}

void BM_SaveXML(benchmark::State& state) {
  TRef<TBenchPlaylist> tree = MakeTree(Instance());
  size_t bytes = 0;
  for (auto _ : state) {
    // The document is requested anew in every iteration, so building the nodes is timed along with
    // writing the text.
    std::string text = tree->GetXMLDoc()->GetXMLUTF8(true);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations() * 2 * kItems);
}
BENCHMARK(BM_SaveXML)->Unit(benchmark::kMillisecond);

void BM_LoadXML(benchmark::State& state) {
  std::string text = MakeTree(Instance())->GetXMLDoc()->GetXMLUTF8(true);
  for (auto _ : state) {
    // A new document and a new playlist per iteration: parsing, creating the objects and releasing
    // them again are all in the time.
    TRef<ISXMLDocument> doc = CreateXMLDoc();
    doc->SetXMLUTF8(text);
    TRef<TBenchPlaylist> tree = CreateObject<TBenchPlaylist>(Instance());
    tree->LoadFromXML(doc->GetDocumentElement());
    benchmark::DoNotOptimize(tree->fItems.size());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kItems);
}
BENCHMARK(BM_LoadXML)->Unit(benchmark::kMillisecond);

void BM_SaveJSON(benchmark::State& state) {
  TRef<TBenchPlaylist> tree = MakeTree(Instance());
  size_t bytes = 0;
  for (auto _ : state) {
    // Both steps are timed: Save builds the storage objects and AsJSon turns them into text.
    std::string text = tree->Save(0)->AsJSon(true, true);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations() * 2 * kItems);
}
BENCHMARK(BM_SaveJSON)->Unit(benchmark::kMillisecond);

void BM_LoadJSON(benchmark::State& state) {
  std::string text = MakeTree(Instance())->Save(0)->AsJSon(true, true);
  for (auto _ : state) {
    TRef<TBenchPlaylist> tree = CreateObject<TBenchPlaylist>(Instance());
    // Parsing the text happens inside the loop too, so the figure is comparable with BM_LoadXML.
    tree->Load(PersistentStorageFromJSON(text));
    benchmark::DoNotOptimize(tree->fItems.size());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kItems);
}
BENCHMARK(BM_LoadJSON)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
