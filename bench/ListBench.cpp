// Lists of 2,000 entries with metadata: filling in one update, saving and
// loading the object XML form, syncing to a list with a few changes and to
// its reverse, and metadata changes forwarded inside one list update.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "framework/MessageDispatcher.h"
#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "framework/SXMLDocument.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

// Builds small concrete list, item and metadata classes on the persistent list framework and times
// typical work on them. The benchmarks share one instance, whose factory hands out the item class
// under the item interface's IID. MakeItems creates the entries and MakeList puts them into a new
// list within one update; the benchmarks then save, load, sync or change lists made this way. What
// is built before a loop or while timing is paused stays out of the result.
constexpr int kEntries = 2000;

class IBenchListItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7A0C3E11-5B2D-4C6E-9F80-1A2B3C4D5E61}");
};
class IBenchList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7A0C3E11-5B2D-4C6E-9F80-1A2B3C4D5E62}");
};

class TBenchListItem : public TPersistentListItem, public virtual IBenchListItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBenchListItem, .ID = "BenchItem");
  TESSARON_XML_NODE_NAME("Item")
  TESSARON_PERSISTENT_FIELDS(TBenchListItem, TPersistentListItem,
                             PersistentField(&TBenchListItem::fTitle, PersistentStringAttribute("Title", "")),
                             PersistentField(&TBenchListItem::fDuration, PersistentTimeValueAttribute("Duration", 0)));

 public:
  using TPersistentListItem::TPersistentListItem;
  std::string fTitle;
  TTimeValue fDuration = 0;
};

class TBenchMetadata : public TPersistentListItemMetadata {
 public:
  // The attribute name "State" is also the key that BM_ListMetadataChangesInOneUpdate passes to
  // SetField, so the two must stay the same.
  TESSARON_PERSISTENT_FIELDS(TBenchMetadata, TPersistentListItemMetadata,
                             PersistentField(&TBenchMetadata::fState, PersistentIntegerAttribute("State", 0)));

 public:
  explicit TBenchMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner = nullptr)
      : TPersistentListItemMetadata(iInstance, iOwner) {}
  int32_t fState = 0;
};

class TBenchList : public TPersistentList, public virtual IBenchList {
 public:
  TESSARON_XML_NODE_NAME("BenchList")
  TESSARON_PERSISTENT_LIST_GUIDS(IBenchList, IBenchListItem)

 public:
  using TPersistentList::TPersistentList;

 protected:
  // Gives every entry the same kind of metadata, whatever the item. The list passes itself as
  // owner, which ties the metadata to the list whose update is open.
  void CreateMetadata(const TRef<IInterface>&, TRef<IInterface>& oMetadata) override {
    oMetadata = TRef<IInterface>(CreateObject<TBenchMetadata>(fInstance, this));
  }
};

class TBenchListFactory : public TInterfacedObject, public virtual IFactory {
 public:
  TFactoryClassList GetClasses(const TGUID& iGUID) override {
    return iGUID == IBenchListItem::IID ? fClasses : TFactoryClassList{};
  }
  TRef<IInterface> CreateObject(const TGUID&, int32_t) override { return nullptr; }
  // Ignores the GUID and keeps one flat list, while GetClasses answers for the item IID alone. A
  // class registered here for another interface would therefore be handed out as a list item class
  // too.
  void RegisterClass(const TGUID&, const TRef<IFactoryClass>& iClass, int32_t) override { fClasses.push_back(iClass); }

 private:
  TFactoryClassList fClasses;
};

// The static is built on the first call and then shared, so the setup cost falls on whichever
// caller comes first. The item class is registered before the factory is attached to the instance.
TRef<IInstanceData> ListBenchInstance() {
  static TRef<IInstanceData> instance = [] {
    TRef<test::TTestInstance> created = test::NewTestInstance();
    TRef<TBenchListFactory> factory = MakeRef<TBenchListFactory>();
    factory->RegisterClass(IBenchListItem::IID, ClassOf<TBenchListItem>().CreateAdapter(), 0);
    created->SetFactory(TRef<IFactory>(factory.get()));
    return TRef<IInstanceData>(created.get());
  }();
  return instance;
}

