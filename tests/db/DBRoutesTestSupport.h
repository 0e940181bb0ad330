// The route tests' database: a TDBTest whose instance has a factory with the
// item model's classes and the hour template classes, and a few regions, so
// that items, containers, region containers and templates can be stored.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "db/DBTemplate.h"
#include "db/DBTestSupport.h"
#include "framework/StringsAdapter.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron::test {

// A test instance with three regions (the main region and two more).
class TRegionTestInstance : public TTestInstance {
 public:
  TRef<IStrings> GetRegions() override {
    TRef<IStrings> regions(new TStringsAdapter());
    for (const char* name : {"Main", "Left", "Right"}) regions->Add(name);
    return regions;
  }
};

class TDBRoutesTest : public TDBTest {
 protected:
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped()) return;
    fInstance = TRef<TTestInstance>(new TRegionTestInstance());
    TRef<TFactory> factory = MakeRef<TFactory>(fInstance.get());
    fInstance->SetFactory(TRef<IFactory>(factory));
    RegisterItemModelClasses(TRef<IFactory>(factory));
    RegisterDBTemplateClasses(TRef<IFactory>(factory));
  }

  IInstanceData* Instance() { return fInstance.get(); }

  // The message of the error a request raises ("" when it succeeds).
  std::string ErrorOf(const std::string& iMethod, const std::string& iURL, const std::string& iUploadJSON = {},
                      const std::vector<std::string>& iParameters = {}, TDBUserLevel iLevel = ulAdmin) {
    try {
      Request(iMethod, iURL, iUploadJSON, iParameters, iLevel);
    } catch (const std::exception& e) {
      return ServerMessage(e.what());
    }
    return {};
  }

  // Every row of the tables the routes write, as text: a picture of the
  // database to compare before and after a request.
  // With iMarkNulls a NULL shows as "<NULL>", apart from an empty text.
  std::string Snapshot(bool iMarkNulls = false) {
    std::string text;
    std::istringstream tables(
        "config stations folders folder_config storages items item_folders item_attributes item_cuemarkers "
        "item_cuedata item_containercontent item_icons item_restrictions artistgroups playlist playlist_attributes "
        "subplaylists templates template_assignment playlistlog");
    std::string table;
    while (tables >> table) {
      text += table + ":";
      TRef<ISQLResultSet> rows =
          fDatabase->Connection()->PrepareStatement("SELECT * FROM " + table)->ExecuteQueryPrepared();
      std::vector<std::string> lines;
      while (rows->Next()) {
        std::string line;
        for (int c = 1;; ++c) {
          try {
            line += (iMarkNulls && rows->IsNull(c) ? std::string("<NULL>") : rows->GetString(c)) + "|";
          } catch (const std::exception&) {
            break;
          }
        }
        lines.push_back(line);
      }
      std::sort(lines.begin(), lines.end());
      for (const std::string& line : lines) text += line + ";";
      text += "\n";
    }
    return text;
  }
};

}  // namespace tessaron::test
