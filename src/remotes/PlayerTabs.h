// The player settings of the remote dialogs that keep an entry per player:
// a tab bar of playlists over a tab bar of their players, and a check list
// of the chosen player's options.
#pragma once

#include <string>
#include <vector>

#include <QListWidget>
#include <QTabBar>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"

namespace tessaron {

// The entry of the player the two tab bars choose, or nullptr.
template <class TPlayer>
TPlayer* ChosenPlayer(std::vector<std::vector<TPlayer>>& ioPlayers, const QTabBar* iPlaylists, const QTabBar* iPlayers) {
  const int list = iPlaylists->currentIndex(), player = iPlayers->currentIndex();
  if (list < 0 || player < 0 || size_t(list) >= ioPlayers.size() || size_t(player) >= ioPlayers[size_t(list)].size())
    return nullptr;
  return &ioPlayers[size_t(list)][size_t(player)];
}

// Tabs "Playlist n" for the playlists, the first chosen (the bar's own
// signals blocked: the caller shows the playlist).
template <class TPlayer>
void FillPlaylistTabs(QTabBar* ioPlaylists, const std::vector<std::vector<TPlayer>>& iPlayers) {
  const QSignalBlocker block(ioPlaylists);
  while (ioPlaylists->count() > 0) ioPlaylists->removeTab(0);
  for (size_t i = 0; i < iPlayers.size(); ++i)
    ioPlaylists->addTab(QStr(FormatMessageText(Translate("Playlist %d"), {std::to_string(i + 1)})));
  ioPlaylists->setCurrentIndex(iPlayers.empty() ? -1 : 0);
}

// Tabs "Player n" for the players of the chosen playlist, the first chosen
// (the bar's own signals blocked: the caller shows the player).
template <class TPlayer>
void FillPlayerTabs(QTabBar* ioPlayers, const std::vector<std::vector<TPlayer>>& iPlayers, const QTabBar* iPlaylists) {
  const QSignalBlocker block(ioPlayers);
  while (ioPlayers->count() > 0) ioPlayers->removeTab(0);
  const int list = iPlaylists->currentIndex();
  if (list >= 0 && size_t(list) < iPlayers.size())
    for (size_t i = 0; i < iPlayers[size_t(list)].size(); ++i)
      ioPlayers->addTab(QStr(FormatMessageText("Player %d", {std::to_string(i + 1)})));
  ioPlayers->setCurrentIndex(ioPlayers->count() > 0 ? 0 : -1);
}

// Each row of iList ticked when iOptions holds the option of that number.
template <class TOption, class TOptions>
void ShowOptionTicks(QListWidget* iList, const TOptions& iOptions) {
  for (int i = 0; i < iList->count(); ++i)
    iList->item(i)->setCheckState(iOptions.Contains(TOption(i)) ? Qt::Checked : Qt::Unchecked);
}

// iItem's option included in or excluded from ioOptions as it is ticked.
template <class TOption, class TOptions>
void ApplyOptionTick(TOptions& ioOptions, const QListWidget* iList, QListWidgetItem* iItem) {
  const auto option = TOption(iList->row(iItem));
  if (iItem->checkState() == Qt::Checked)
    ioOptions.Include(option);
  else
    ioOptions.Exclude(option);
}

}  // namespace tessaron
