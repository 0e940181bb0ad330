// The browsers' tests: an instance with a recycle bin, the supported file
// extensions of a studio (".flac", ".mp3", ".wav") and a settable time
// correction, and a test browser class that records its commands.
#pragma once

#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "GUIConfigTestSupport.h"
#include "audio/FileTypeHandlers.h"
#include "model/FilePlaylistItem.h"
#include "framework/Enum.h"
#include "framework/StringsAdapter.h"
#include "browsers/Browser.h"
#include "browsers/BrowserHost.h"
#include "gui/GUIHelpers.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/XML.h"
#include "model/RecycleBinPlaylist.h"

namespace tessaron::test {

class TBrowserTestInstance : public TGUIConfigTestInstance {
 public:
  void EndOfTest() override {
    fRecycleBin = nullptr;
    TGUIConfigTestInstance::EndOfTest();
  }
  ~TBrowserTestInstance() override { fRecycleBin = nullptr; }
  TRef<IRecycleBinPlaylist> GetRecycleBin() override {
    if (!fRecycleBin) fRecycleBin = CreateRecycleBin(TRef<IInstanceData>(this));
    return fRecycleBin;
  }
  TRef<IStrings> GetSupportedFileExtensions() override {
    TRef<IStrings> result(new TStringsAdapter());
    for (const char* extension : {".flac", ".mp3", ".wav"}) result->Add(extension);
    return result;
  }
  TDateTime GetTimeCorrection() override { return fTimeCorrection; }
  void SetTimeCorrection(TDateTime iValue) override { fTimeCorrection = iValue; }

 private:
  TRef<IRecycleBinPlaylist> fRecycleBin;
  TDateTime fTimeCorrection = 0;
};

// With the general file type handler, so that files become items with
// their durations.
inline TRef<TBrowserTestInstance> NewBrowserTestInstance() {
  TRef<TBrowserTestInstance> instance(new TBrowserTestInstance());
  instance->Start();
  RegisterBassFileTypeHandler(instance->GetFactory());
  InstallFileItemCreator(instance->GetFactory());
  return instance;
}

// A mono file of silence of iSeconds made by sox (its type from the name).
inline void MakeSilence(const std::filesystem::path& iPath, double iSeconds, int iRate = 22050) {
  const std::string command = "sox -q -n -r " + std::to_string(iRate) + " -c 1 -b 16 '" + iPath.string() +
                              "' trim 0 " + std::to_string(iSeconds);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A browser on a one-column tree of three rows, which records the commands
// it receives and saves the attribute "Note".
class TTestTreeBrowser : public TBaseVTBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestTreeBrowser, .ID = "TestTreeBrowser", .Description = "Test Tree");
  using TBaseVTBrowserForm::TBaseVTBrowserForm;
  TBrowserImage GetImage() override { return BI_FILE; }
  void ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) override {
    fCommands.push_back(TEnum<TBrowserCommand>::ToKey(iCommand) + "(" + iParameters + ")");
    TBaseVTBrowserForm::ExecuteBrowserCommand(iCommand, iParameters);
  }
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) override {
    TRef<ISXMLNode> node = TBaseVTBrowserForm::SaveAsXML(iDocument);
    if (!fNote.empty()) node->SetAttribute("Note", fNote);
    return node;
  }
  std::vector<std::string> fCommands;
  std::string fNote;

 protected:
  void ReadXML(const TRef<ISXMLNode>& iXML) override {
    fNote = iXML->GetAttribute("Note");
    TBaseVTBrowserForm::ReadXML(iXML);
  }
  void FormCreate() override {
    TBaseVTBrowserForm::FormCreate();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* model = new QStandardItemModel(this);
    for (const char* text : {"one", "two", "three"}) model->appendRow(new QStandardItem(text));
    fVirtualTree = new QTreeView(this);
    fVirtualTree->setModel(model);
    fVirtualTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fVirtualTree->setCurrentIndex(model->index(0, 0));
    fVirtualTree->selectionModel()->clearSelection();
    layout->addWidget(fVirtualTree);
    LoadSkinSettings();
  }
};

}  // namespace tessaron::test
