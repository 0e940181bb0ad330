// The registration of each group of the program's own configuration pages;
// RegisterProgramPages (SettingsPages.h) calls them in page-tree order.
#pragma once

#include "interfaces/Factory.h"

namespace tessaron {

void RegisterProgramSettingsPages(const TRef<IFactory>& iFactory);
void RegisterProgramFilePages(const TRef<IFactory>& iFactory);
void RegisterProgramGUIPages(const TRef<IFactory>& iFactory);
void RegisterProgramCartwallPages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
