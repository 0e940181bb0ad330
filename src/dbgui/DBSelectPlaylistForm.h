// "Select Playlist": one week of hour playlists as a grid of 24 hours by 7
// days, to pick the hour the database window shows.  Each cell tells
// whether the hour has a playlist and how long it is, "empty" or "(short)"
// of its target beside the sign of each state ("Duration"), what an
// error check found ("Error Check"), or the value of one playlist attribute
// (one view per attribute).  The grid's menu checks the playlists of an
// hour, a day or the week for errors and deletes them (users from the DJ
// level up).
//
// Settings: "preferences", section "DBSelectPlaylist " + the connection's
// unique ID, key "ViewMode" (the view's tab index).
//
// GUI thread only; the database is asked synchronously.
#pragma once

#include <QDialog>
#include <array>
#include <string>

#include "interfaces/ConfigObjects.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTabBar;
class QTableWidget;

namespace tessaron {

class TDBSelectPlaylistForm : public QDialog {
 public:
  // One hour of the shown week.
  struct TCell {
    int ItemCount = 0;
    double Duration = 0;  // seconds
    TRef<IStrings> Attributes;
    TRef<IStrings> Errors;  // nil until checked
  };
  enum { vmDuration = 0, vmErrorCheck = 1 };

  TDBSelectPlaylistForm(QWidget* iOwner, TDateTime iSlot, int iSubPlaylist, const TRef<IDBConnection>& iDatabase,
                        const TRef<IInstanceData>& iInstance);
  ~TDBSelectPlaylistForm() override;

  TDateTime SelectedSlot() const noexcept { return fSelectedSlot; }
  int SubPlaylist() const noexcept { return fSubPlaylist; }
  TDateTime Week() const noexcept { return fWeek; }
  const TCell& Cell(int iDay, int iHour) const { return fData[size_t(iDay - 1)][size_t(iHour)]; }
  // The text and icon (0 full, 1 short or errors, 2 empty, 3 not checked,
  // -1 none) of a grid cell (column 0: the hour).
  std::string CellText(int iRow, int iColumn) const;
  int CellIcon(int iRow, int iColumn) const;

  void LoadWeek(TDateTime iWeek);
  void Previous() { LoadWeek(fWeek - 7); }
  void Next() { LoadWeek(fWeek + 7); }
  void SelectSubPlaylist(int iIndex);
  // A double click on a cell.
  void CellDoubleClicked(int iRow, int iColumn);
  // The error check of the focused cell's hour (0), day (1) or week (2).
  void CheckForErrors(int iRange);
  // Deleting the focused hour (0), day (1) or week (2) after asking.
  void DeletePlaylists(int iRange);

  QPushButton* btnPrevious = nullptr;
  QPushButton* btnNext = nullptr;
  QLabel* lblWeek = nullptr;
  QTabBar* tcSubPlaylist = nullptr;
  QTableWidget* vstGrid = nullptr;
  QTabBar* tsViewMode = nullptr;
  QMenu* pmGrid = nullptr;
  std::array<QAction*, 3> acCheck{};
  std::array<QAction*, 3> acDelete{};
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void Repaint();
  void FitColumns();
  // The shown sub-playlist's target duration in seconds.
  double TargetDuration() const;
  void FocusChanged(int iRow, int iColumn);
  void CheckRange(int iFirstDay, int iLastDay, int iFirstHour, int iLastHour);
  TDateTime SlotOf(int iDay, int iHour) const { return fWeek + (iDay - 1) + iHour / 24.0; }

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  TRef<IStrings> fSubPlaylists;
  int fSubPlaylist = 0;
  TDateTime fSelectedSlot = 0;
  TDateTime fWeek = 0;
  TRef<IStandardAttributeList> fStandardAttributes;
  std::array<std::array<TCell, 24>, 7> fData;
  bool fLoading = false;
};

}  // namespace tessaron