std::vector<TRef<IInterface>> MakeItems() {
  std::vector<TRef<IInterface>> items;
  for (int i = 0; i < kEntries; ++i) {
    TRef<TBenchListItem> item = CreateObject<TBenchListItem>(ListBenchInstance());
    item->fTitle = "Title " + std::to_string(i);
    // Durations repeat every 60 entries, from 180 to 239: entry 61 gets 180 + 1 = 181.
    item->fDuration = 180 + i % 60;
    items.push_back(TRef<IInterface>(item.get()));
  }
  return items;
}

TRef<TBenchList> MakeList(const std::vector<TRef<IInterface>>& iItems) {
  TRef<TBenchList> list = CreateObject<TBenchList>(ListBenchInstance());
  list->BeginUpdate();
  for (const auto& item : iItems) list->Add(item);
  list->EndUpdate();
  return list;
}

void BM_ListFillInOneUpdate(benchmark::State& state) {
  const std::vector<TRef<IInterface>> items = MakeItems();
  // The list is a temporary that is let go at the end of the statement, so its release is timed
  // along with the filling. The items outlive the loop and are made only once.
  for (auto _ : state) benchmark::DoNotOptimize(MakeList(items));
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListFillInOneUpdate)->Unit(benchmark::kMillisecond);

void BM_ListXMLSaveAndLoad(benchmark::State& state) {
  TRef<TBenchList> list = MakeList(MakeItems());
  for (auto _ : state) {
    const std::string xml = list->GetXML(false);
    TRef<TBenchList> loaded = CreateObject<TBenchList>(ListBenchInstance());
    // The document is a temporary that lives until the end of this statement, which covers the
    // whole load.
    loaded->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
    benchmark::DoNotOptimize(loaded->GetCount());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListXMLSaveAndLoad)->Unit(benchmark::kMillisecond);

void BM_ListSyncFewChanges(benchmark::State& state) {
  std::vector<TRef<IInterface>> items = MakeItems();
  std::vector<TRef<IInterface>> changed = items;
  // Removes entry 1000 and then puts a blank item at index 500. The count stays 2,000: entries 500
  // to 999 move up by one and those from 1001 on keep their index. The other 1,999 references are
  // shared with items.
  changed.erase(changed.begin() + kEntries / 2);
  changed.insert(changed.begin() + kEntries / 4, CreateObject<TBenchListItem>(ListBenchInstance()));
  TRef<TBenchList> target = MakeList(changed);
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs a fresh list, since after a Sync it would already match the target and the
    // next pass would find nothing to change.
    TRef<TBenchList> list = MakeList(items);
    state.ResumeTiming();
    list->Sync(TRef<IBaseList>(target.get()), true);
  }
}
BENCHMARK(BM_ListSyncFewChanges)->Unit(benchmark::kMillisecond);

void BM_ListSyncReversed(benchmark::State& state) {
  std::vector<TRef<IInterface>> items = MakeItems();
  // Entry i lands at 1999 - i; as the count is even, no entry keeps its index.
  TRef<TBenchList> target = MakeList(std::vector<TRef<IInterface>>(items.rbegin(), items.rend()));
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TBenchList> list = MakeList(items);
    state.ResumeTiming();
    list->Sync(TRef<IBaseList>(target.get()), true);
  }
}
BENCHMARK(BM_ListSyncReversed)->Unit(benchmark::kMillisecond);

void BM_ListMetadataChangesInOneUpdate(benchmark::State& state) {
  TRef<TBenchList> list = MakeList(MakeItems());
  int32_t value = 0;
  for (auto _ : state) {
    // The state starts at 0 and the value rises with every pass, so each SetField writes something
    // different from what is stored.
    ++value;
    list->BeginUpdate();
    for (int i = 0; i < kEntries; ++i) list->GetPersistentListItemMetadata(i)->SetField("State", TVariant(value));
    list->EndUpdate();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListMetadataChangesInOneUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
