#include "app/LogInterfaceList.h"

#include "app/TextFormat.h"
#include "framework/ConfigStringList.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

TLogInterfaceList::TLogInterfaceList(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fChangeMessage = "LIST_CHANGE";
}

TLogInterfaceList::~TLogInterfaceList() {
  for (auto& item : fItems) {
    try {
      item->SetActive(false);
    } catch (...) {
    }
  }
}

int32_t TLogInterfaceList::GetCount() {
  BeginRead();
  int32_t result = int32_t(fItems.size());
  EndRead();
  return result;
}

void TLogInterfaceList::Clear() {
  BeginUpdate();
  try {
    while (!fItems.empty()) {
      TRef<ILogInterface> item = fItems.back();
      fItems.pop_back();
      fChanged |= 1;
      item->SetActive(false);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

bool TLogInterfaceList::GetActive() {
  BeginRead();
  bool result = fActive;
  EndRead();
  return result;
}

void TLogInterfaceList::SetActive(bool iValue) {
  BeginRead();
  try {
    if (iValue != fActive) {
      fActive = iValue;
      for (auto& item : fItems) item->SetActive(iValue);
    }
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
}

TRef<IConfigValuesList> TLogInterfaceList::GetConfig() {
  TRef<TConfigStringListList> result = MakeRef<TConfigStringListList>();
  BeginRead();
  try {
    for (auto& item : fItems) {
      TRef<IConfigValues> values = item->GetConfig();
      if (!values) values = TRef<IConfigValues>(new TConfigStringList());
      std::string classID = item->GetObjectClassID();
      if (!classID.empty()) values->Insert(0, "Type=" + classID);
      result->Add(TRef<IInterface>(static_cast<IConfigValues*>(values.get())));
    }
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
  return TRef<IConfigValuesList>(result);
}

TRef<ILogInterface> TLogInterfaceList::CreateEntry(const TRef<IConfigValues>& iValues) {
  TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>();
  TFactoryClassList classes;
  if (factory) classes = factory->GetClasses(ILogInterface::IID);
  std::string type = iValues->ReadString("Type", "");
  TRef<IFactoryClass> theClass;
  if (!type.empty()) {
    for (auto& c : classes)
      if (c && c->GetClassID() == type) {
        theClass = c;
        break;
      }
    if (!theClass) throw Exception(FormatMessageText("Unknown class: %s", {type}));
  } else {
    if (classes.size() != 1) throw Exception(Translate("Type is not specified."));
    theClass = classes.front();
  }
  TRef<ILogInterface> item = Supports<ILogInterface>(theClass->CreateInstance(fInstance));
  if (!item) throw EInvalidCast(FormatMessageText("Class %s is no log interface", {theClass->GetClassID()}));
  item->SetConfig(iValues);
  return item;
}

void TLogInterfaceList::SetConfig(const TRef<IConfigValuesList>& iConfig) {
  BeginUpdate();
  try {
    Clear();
    int32_t count = iConfig ? iConfig->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
      TRef<IConfigValues> values = iConfig->GetItem(i);
      if (!values) continue;
      try {
        Add(CreateEntry(values));
      } catch (const Exception& e) {
        ReportError(FormatMessageText(Translate("Error creating object %s: %s"),
                                      {values->ReadString("Type", ""), e.Message()}));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int32_t TLogInterfaceList::Add(const TRef<ILogInterface>& iItem) {
  if (!iItem) throw EInvalidPointer("A log interface list holds no empty entries");
  BeginUpdate();
  int32_t index;
  try {
    fItems.push_back(iItem);
    index = int32_t(fItems.size()) - 1;
    fChanged |= 1;
    iItem->SetActive(fActive);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return index;
}

TRef<ILogInterface> TLogInterfaceList::GetItem(int32_t iIndex) {
  BeginRead();
  if (iIndex < 0 || size_t(iIndex) >= fItems.size()) {
    EndRead();
    throw ERangeError("List index out of bounds (" + std::to_string(iIndex) + ")");
  }
  TRef<ILogInterface> result = fItems[size_t(iIndex)];
  EndRead();
  return result;
}

void TLogInterfaceList::ReportError(const std::string& iText) {
  TRef<ILogger> logger = fInstance ? fInstance->GetLogger() : TRef<ILogger>();
  if (logger) logger->SystemLog(lcError, iText);
}

template <class F>
void TLogInterfaceList::ForEachInterface(F&& iCall) {
  BeginRead();
  // A copy, so an interface that reports an error (and so reaches the system
  // log) never sees the list change under it.
  std::vector<TRef<ILogInterface>> items = fItems;
  try {
    for (auto& item : items) {
      try {
        iCall(item);
      } catch (const Exception& e) {
        std::string caption;
        try {
          caption = item->GetCaption();
        } catch (...) {
        }
        ReportError(FormatMessageText(Translate("Logging error (%s): %s"), {caption, e.Message()}));
      }
    }
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
}

void TLogInterfaceList::StartLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID) {
  ForEachInterface([&](const TRef<ILogInterface>& i) { i->StartLog(iItem, iRegion, iUniqueID); });
}

void TLogInterfaceList::StopLog(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, double iDuration,
                                const std::string& iUniqueID) {
  ForEachInterface([&](const TRef<ILogInterface>& i) { i->StopLog(iItem, iRegion, iDuration, iUniqueID); });
}

}  // namespace tessaron
