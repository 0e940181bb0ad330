// The liquid cartwall: pages of cart items laid out freely on a grid of
// cells that scales with the window.  Each item keeps its place and size in
// whole cells and the playlist item it plays; a click on it asks the item's
// player to play it.  The content lives in a module of its own, whose
// observers receive "PAGELIST_CHANGE" (pages added, removed or renamed) and
// "PAGE_CHANGE" (items of a page added, moved or resized; data: the page
// index).  The module, its pages and their items share one lock.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Modules.h"
#include "interfaces/Objects.h"

namespace tessaron {

class IPlaylistItem;

inline constexpr const char* LIQUIDCARTWALL_PAGELIST_CHANGE = "PAGELIST_CHANGE";
inline constexpr const char* LIQUIDCARTWALL_PAGE_CHANGE = "PAGE_CHANGE";

// What plays an item when its window is clicked.
class ILiquidCartwallPlayer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2FC90158-8BE0-4806-8B1E-129BCF0E51B2}");
  // False when the item could not be played (the reason is in the system log).
  virtual bool Play() = 0;
};

// One item: left, top, width and height in cells; changes go between the
// item's BeginUpdate and EndUpdate.
class ILiquidCartwallItem : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{66ACA8E0-0D4A-4DE3-AF67-E620643F7F23}");
  virtual int32_t GetLeft() = 0;
  virtual void SetLeft(int32_t iValue) = 0;
  virtual int32_t GetTop() = 0;
  virtual void SetTop(int32_t iValue) = 0;
  virtual int32_t GetWidth() = 0;
  virtual void SetWidth(int32_t iValue) = 0;
  virtual int32_t GetHeight() = 0;
  virtual void SetHeight(int32_t iValue) = 0;
  virtual TRef<IPlaylistItem> GetPlaylistItem() = 0;
  virtual TRef<ILiquidCartwallPlayer> GetPlayer() = 0;
};

class ILiquidCartwallItemList : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{F3B49EA0-E55A-4FEC-8312-39F729C5E116}");
  virtual int32_t GetCount() = 0;
  virtual TRef<ILiquidCartwallItem> GetItem(int32_t iIndex) = 0;
  // A new item for a copy of iItem, one cell large at the top left.
  virtual TRef<ILiquidCartwallItem> AddItem(const TRef<IPlaylistItem>& iItem) = 0;
  virtual void DeleteItem(int32_t iIndex) = 0;
};

class ILiquidCartwallPage : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{96953B3E-E4A8-418C-A0AB-B5692DB36F77}");
  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& iValue) = 0;
  virtual TRef<ILiquidCartwallItemList> GetItems() = 0;
};

class ILiquidCartwallPageList : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8E014E44-4CBD-46FF-8DB3-AAED75289777}");
  virtual int32_t GetCount() = 0;
  virtual TRef<ILiquidCartwallPage> GetPage(int32_t iIndex) = 0;
  virtual TRef<ILiquidCartwallPage> AddPage(const std::string& iCaption) = 0;
  virtual void DeletePage(int32_t iIndex) = 0;
};

class ILiquidCartwallModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{EBD60199-C060-43D0-8C94-2AB842B47C70}");
  virtual TRef<ILiquidCartwallPageList> GetPages() = 0;
  virtual int32_t GetGridColumns() = 0;
  virtual int32_t GetGridRows() = 0;
};

}  // namespace tessaron
