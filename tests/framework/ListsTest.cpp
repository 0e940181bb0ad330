/*
 * Exercises the persistent and observable lists: their entries and change messages, what they tell
 * a reader about changed positions, and how they are synced, copied and stored. In a persistent
 * list an entry pairs an item with a metadata object that the list creates, so the tests bring
 * their own item, metadata and list classes. Changes carry distinct bits, and Describe turns
 * messages into short text such as "LIST_ITEMCHANGE A 4" for comparison. An item's change normally
 * reaches its list through the list's queue on the dispatch thread; with TQuietList and TCollector
 * a test hands it over itself through ProcessMessage. TListTestInstance supplies the class
 * registry from which a load creates its items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "framework/BaseMessage.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/GUIMessageQueue.h"
#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "interfaces/Exceptions.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron {

namespace {

using test::TMessageLog;

class ITestItem : public virtual IPersistentListItem {
 public:
  // The lists below name this GUID as the one of their items, and TListTestInstance registers the
  // item classes under it.
  static constexpr TGUID IID = TESSARON_GUID("{9D7C2A41-3E55-4B8A-9C61-0A7D5E2B1F01}");
};
class IOtherItem : public virtual IPersistentListItem {
 public:
  // Serves to tell kinds of items apart, as in FindListItem<IOtherItem>. TOtherItem is registered
  // under ITestItem::IID, although it does not implement that interface.
  static constexpr TGUID IID = TESSARON_GUID("{9D7C2A41-3E55-4B8A-9C61-0A7D5E2B1F02}");
};
class ITestList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9D7C2A41-3E55-4B8A-9C61-0A7D5E2B1F03}");
};

// Title reports bit 0x1 and Value bit 0x2 when changed. A field at its default is left out of the
// XML form, so an item with Value 0 is stored with its Title alone.
class TTestItem : public TPersistentListItem, public virtual ITestItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestItem, .ID = "TestItem");
  TESSARON_XML_NODE_NAME("Item")
  TESSARON_PERSISTENT_FIELDS(TTestItem, TPersistentListItem,
                             PersistentField(&TTestItem::fTitle, PersistentStringAttribute("Title", "", 0, 0x1)),
                             PersistentField(&TTestItem::fValue, PersistentIntegerAttribute("Value", 0, 0, 0x2)));

 public:
  using TPersistentListItem::TPersistentListItem;
  // Sets change bits without touching a field, so a test chooses exactly what the message reports.
  // The bits must be added before EndUpdate, because the end of the outermost update is what sends
  // them; each call here gives one message.
  void Mark(uint32_t iBits) {
    BeginUpdate();
    fChanged |= iBits;
    EndUpdate();
  }
  std::string fTitle;
  int32_t fValue = 0;
};

// A second item class, registered for the same role.
class TOtherItem : public TPersistentListItem, public virtual IOtherItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOtherItem, .ID = "OtherItem");
  TESSARON_XML_NODE_NAME("Other")
  TESSARON_PERSISTENT_FIELDS(TOtherItem, TPersistentListItem,
                             PersistentField(&TOtherItem::fText, PersistentStringAttribute("Text", "")));

 public:
  using TPersistentListItem::TPersistentListItem;
  std::string fText;
};

// The bits 0x10 and 0x20 overlap neither each other nor those of the item, so a merged value of 30
// can be read as State and Note together.
class TTestMetadata : public TPersistentListItemMetadata {
 public:
  TESSARON_PERSISTENT_FIELDS(TTestMetadata, TPersistentListItemMetadata,
                             PersistentField(&TTestMetadata::fState, PersistentIntegerAttribute("State", 0, 0, 0x10)),
                             PersistentField(&TTestMetadata::fNote, PersistentStringAttribute("Note", "", 0, 0x20)));

 public:
  // The owner is a bare pointer to the list that the metadata reports to. It becomes null when the
  // entry is cleared or the list dies, so metadata may outlive both.
  explicit TTestMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner = nullptr)
      : TPersistentListItemMetadata(iInstance, iOwner) {}
  int32_t fState = 0;
  std::string fNote;
};

class TTestList : public TPersistentList, public virtual ITestList {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestList, .ID = "TestList");
  TESSARON_XML_NODE_NAME("TestList")
  TESSARON_PERSISTENT_LIST_GUIDS(ITestList, ITestItem)
  TESSARON_PERSISTENT_FIELDS(TTestList, TPersistentList,
                             PersistentField(&TTestList::fName, PersistentStringAttribute("Name", ""),
                                             PersistentXMLAttributeAttribute));

 public:
  using TPersistentList::TPersistentList;
  std::string fName;
  // Items whose entries the list refuses to delete.
  std::set<IInterface*> fRefused;
  // Holds texts such as "insert 1" in the order of the calls. The Add calls of a test's setup are
  // recorded too, so a test clears it before the step it looks at.
  std::vector<std::string> fHooks;
  // Counts InitItem calls, which come from loading and not from Add: a list with one added entry
  // that then loads two ends at 2.
  int fInitialized = 0;
  // Lets a test move all entries from one list to another through TakeOverEntries.
  void TakeOver(TTestList& iSource) { TakeOverEntries(iSource); }

 protected:
  void CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) override {
    // Passing this as the owner is what brings the metadata's later changes back to the list,
    // which reports them as LIST_METADATACHANGE.
    oMetadata = TRef<IInterface>(CreateObject<TTestMetadata>(fInstance, this));
  }
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override {
    TPersistentList::AfterInsert(iItem, iMetadata, iIndex);
    fHooks.push_back("insert " + std::to_string(iIndex));
  }
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow, bool iClearing,
                    int32_t iIndex) override {
    TPersistentList::BeforeDelete(iItem, iMetadata, ioAllow, iClearing, iIndex);
    // Comes after the base call, so nothing the base does to the flag can undo the refusal. The
    // check goes by item, so every entry of a refused item stays.
    if (fRefused.count(iItem.get())) ioAllow = false;
  }
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int32_t iIndex) override {
    TPersistentList::AfterDelete(iItem, iMetadata, iClearing, iIndex);
    fHooks.push_back("delete " + std::to_string(iIndex));
  }
  void InitItem(const TRef<IPersistentListItem>& iItem, const TRef<IPersistentListItemMetadata>& iMetadata) override {
    ++fInitialized;
  }
};

// A list whose own queue nobody serves: the test hands it its entries'
// messages itself (ProcessMessage), so no dispatch thread races the test.
class TQuietList : public TTestList {
 public:
  using TTestList::TTestList;

 protected:
  void CreateMessageQueue() override {
    // This kind of queue keeps its messages until DeliverPending is called, as TCollector does.
    // Nothing calls it here, so an item's change reaches the list only if the test passes it to
    // ProcessMessage.
    fMessageQueue = std::make_unique<TGUIMessageQueue>(fInstance, GetClassName());
  }
};

// Declares a node name and GUIDs but no class attributes. Its clipboard format name, "Tessaron
// ActionList", therefore shows that the node name is used there and not the class name.
class TActionLikeList : public TPersistentList {
 public:
  TESSARON_XML_NODE_NAME("ActionList")
  TESSARON_PERSISTENT_LIST_GUIDS(ITestList, ITestItem)
 public:
  using TPersistentList::TPersistentList;
};

// A list class that names no GUIDs.
class TNoGUIDList : public TPersistentList {
 public:
  using TPersistentList::TPersistentList;
};

// The class registry of the tests.
class TTestFactory : public TInterfacedObject, public virtual IFactory {
 public:
  // A GUID without classes gives an empty list, not an error. Using find instead of operator[]
  // keeps the lookup from adding an empty entry to the map.
  TFactoryClassList GetClasses(const TGUID& iGUID) override {
    auto it = fClasses.find(iGUID);
    return it == fClasses.end() ? TFactoryClassList{} : it->second;
  }
  // Creating an object by GUID alone is not supported here; items come from the adapters that
  // GetClasses returns.
  TRef<IInterface> CreateObject(const TGUID&, int32_t) override { throw Exception("not used here"); }
  // The last argument is ignored: classes stay in the order of registration, and one registered
  // twice is listed twice.
  void RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t) override {
    fClasses[iGUID].push_back(iClass);
  }

 private:
  std::map<TGUID, TFactoryClassList> fClasses;
};

class TListTestInstance : public test::TTestInstance {
 public:
  TListTestInstance() {
    // Both item classes share one GUID, so the GUID alone does not settle which class a stored
    // entry needs. Its Class value does, "TestItem" or "OtherItem".
    fFactory->RegisterClass(ITestItem::IID, ClassOf<TTestItem>().CreateAdapter(), 0);
    fFactory->RegisterClass(ITestItem::IID, ClassOf<TOtherItem>().CreateAdapter(), 0);
  }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fFactory.get()); }

 private:
  // Created by its initializer before the constructor body runs, which already registers classes
  // in it.
  TRef<TTestFactory> fFactory = MakeRef<TTestFactory>();
};

// A queue served on the posting thread that records what arrives.
class TObserver {
 public:
  explicit TObserver(const TRef<IInstanceData>& iInstance) : fDispatcher(iInstance->GetMessageDispatcher()) {
    fHandle = fDispatcher->CreateQueue([this](const TRef<IBaseMessage>& m) { fLog.Add(m); }, true);
  }
  // The queue has to go first: its handler writes to fLog through this, and the members are
  // destroyed only after this body.
  ~TObserver() { fDispatcher->DeleteQueue(fHandle); }
  void Watch(IObservable* iObject) { iObject->AddObserver(fHandle); }
  TMessageLog& Log() { return fLog; }

 private:
  TRef<IMessageDispatcher> fDispatcher;
  TMessageHandle fHandle = 0;
  TMessageLog fLog;
};

// Collects the change messages of objects in a queue the test pumps itself.
class TCollector {
 public:
  explicit TCollector(const TRef<IInstanceData>& iInstance) : fQueue(iInstance, "TCollector") {
    fQueue.SetOnMessage([this](const TRef<IBaseMessage>& m) { fMessages.push_back(m); });
  }
  void Watch(IObservable* iObject) { iObject->AddObserver(fQueue.GetHandle()); }
  // Runs the waiting messages through the handler into fMessages, then hands them out and leaves
  // the vector empty, so the next call returns only what has come since.
  std::vector<TRef<IBaseMessage>> Take() {
    fQueue.DeliverPending();
    return std::exchange(fMessages, {});
  }

 private:
  TGUIMessageQueue fQueue;
  std::vector<TRef<IBaseMessage>> fMessages;
};

class Lists : public ::testing::Test {
 protected:
  TRef<TListTestInstance> fInstance = MakeRef<TListTestInstance>();
  // A handler still running keeps its list, and the list the instance: the
  // dispatcher stops while the instance is certainly alive.
  ~Lists() override { fInstance->StopDispatcher(); }

  TRef<TTestItem> NewItem(const std::string& iTitle, int32_t iValue = 0) {
    TRef<TTestItem> item = CreateObject<TTestItem>(TRef<IInstanceData>(fInstance.get()));
    // Plain assignment bypasses the change tracking, so the initial values set no bits and send no
    // message.
    item->fTitle = iTitle;
    item->fValue = iValue;
    return item;
  }
  TRef<TTestList> NewList() { return CreateObject<TTestList>(TRef<IInstanceData>(fInstance.get())); }
  TRef<TTestList> NewQuietList() {
    // The temporary from CreateObject lives until the end of the statement, so the new reference
    // already holds the object when the first one goes. Tests can then use both kinds of list
    // through one type.
    return TRef<TTestList>(CreateObject<TQuietList>(TRef<IInstanceData>(fInstance.get())).get());
  }
  static TRef<TTestMetadata> MetadataOf(const TRef<TTestList>& iList, int32_t iIndex) {
    TRef<IInterface> m = iList->GetListItemMetadata(iIndex);
    // Null if the metadata is of another class. The reference m keeps the object alive during the
    // cast, and the result shares it with the list.
    return TRef<TTestMetadata>(dynamic_cast<TTestMetadata*>(m.get()));
  }
  // Wraps a bare pointer in the reference type that the list calls take. In
  // Add(I(NewItem("A").get())) the temporary item lives until the call is over, by which time the
  // list holds it.
  static TRef<IInterface> I(IInterface* iObject) { return TRef<IInterface>(iObject); }

  // "TYPE name bits" for each message: names from the items of iNames.
  static std::vector<std::string> Describe(const std::vector<TRef<IBaseMessage>>& iMessages,
                                           const std::vector<TRef<TTestItem>>& iNames) {
    std::vector<std::string> result;
    for (const TRef<IBaseMessage>& m : iMessages) {
      std::string text = m->GetMessageType();
      // Two values are the object ID of an item and the change bits, as in messages about an
      // entry. One value is the bits alone, as in LIST_CHANGE. With any other count the text is
      // just the type.
      if (m->GetDataCount() == 2) {
        EXPECT_EQ(m->GetData(0).Kind(), vkInt64);
        EXPECT_EQ(m->GetData(1).Kind(), vkUInt32);
        const TObjectID id = m->GetData(0).AsInt64();
        // An ID that belongs to none of iNames stays "?", so a message about an unexpected item
        // shows up in the comparison.
        std::string name = "?";
        for (const auto& item : iNames)
          if (item->GetObjectID() == id) name = item->fTitle;
        char bits[16];
        // Prints upper-case hex without a prefix: 0x1, 0x2 and 0x8 merged print as B. The longest
        // result, FFFFFFFF, fits the buffer with its end.
        std::snprintf(bits, sizeof bits, "%X", unsigned(m->GetData(1).AsInt64()));
        text += " " + name + " " + bits;
      } else if (m->GetDataCount() == 1) {
        EXPECT_EQ(m->GetData(0).Kind(), vkUInt32);
        char bits[16];
        std::snprintf(bits, sizeof bits, "%X", unsigned(m->GetData(0).AsInt64()));
        text += std::string(" ") + bits;
      }
      result.push_back(text);
    }
    return result;
  }
  static std::vector<std::string> Titles(const TRef<TTestList>& iList) {
    std::vector<std::string> titles;
    for (int32_t i = 0; i < iList->GetCount(); ++i) {
      TRef<IInterface> item = iList->GetListItem(i);
      auto* t = dynamic_cast<TTestItem*>(item.get());
      titles.push_back(t ? t->fTitle : "?");
    }
    return titles;
  }
};

// ---- entries and the list's own message -------------------------------------------------

TEST_F(Lists, AddToAnEmptyListSendsOneListChangeAndForwardsItemChanges) {
  TRef<TTestList> list = NewList();
  TObserver observer(fInstance);
  observer.Watch(list.get());
  TRef<TTestItem> item = NewItem("A");
  EXPECT_EQ(list->Add(I(item.get())), 0);
  // The observer's queue is served on the posting thread, so the message is in the log once Add
  // has returned and no wait is needed.
  EXPECT_EQ(Describe(observer.Log().Messages(), {item}), std::vector<std::string>{"LIST_CHANGE 1"});
  EXPECT_EQ(observer.Log().Messages()[0]->GetSender(), list->GetObjectID());

  // Outside any update of the list the change travels through the dispatch thread.
  item->Mark(0x4);
  // The item's message first goes to the list's own queue, whose handling on another thread
  // forwards it, so the log may be read only after this wait.
  ASSERT_TRUE(observer.Log().WaitFor(2));
  EXPECT_EQ(Describe(observer.Log().Messages(), {item}),
            (std::vector<std::string>{"LIST_CHANGE 1", "LIST_ITEMCHANGE A 4"}));
  EXPECT_EQ(list->IndexOfID(item->GetObjectID()), 0);
  EXPECT_EQ(list->FindByID(item->GetObjectID()).get(), static_cast<IObservable*>(item.get()));
  // Metadata has an object ID of its own; looking it up gives the item of the same entry, not the
  // metadata.
  EXPECT_EQ(list->FindByMetadataID(MetadataOf(list, 0)->GetObjectID()).get(), static_cast<IObservable*>(item.get()));
  EXPECT_EQ(list->IndexOfID(12345), -1);
}

TEST_F(Lists, EntryChangesInsideOneListUpdateAreMergedAfterTheListsOwnMessage) {
  TRef<TTestList> list = NewQuietList();
  TRef<TTestItem> a = NewItem("A"), b = NewItem("B");
  list->Add(I(a.get()));
  TCollector collector(fInstance);
  collector.Watch(a.get());
  collector.Watch(b.get());
  TObserver observer(fInstance);
  observer.Watch(list.get());

  a->Mark(0x1);
  a->Mark(0x2);
  // B is not in the list yet when it changes. Its change is still forwarded below, because what
  // counts is whether the entry exists when the message is processed.
  b->Mark(0x4);
  a->Mark(0x8);
  const std::vector<TRef<IBaseMessage>> itemMessages = collector.Take();
  ASSERT_EQ(itemMessages.size(), 4u);

  list->BeginUpdate();
  list->Add(I(b.get()));
  MetadataOf(list, 1)->SetField("State", TVariant(int32_t(3)));
  MetadataOf(list, 0)->SetField("Note", TVariant("n"));
  MetadataOf(list, 1)->SetField("Note", TVariant("m"));
  // The items' messages are handled inside the list's update, as the list's
  // queue delivers them.
  for (const TRef<IBaseMessage>& m : itemMessages) list->ProcessMessage(m);
  EXPECT_EQ(observer.Log().Count(), 0u);  // nothing before the outermost end
  // The item messages come as A 1, A 2, B 4, A 8. The bits of A merge to 1|2|8 = B, and its last
  // change comes after that of B, so B is reported first. The metadata changes come as B 10, A 20,
  // B 20, which gives A 20 and then B with 10|20 = 30.
  list->EndUpdate();

  // The pending order is the order of each entry's last change.
  EXPECT_EQ(Describe(observer.Log().Messages(), {a, b}),
            (std::vector<std::string>{"LIST_CHANGE 1", "LIST_ITEMCHANGE B 4", "LIST_ITEMCHANGE A B",
                                      "LIST_METADATACHANGE A 20", "LIST_METADATACHANGE B 30"}));
  // Forwarded changes carry the list as their sender too, so an observer finds the changed item by
  // the ID in the message.
  for (const auto& m : observer.Log().Messages()) EXPECT_EQ(m->GetSender(), list->GetObjectID());
}

TEST_F(Lists, MetadataChangesAloneDoNotAdvanceTheUpdateCounterButItemChangesDo) {
  TRef<TTestList> list = NewQuietList();
  TRef<TTestItem> a = NewItem("A");
  list->Add(I(a.get()));
  TObserver observer(fInstance);
  observer.Watch(list.get());
  const int32_t state = list->GetUpdateState();
  MetadataOf(list, 0)->SetField("State", TVariant(int32_t(1)));
  // No queue lies between metadata and its list: the change is reported before SetField returns,
  // so even a quiet list sends it without ProcessMessage.
  EXPECT_EQ(Describe(observer.Log().Messages(), {a}), std::vector<std::string>{"LIST_METADATACHANGE A 10"});
  EXPECT_EQ(list->GetUpdateState(), state);

  TCollector collector(fInstance);
  collector.Watch(a.get());
  a->Mark(0x2);
  for (const TRef<IBaseMessage>& m : collector.Take()) list->ProcessMessage(m);
  EXPECT_EQ(list->GetUpdateState(), state + 1);
}

TEST_F(Lists, AChangeArrivingAfterTheEntryWasDeletedIsNotForwarded) {
  TRef<TTestList> list = NewQuietList();
  TRef<TTestItem> a = NewItem("A");
  list->Add(I(a.get()));
  TCollector collector(fInstance);
  collector.Watch(a.get());
  a->Mark(0x1);
  // The item's message is already waiting in the collector when the entry goes. The observer is
  // attached only afterwards, so the LIST_CHANGE of this deletion does not enter its count.
  list->Delete(0);
  TObserver observer(fInstance);
  observer.Watch(list.get());
  for (const TRef<IBaseMessage>& m : collector.Take()) list->ProcessMessage(m);
  EXPECT_EQ(observer.Log().Count(), 0u);
}

TEST_F(Lists, AnItemHeldTwiceIsStillObservedAfterOneOfItsEntriesGoes) {
  TRef<TTestList> list = NewList();
  TRef<TTestItem> a = NewItem("A");
  list->Add(I(a.get()));
  list->Add(I(a.get()));
  // One entry of A is left. If this deletion ended the list's observation of the item, the Mark
  // below would not arrive and the wait would fail.
  list->Delete(0);
  TObserver observer(fInstance);
  observer.Watch(list.get());
  a->Mark(0x2);
  ASSERT_TRUE(observer.Log().WaitFor(1));
  EXPECT_EQ(Describe(observer.Log().Messages(), {a}), std::vector<std::string>{"LIST_ITEMCHANGE A 2"});
}

TEST_F(Lists, MoveClampsTheTargetAndDeleteChecksTheIndex) {
  TRef<TTestList> list = NewList();
  for (const char* t : {"A", "B", "C"}) list->Add(I(NewItem(t).get()));
  TRef<IInterface> firstMetadata = list->GetListItemMetadata(0);
  // A target past the end means the last position, here 2, and a negative one means the first.
  // Only the target is forgiving: Insert and Delete throw on a bad index.
  list->Move(0, 100);
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(list->GetListItemMetadata(2), firstMetadata);  // the metadata moves with its item
  list->Move(2, -5);
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"A", "B", "C"}));
  try {
    list->Delete(3);
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
  // Insert accepts 0 up to the count. With three entries, 3 appends and 4 throws.
  EXPECT_THROW(list->Insert(4, I(NewItem("X").get())), EListError);
  EXPECT_THROW(list->GetListItem(-1), EListError);
  list->Insert(3, I(NewItem("D").get()));
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(Lists, RemoveDeletesEveryEntryOfTheItemExceptRefusedOnes) {
  TRef<TTestList> list = NewList();
  TRef<TTestItem> a = NewItem("A"), b = NewItem("B");
  for (auto* x : {a.get(), b.get(), a.get(), b.get(), a.get()}) list->Add(I(x));
  // Goes by item and not by entry: all three entries of A go in one call, and the two of B stay.
  list->Remove(I(a.get()));
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"B", "B"}));

  list->Add(I(a.get()));
  list->fRefused.insert(static_cast<IInterface*>(b.get()));
  TObserver observer(fInstance);
  observer.Watch(list.get());
  // Both entries of B refuse, so nothing is removed, yet the whole call still sends one
  // LIST_CHANGE. The refused Delete below sends the second.
  list->Remove(I(b.get()));
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"B", "B", "A"}));
  // A refused deletion is no error, and still ends in the change message.
  EXPECT_FALSE(list->Delete(0));
  EXPECT_EQ(Describe(observer.Log().Messages(), {}), (std::vector<std::string>{"LIST_CHANGE 1", "LIST_CHANGE 1"}));
}

TEST_F(Lists, ClearKeepsRefusedEntriesAndDetachesTheMetadataOfTheOthers) {
  TRef<TTestList> list = NewList();
  TRef<TTestItem> a = NewItem("A"), b = NewItem("B"), c = NewItem("C");
  for (auto* x : {a.get(), b.get(), c.get()}) list->Add(I(x));
  // These references keep the metadata alive past Clear, so that the owners can be compared
  // afterwards.
  TRef<TTestMetadata> metadataOfA = MetadataOf(list, 0), metadataOfB = MetadataOf(list, 1);
  list->fRefused.insert(static_cast<IInterface*>(b.get()));
  list->Clear();
  EXPECT_EQ(Titles(list), std::vector<std::string>{"B"});
  EXPECT_EQ(metadataOfA->GetOwner(), nullptr);
  // The refused entry's metadata still reports to the list.
  EXPECT_EQ(metadataOfB->GetOwner(), static_cast<TPersistentList*>(list.get()));
  TObserver observer(fInstance);
  observer.Watch(list.get());
  // Without an owner the change stays in the metadata itself, so only that of B reaches the
  // observer, with 0x10 for State.
  metadataOfA->SetField("State", TVariant(int32_t(5)));
  metadataOfB->SetField("State", TVariant(int32_t(5)));
  EXPECT_EQ(Describe(observer.Log().Messages(), {a, b}), std::vector<std::string>{"LIST_METADATACHANGE B 10"});
}

// ---- where the entries changed ----------------------------------------------------------

// What a list tells of where its entries changed since a state a reader saw
// (as EntryPointers gave it) holds: the entries kept at both ends are the
// ones of that state, and the rest are the entries now.  Head and Tail -1:
// not looked at.
TEST_F(Lists, AListTellsWhereItsEntriesChangedSinceAStateAReaderSaw) {
  struct TCase {
    const char* Name;
    std::function<void(TTestList&)> Change;
    // Whether the list can answer at all. If not, the case ends there, and Head and Tail are not
    // compared.
    bool Told;
    int32_t Head = -1, Tail = -1;
  };
  // Makes a new item at each call, so no two insertions share one.
  auto x = [&] { return I(NewItem("X").get()); };
  // The new list shares the chosen items but has metadata of its own, because Add creates it.
  auto other = [&](std::vector<int> iFrom, TTestList& iList) {
    TRef<TTestList> result = NewList();
    for (int i : iFrom) result->Add(iList.GetListItem(i));
    return result;
  };
  // Each list starts with the eight entries A to H, and Head and Tail count the entries kept at
  // its two ends. Delete(3) keeps three in front and four behind. Move(1, 6) shifts everything
  // from 1 to 6, so only A in front and H behind are kept.
  const std::vector<TCase> cases = {
      {"nothing", [](TTestList&) {}, true, 8, 0},
      {"an insertion at the top", [&](TTestList& l) { l.Insert(0, x()); }, true, 0, 8},
      {"an insertion in the middle", [&](TTestList& l) { l.Insert(3, x()); }, true, 3, 5},
      {"an entry added", [&](TTestList& l) { l.Add(x()); }, true, 8, 0},
      {"the first deleted", [](TTestList& l) { l.Delete(0); }, true, 0, 7},
      {"one in the middle deleted", [](TTestList& l) { l.Delete(3); }, true, 3, 4},
      {"the last deleted", [](TTestList& l) { l.Delete(7); }, true, 7, 0},
      {"a move down", [](TTestList& l) { l.Move(1, 6); }, true, 1, 1},
      {"a move up", [](TTestList& l) { l.Move(6, 1); }, true, 1, 1},
      {"a move to the end", [](TTestList& l) { l.Move(0, 100); }, true, 0, 0},
      {"an entry deleted and its item inserted in its place",
       [](TTestList& l) {
         // The reference keeps the item alive while it has no entry. The entry put back counts as
         // changed although its item is the same, so two are kept in front and five behind.
         TRef<IInterface> item = l.GetListItem(2);
         l.Delete(2);
         l.Insert(2, item);
       },
       true, 2, 5},
      {"changes at both ends in one update",
       [&](TTestList& l) {
         // Deleting G gives A B C D E F H, the insertion A X B C D E F H and the move A X C B D E
         // F H. Only A and H keep their places at the ends, and everything between is given as one
         // range.
         TUpdateScope<TTestList> update(&l);
         l.Delete(6);
         l.Insert(1, x());
         l.Move(2, 3);
       },
       true, 1, 1},
      {"an item's entries removed", [](TTestList& l) { l.Remove(l.GetListItem(4)); }, true, 4, 3},
      {"a clear with a refused entry",
       [](TTestList& l) {
         // Only F survives. It was neither the first nor the last entry before, so nothing is kept
         // at either end and F itself is given as the changed part.
         l.fRefused.insert(l.GetListItem(5).get());
         l.Clear();
       },
       true, 0, 0},
      {"a sync with another order", [&](TTestList& l) { l.Sync(TRef<IBaseList>(other({0, 4, 1, 2, 3, 7, 5}, l).get()), true); }, true, -1, -1},
      {"an append of another list", [&](TTestList& l) { l.Append(TRef<IBaseList>(other({2, 3}, l).get()), true); }, true, 8, 0},
      {"an assignment from another list", [&](TTestList& l) { l.Assign(TRef<ISerializable>(other({7, 6, 5}, l).get())); }, true, 0, 0},
      {"more changes than the list keeps",
       [&](TTestList& l) {
         for (int i = 0; i < 70; ++i) l.Add(x());
       },
       false},
      {"the entries taken over by another list", [&](TTestList& l) { NewList()->TakeOver(l); }, false},
      {"the entries of another list taken over",
       [&](TTestList& l) {
         // The receiving list can still answer, unlike the one that gave its entries away: its
         // eight stay in front and the three new ones follow.
         TRef<TTestList> source = NewList();
         for (int i = 0; i < 3; ++i) source->Add(x());
         l.TakeOver(*source);
       },
       true, 8, 0},
  };
  for (const TCase& test : cases) {
    // Every case needs a new list, since Change leaves other entries and refusals behind.
    TRef<TTestList> list = NewList();
    for (const char* t : {"A", "B", "C", "D", "E", "F", "G", "H"}) list->Add(I(NewItem(t).get()));
    // Bare pointers: some of the old ones may belong to objects that Change has freed, so they are
    // compared but never followed.
    std::vector<IInterface*> items, metadata, itemsNow, metadataNow;
    TBaseList::TEntriesVersion version;
    // Pointers and version come from one call, so that they describe the same state. The version
    // is what the later question starts from.
    list->EntryPointers(items, metadata, version);
    test.Change(*list);
    TBaseList::TEntriesChanged changed;
    ASSERT_EQ(list->EntriesChangedSince(version, int32_t(items.size()), changed), test.Told) << test.Name;
    if (!test.Told) continue;
    list->EntryPointers(itemsNow, metadataNow);
    const size_t n = itemsNow.size(), m = items.size(), head = size_t(changed.Head), tail = size_t(changed.Tail);
    ASSERT_EQ(size_t(changed.Count), n) << test.Name;
    // The kept ends must not overlap in either state, or one entry would count twice and the
    // ranges below would run backwards. That is why an unchanged list gives 8 and 0, not 8 and 8.
    ASSERT_LE(head + tail, std::min(n, m)) << test.Name;
    if (test.Head >= 0) { EXPECT_EQ(changed.Head, test.Head) << test.Name; }
    if (test.Tail >= 0) { EXPECT_EQ(changed.Tail, test.Tail) << test.Name; }
    for (size_t i = 0; i < head; ++i) {
      EXPECT_EQ(itemsNow[i], items[i]) << test.Name << " " << i;
      EXPECT_EQ(metadataNow[i], metadata[i]) << test.Name << " " << i;
    }
    for (size_t j = 0; j < tail; ++j) {
      // Counts from the back, because the lengths may differ. After an insertion n is 9 and m is
      // 8, so j = 0 compares the new entry 8 with the old entry 7.
      EXPECT_EQ(itemsNow[n - 1 - j], items[m - 1 - j]) << test.Name << " " << j;
      EXPECT_EQ(metadataNow[n - 1 - j], metadata[m - 1 - j]) << test.Name << " " << j;
    }
    // Items holds just what lies between the kept ends. For the insertion at 3 that is from 3 up
    // to 9 - 5 = 4, exclusive, so X alone.
    EXPECT_EQ(changed.Items, std::vector<IInterface*>(itemsNow.begin() + ptrdiff_t(head), itemsNow.end() - ptrdiff_t(tail)))
        << test.Name;
    EXPECT_EQ(changed.Metadata,
              std::vector<IInterface*>(metadataNow.begin() + ptrdiff_t(head), metadataNow.end() - ptrdiff_t(tail)))
        << test.Name;
    // The state now, asked about at once: nothing changed.
    TBaseList::TEntriesChanged again;
    // The answer carries its own Version and Count, from which a reader can ask again without
    // another EntryPointers call. An unchanged list puts all its entries into Head.
    ASSERT_TRUE(list->EntriesChangedSince(changed.Version, changed.Count, again)) << test.Name;
    EXPECT_EQ(again.Head, changed.Count) << test.Name;
    EXPECT_TRUE(again.Items.empty()) << test.Name;
  }
}

TEST_F(Lists, AListCannotTellOfAnotherListsStateOrOfOneItsReaderMiscounted) {
  TRef<TTestList> a = NewList(), b = NewList();
  a->Add(I(NewItem("A").get()));
  b->Add(I(NewItem("B").get()));
  std::vector<IInterface*> items, metadata;
  TBaseList::TEntriesVersion version;
  a->EntryPointers(items, metadata, version);
  TBaseList::TEntriesChanged changed;
  // Both lists hold one entry, so the count cannot tell them apart; the version also says which
  // list it came from.
  EXPECT_FALSE(b->EntriesChangedSince(version, 1, changed));
  EXPECT_FALSE(a->EntriesChangedSince(version, 2, changed));
  // A state the list has not reached yet.
  EXPECT_FALSE(a->EntriesChangedSince({version.List, version.Change + 1}, 1, changed));
  a->Add(I(NewItem("C").get()));
  // The list has grown from one entry to two since the version was taken. The count to pass is
  // that of the old state, so 0 is refused and 1 accepted.
  EXPECT_FALSE(a->EntriesChangedSince(version, 0, changed));
  EXPECT_TRUE(a->EntriesChangedSince(version, 1, changed));
}

// ---- Sync ---------------------------------------------------------------------------------

struct TSyncCase {
  const char* Name;
  std::vector<std::string> From;
  std::vector<std::string> To;
  // Titles of items whose deletion the list refuses. They can remain in Expected although To does
  // not contain them.
  std::set<std::string> Refused;
  std::vector<std::string> Expected;
};

TEST_F(Lists, SyncMakesTheListHoldTheOtherListsItemsWithTheFewestChanges) {
  const std::vector<TSyncCase> cases = {
      {"replace first", {"A", "B", "C"}, {"B", "D", "C"}, {}, {"B", "D", "C"}},
      {"to empty", {"A", "B"}, {}, {}, {}},
      {"from empty", {}, {"A", "B"}, {}, {"A", "B"}},
      {"reverse", {"A", "B", "C"}, {"C", "B", "A"}, {}, {"C", "B", "A"}},
      {"same", {"A", "B"}, {"A", "B"}, {}, {"A", "B"}},
      // A refused deletion keeps the entry; the walk goes on and ends.
      {"refused in front", {"A", "R", "B"}, {"B", "C"}, {"R"}, {"R", "B", "C"}},
      {"refused everything", {"R", "S"}, {}, {"R", "S"}, {"R", "S"}},
      {"refused between", {"A", "R", "B"}, {"A", "X", "B"}, {"R"}, {"A", "X", "R", "B"}},
  };
  for (const TSyncCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<std::string, TRef<TTestItem>> items;
    // Gives the same item for the same title, so that "B" in From and "B" in To are one object.
    // With separate items the two lists would share nothing and Sync could keep no entry.
    auto item = [&](const std::string& t) {
      auto& ref = items[t];
      if (!ref) ref = NewItem(t);
      return ref;
    };
    TRef<TTestList> list = NewList(), target = NewList();
    for (const auto& t : c.From) list->Add(I(item(t).get()));
    for (const auto& t : c.To) target->Add(I(item(t).get()));
    for (const auto& t : c.Refused) list->fRefused.insert(static_cast<IInterface*>(item(t).get()));
    // In "refused between", X goes in at index 1, its place in the target, and pushes the refused
    // R behind it, which gives A X R B. In "refused in front", R stays first and the target's
    // order follows it.
    list->Sync(TRef<IBaseList>(target.get()), false);
    EXPECT_EQ(Titles(list), c.Expected);
  }
}

TEST_F(Lists, SyncKeepsTheMetadataOfKeptEntriesAndRunsHooksOnlyForChangedOnes) {
  TRef<TTestItem> a = NewItem("A"), b = NewItem("B"), c = NewItem("C"), d = NewItem("D");
  TRef<TTestList> list = NewList(), target = NewList();
  for (auto* x : {a.get(), b.get(), c.get()}) list->Add(I(x));
  for (auto* x : {b.get(), d.get(), c.get()}) target->Add(I(x));
  MetadataOf(list, 1)->SetField("Note", TVariant("kept"));
  MetadataOf(target, 1)->SetField("Note", TVariant("from target"));
  TRef<TTestMetadata> metadataOfB = MetadataOf(list, 1), metadataOfC = MetadataOf(list, 2);
  // Drops the three inserts recorded while the list was filled.
  list->fHooks.clear();
  TObserver observer(fInstance);
  observer.Watch(list.get());
  list->Sync(TRef<IBaseList>(target.get()), true);
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"B", "D", "C"}));
  // A is deleted at 0, which leaves B C, and D goes in at 1 between them. B and C are neither
  // removed nor inserted again, so they keep their metadata objects.
  EXPECT_EQ(list->fHooks, (std::vector<std::string>{"delete 0", "insert 1"}));
  EXPECT_EQ(MetadataOf(list, 0), metadataOfB);
  EXPECT_EQ(MetadataOf(list, 0)->fNote, "kept");
  EXPECT_EQ(MetadataOf(list, 2), metadataOfC);
  // The inserted entry got a copy of the other list's metadata, not the object itself.
  EXPECT_EQ(MetadataOf(list, 1)->fNote, "from target");
  EXPECT_NE(MetadataOf(list, 1), MetadataOf(target, 1));
  // The deletion and the insertion lie in one update, so observers hear of them once.
  EXPECT_EQ(Describe(observer.Log().Messages(), {}), std::vector<std::string>{"LIST_CHANGE 1"});
}

// ---- adding lists -------------------------------------------------------------------------

TEST_F(Lists, AppendAndInsertListShareTheItemsAndCopyMetadataOnlyWhenAsked) {
  TRef<TTestList> list = NewList(), other = NewList();
  list->Add(I(NewItem("A").get()));
  list->Add(I(NewItem("B").get()));
  other->Add(I(NewItem("X").get()));
  other->Add(I(NewItem("Y").get()));
  MetadataOf(other, 0)->SetField("State", TVariant(int32_t(7)));

  // Puts both entries before index 1 in their own order. The flag asks for the metadata to be
  // copied, which brings the State of 7 along.
  list->InsertList(1, TRef<IBaseList>(other.get()), true);
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"A", "X", "Y", "B"}));
  EXPECT_EQ(list->GetListItem(1), other->GetListItem(0));
  EXPECT_EQ(MetadataOf(list, 1)->fState, 7);

  // At the end the entries are appended, still honouring the flag.
  list->InsertList(99, TRef<IBaseList>(other.get()), false);
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"A", "X", "Y", "B", "X", "Y"}));
  // Entry 4 is the second X, added without copying, so its metadata is new and State is 0 instead
  // of 7.
  EXPECT_EQ(MetadataOf(list, 4)->fState, 0);
  // Only an index past the end is taken as the end; a negative one is an error.
  EXPECT_THROW(list->InsertList(-1, TRef<IBaseList>(other.get()), false), EListError);

  // A list appended to itself adds each of its entries once.
  TRef<TTestList> self = NewList();
  self->Add(I(NewItem("S").get()));
  // Source and target are the same list, which grows while it is read. A loop that went by the
  // current count would never end, so only the entry present at the start may be added.
  self->Append(TRef<IBaseList>(self.get()), true);
  EXPECT_EQ(Titles(self), (std::vector<std::string>{"S", "S"}));
}

TEST_F(Lists, FindItemByGUIDCountsOnlyItemsOfTheInterface) {
  TRef<TTestList> list = NewList();
  TRef<TOtherItem> other = CreateObject<TOtherItem>(TRef<IInstanceData>(fInstance.get()));
  list->Add(I(NewItem("A").get()));
  list->Add(I(other.get()));
  list->Add(I(NewItem("B").get()));
  TRef<IBaseList> base(list.get());
  // The index counts only items that have the interface: the TOtherItem between them is passed
  // over, so 1 means B, which stands at position 2 of the list.
  EXPECT_EQ(dynamic_cast<TTestItem*>(FindListItem<ITestItem>(base, 1).get())->fTitle, "B");
  EXPECT_EQ(FindListItem<IOtherItem>(base, 0).get(), static_cast<IOtherItem*>(other.get()));
  try {
    FindListItem<IOtherItem>(base, 1);
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "No such item");
  }
}

TEST_F(Lists, ANonPersistentItemIsRefusedByAPersistentList) {
  TRef<TTestList> list = NewList();
  TRef<TObserveAdapter> plain = CreateObject<TObserveAdapter>(TRef<IInstanceData>(fInstance.get()));
  // A plain observable object is no persistent list item. The failed cast must leave the list as
  // it was, hence the count of 0 below.
  EXPECT_THROW(list->Add(I(plain.get())), EInvalidCast);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_THROW(list->Add(nullptr), EInvalidPointer);
}

TEST_F(Lists, AnObservableListTakesAnyItemWithoutMetadata) {
  TRef<TObservableList> list = CreateObject<TObservableList>(TRef<IInstanceData>(fInstance.get()));
  TRef<TObserveAdapter> plain = CreateObject<TObserveAdapter>(TRef<IInstanceData>(fInstance.get()));
  EXPECT_EQ(list->Add(I(plain.get())), 0);
  // Lists at this level create no metadata, and asking for it gives null instead of an error.
  EXPECT_EQ(list->GetListItemMetadata(0), nullptr);
  EXPECT_EQ(list->IndexOf(I(plain.get())), 0);
  EXPECT_EQ(list->IndexOfID(plain->GetObjectID()), 0);
  TRef<IBaseList> empty = list->CreateEmpty();
  EXPECT_EQ(empty->GetCount(), 0);
  EXPECT_TRUE(empty->IsEmpty());
}

// ---- copies ---------------------------------------------------------------------------------

TEST_F(Lists, CloneCopiesTheMetadataAndWithMetadataAlsoTheItems) {
  TRef<TTestList> list = NewList();
  list->Add(I(NewItem("A", 1).get()));
  MetadataOf(list, 0)->SetField("Note", TVariant("n"));

  // With false the items are shared and only the metadata is copied, so a later change to A would
  // show in both lists, but a new note in just one.
  TRef<IPersistentList> shared = list->Clone(false);
  EXPECT_EQ(shared->GetListItem(0), list->GetListItem(0));
  TRef<IPersistentListItemMetadata> copied = shared->GetPersistentListItemMetadata(0);
  EXPECT_NE(TRef<IInterface>(copied.get()), list->GetListItemMetadata(0));
  EXPECT_EQ(copied->GetField("Note").AsString(), "n");
  // The copy's metadata shares the copy's lock.
  auto* copiedImpl = dynamic_cast<TPersistentListItemMetadata*>(copied.get());
  auto* sharedImpl = dynamic_cast<TPersistentList*>(shared.get());
  EXPECT_EQ(copiedImpl->GetLock(), sharedImpl->GetLock());
  EXPECT_NE(copiedImpl->GetLock(), list->GetLock());

  TRef<IPersistentList> cloned = list->Clone(true);
  EXPECT_NE(cloned->GetListItem(0), list->GetListItem(0));
  // Title, Value and Note all go into the XML, so equal text shows that item and metadata fields
  // both came across.
  EXPECT_EQ(cloned->GetXML(false), list->GetXML(false));

  // A list copied from itself keeps its entries.
  list->Copy(TRef<IPersistentList>(list.get()), false);
  // If Copy emptied its target before reading the source, nothing would be left here, since both
  // are the same list.
  EXPECT_EQ(Titles(list), std::vector<std::string>{"A"});
  EXPECT_EQ(MetadataOf(list, 0)->fNote, "n");
}

TEST_F(Lists, MetadataKeptAfterItsListIsGoneReportsToNoList) {
  TRef<TTestMetadata> metadata;
  {
    TRef<TTestList> list = NewList();
    list->Add(I(NewItem("A").get()));
    // This reference outlives the block, so the metadata remains when the list is destroyed at its
    // end.
    metadata = MetadataOf(list, 0);
    EXPECT_EQ(metadata->GetOwner(), static_cast<TPersistentList*>(list.get()));
  }
  // The dying list has cleared the back pointer. Otherwise the SetField below would report to an
  // object that no longer exists.
  EXPECT_EQ(metadata->GetOwner(), nullptr);
  metadata->SetField("State", TVariant(int32_t(2)));
  EXPECT_EQ(metadata->fState, 2);
}

TEST_F(Lists, SetTagWithTheCurrentValueSendsNothing) {
  TRef<TTestList> list = NewList();
  TRef<TTestItem> a = NewItem("A");
  list->Add(I(a.get()));
  TObserver observer(fInstance);
  observer.Watch(list.get());
  TRef<TTestMetadata> metadata = MetadataOf(list, 0);
  // The tag starts at 0, so this changes nothing.
  metadata->SetTag(0);
  EXPECT_EQ(observer.Log().Count(), 0u);
  metadata->SetTag(4);
  EXPECT_EQ(metadata->GetTag(), 4);
  // A tag change reports all 32 bits instead of the bit of one field.
  EXPECT_EQ(Describe(observer.Log().Messages(), {a}), std::vector<std::string>{"LIST_METADATACHANGE A FFFFFFFF"});
}

// ---- stored forms ---------------------------------------------------------------------------

TEST_F(Lists, XMLFormHoldsOneElementPerEntryWithItemAndMetadataFieldsAndReadsBack) {
  TRef<TTestList> list = NewList();
  list->fName = "Morning";
  list->Add(I(NewItem("A", 1).get()));
  list->Add(I(NewItem("B").get()));
  MetadataOf(list, 0)->SetField("State", TVariant(int32_t(2)));
  MetadataOf(list, 1)->SetField("Note", TVariant("x"));

  TRef<ISXMLDocument> document = list->GetXMLDoc();
  TRef<ISXMLNode> root = document->GetDocumentElement();
  EXPECT_EQ(root->GetNodeName(), "TestList");
  EXPECT_FALSE(root->HasAttribute("Class"));
  // Name is declared as an XML attribute in TTestList, so it sits on the root and the child nodes
  // are the entries alone.
  EXPECT_EQ(root->GetAttribute("Name"), "Morning");
  TRef<ISXMLNodeList> children = root->GetChildNodes();
  ASSERT_EQ(children->GetCount(), 2);
  EXPECT_EQ(children->GetItem(0)->GetXML(false),
            "<Item Class=\"TestItem\"><Title>A</Title><Value>1</Value><State>2</State></Item>");
  // Item and metadata fields stand side by side in one element. Value and State are 0 here, their
  // default, and so are missing.
  EXPECT_EQ(children->GetItem(1)->GetXML(false), "<Item Class=\"TestItem\"><Title>B</Title><Note>x</Note></Item>");

  TRef<TTestList> loaded = NewList();
  // Gives the list an entry before the load, to show that loading replaces the entries and does
  // not append to them.
  loaded->Add(I(NewItem("old").get()));
  loaded->LoadFromXML(root);
  EXPECT_EQ(loaded->fName, "Morning");
  EXPECT_EQ(Titles(loaded), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(MetadataOf(loaded, 0)->fState, 2);
  EXPECT_EQ(MetadataOf(loaded, 1)->fNote, "x");
  EXPECT_EQ(loaded->fInitialized, 2);
  EXPECT_EQ(loaded->GetXML(true), list->GetXML(true));
}

TEST_F(Lists, AnUnknownClassStopsTheLoadAndKeepsTheEntriesReadSoFar) {
  TRef<TTestList> list = NewList();
  TRef<ISXMLDocument> document = CreateXMLDocFromXML(
      "<TestList><Item Class=\"TestItem\"><Title>A</Title></Item><Item Class=\"Nope\"/>"
      "<Item Class=\"TestItem\"><Title>B</Title></Item></TestList>");
  try {
    list->LoadFromXML(document->GetDocumentElement());
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown class: Nope");
  }
  // The first entry is already in the list when the unknown class is met, and the third element is
  // not reached. A caller that catches the exception holds a partly loaded list.
  EXPECT_EQ(Titles(list), std::vector<std::string>{"A"});
}

TEST_F(Lists, AListClassWithoutGUIDsCannotLoad) {
  TRef<TNoGUIDList> list = CreateObject<TNoGUIDList>(TRef<IInstanceData>(fInstance.get()));
  try {
    // The element has no entries and still the load throws, so a list class needs its GUIDs
    // whether or not an item is to be created.
    list->LoadFromXML(CreateXMLDocFromXML("<TNoGUIDList/>")->GetDocumentElement());
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot determine PersistentList GUIDs for TNoGUIDList");
  }
  TRef<TActionLikeList> actions = CreateObject<TActionLikeList>(TRef<IInstanceData>(fInstance.get()));
  EXPECT_EQ(actions->GetGUID(), ITestList::IID);
  EXPECT_EQ(actions->GetItemGUID(), ITestItem::IID);
  EXPECT_EQ(actions->GetClipboardFormatName(), "Tessaron ActionList");
}

TEST_F(Lists, KeyValueFormHasAnItemsArrayOfMergedObjectsAndReadsBack) {
  TRef<TTestList> list = NewList();
  list->fName = "Evening";
  list->Add(I(NewItem("A", 3).get()));
  list->Add(I(CreateObject<TOtherItem>(TRef<IInstanceData>(fInstance.get())).get()));
  MetadataOf(list, 0)->SetField("Note", TVariant("n"));

  TRef<IPersistentObject> saved = list->Save(0)->AsObject();
  // FindString returns its second argument if the key is missing, so "none" shows that the list
  // stores no class for itself. The entries do, since a load must choose between item classes.
  EXPECT_EQ(saved->FindString("Class", "none"), "none");
  EXPECT_EQ(saved->FindString("Name", ""), "Evening");
  TRef<IPersistentArray> items;
  ASSERT_TRUE(saved->FindArray("Items", items));
  ASSERT_EQ(items->GetCount(), 2);
  // The item's fields come first, then its class, then the metadata's fields. State is at its
  // default and left out.
  EXPECT_EQ(items->GetItem(0)->AsJSon(false, false), R"({"Title":"A","Value":3,"Class":"TestItem","Note":"n"})");
  EXPECT_EQ(items->GetItem(1)->AsObject()->FindString("Class", ""), "OtherItem");

  TRef<TTestList> loaded = NewList();
  loaded->Load(TRef<IPersistentStorage>(saved.get()));
  EXPECT_EQ(loaded->fName, "Evening");
  EXPECT_EQ(loaded->GetCount(), 2);
  EXPECT_EQ(MetadataOf(loaded, 0)->fNote, "n");
  EXPECT_EQ(loaded->Save(0)->AsJSon(false, false), saved->AsJSon(false, false));

  // Without "Items" the list stays empty.
  loaded->Load(PersistentStorageFromJSON(R"({"Name":"x"})"));
  // The list held two entries before this load, so they are removed even when the storage has none
  // to put in their place.
  EXPECT_EQ(loaded->GetCount(), 0);
}

TEST_F(Lists, FilesHoldTheIndentedXMLForm) {
  test::TTempDir dir;
  TRef<TTestList> list = NewList();
  list->Add(I(NewItem("A").get()));
  list->SaveToFile(dir / "list.xml");
  const std::string bytes = test::ReadFileBytes(dir / "list.xml");
  // With position 0, rfind can match only at the very start, so this checks the prefix of the
  // file.
  EXPECT_EQ(bytes.rfind("<?xml", 0), 0u);
  TRef<TTestList> loaded = NewList();
  loaded->LoadFromFile(dir / "list.xml");
  EXPECT_EQ(Titles(loaded), std::vector<std::string>{"A"});
}

TEST_F(Lists, EqualSavedContentGivesEqualHashes) {
  TRef<TTestItem> item = NewItem("A", 1);
  TRef<ISerializable> clone = item->Clone();
  const std::string hash = item->GetHash();
  ASSERT_EQ(hash.size(), 32u);
  EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The clone is another object with the same content, and the hash follows the content.
  EXPECT_EQ(dynamic_cast<TTestItem*>(clone.get())->GetHash(), hash);
  item->SetField("Value", TVariant(int32_t(2)));
  EXPECT_NE(item->GetHash(), hash);
}

TEST(DummyProgressIndicator, RemembersOnlyACancel) {
  TRef<IProgressIndicator> progress(new TDummyProgressIndicator());
  progress->StartProgress();
  progress->SetMax(10);
  progress->StepIt();
  // The dummy answers a failure with skip, so work under it goes on without a question to anyone.
  EXPECT_EQ(progress->SkipRetryAbort("failed"), srtSkip);
  EXPECT_FALSE(progress->WasCanceled());
  progress->Cancel();
  EXPECT_TRUE(progress->WasCanceled());
  // A sub-indicator does not take over the cancel of its parent, so code that watches only the
  // sub-indicator does not see it.
  EXPECT_FALSE(progress->CreateSubIndicator()->WasCanceled());
}

}  // namespace

}  // namespace tessaron
