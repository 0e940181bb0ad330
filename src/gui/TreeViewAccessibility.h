// Accessibility of the list views (AT-SPI through Qt's accessibility
// bridge): the view is a list, each row a list item named by the view
// (GetAccessibleName; the playlist grid names rows by title).
#pragma once

namespace tessaron {

// Makes Qt ask this unit for the accessibility objects of list views;
// called by every list view, effective once.
void InstallTreeViewAccessibility();

}  // namespace tessaron
