// The fixture of the file type handler tests: an item test instance with
// the general and the MPEG file type handlers, items made by class or as
// the program imports a file, and a temporary folder for the files.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "audio/FileTypeHandlers.h"
#include "model/FilePlaylistItem.h"
#include "model/ItemTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {

class FileTypeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = NewItemTestInstance();
    RegisterBassFileTypeHandler(Factory());
    RegisterMPEGFileTypeHandlers(Factory());
  }
  TRef<IFactory> Factory() { return TRef<IFactory>(fInstance->fFactory.get()); }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }
  void SetOptions(std::initializer_list<TFileImportOption> iOptions) {
    TFileImportOptions options;
    for (TFileImportOption o : iOptions) options.Include(o);
    fInstance->fFactory->SetFileImportOptions(options);
  }
  TRef<IFilePlaylistItem> NewItem(const std::string& iFilename) {
    TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(CreatePlaylistItemByClassID(Instance(), "File"));
    item->SetFilename(iFilename);
    return item;
  }
  // The item made as the program makes it from a file.
  TRef<IFilePlaylistItem> Import(const std::string& iFilename) {
    TFileImportTasks tasks;
    for (TFileImportTask t : {fitTags, fitNativeTags, fitDuration}) tasks.Include(t);
    return CreateFilePlaylistItem(Instance(), iFilename, tasks);
  }

  TRef<TItemTestInstance> fInstance;
  TTempDir fDir;
};

}  // namespace tessaron::test
