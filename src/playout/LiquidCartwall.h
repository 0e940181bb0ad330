// The liquid cartwall module: pages of cart items on a grid of cells.
//
// - The grid has "GridColumns" by "GridRows" cells (category
//   "liquidcartwall", section "Grid", 10 by 10 unless configured, each
//   limited to 1 ... 100).
// - The content is kept in the same category: section "Pages" with "Count",
//   one section "Page<p>" per page with "Caption" and "Count", and one
//   section "Page<p>_Item<i>" per item with "Left", "Top", "Width",
//   "Height" (cells) and "Item" (the playlist item's XML).  It is read by
//   Load and written (and flushed) at the end of every update that changed
//   it, so the content survives a restart.  An item that does not read is
//   left out and logged; the rest loads.
// - An item keeps its cells inside the grid: a left or top outside is
//   clamped to the last cell, a width or height to 1 ... what remains.
// - Playing an item (a click on its window) loads a copy of it into the
//   first empty cart of the engine's cartwall and starts it as soon as the
//   cart has loaded it; without an empty cart nothing plays and a warning
//   goes to the system log.
// - The module, its page list, pages, item lists and items share the
//   module's lock; the end of every changing update of any of them ends in
//   one update of the module, which sends "PAGELIST_CHANGE" and/or
//   "PAGE_CHANGE" to the module's observers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "interfaces/LiquidCartwall.h"

namespace tessaron {

class TLiquidCartwallPageList;

// Change bits of the module.
constexpr uint32_t LIQUIDCARTWALL_CHANGE_PAGES = 1;
constexpr uint32_t LIQUIDCARTWALL_CHANGE_ITEMS = 2;

class TLiquidCartwallModule : public TBaseModule, public virtual ILiquidCartwallModule {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLiquidCartwallModule, .ID = "LiquidCartwallModule", .Description = "Liquid Cartwall");
  explicit TLiquidCartwallModule(const TRef<IInstanceData>& iInstance);
  ~TLiquidCartwallModule() override;

  std::string GetDescription() override;
  // Reads the grid and the content.
  void Initialize() override;

  TRef<ILiquidCartwallPageList> GetPages() override;
  int32_t GetGridColumns() override;
  int32_t GetGridRows() override;

  // Replaces the content by what the configuration holds.
  void Load();
  // Writes the content to the configuration and flushes it.
  void Save();
  // Called by the parts inside their update (the shared lock held).
  void ContentChanged(uint32_t iBits);

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void PostChangeMessage() override;

 private:
  int32_t fGridColumns = 10;
  int32_t fGridRows = 10;
  TRef<TLiquidCartwallPageList> fPages;
  bool fLoading = false;
};

}  // namespace tessaron
