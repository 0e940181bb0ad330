/*
 * Checks that push buttons without an icon get one chosen from their caption. The first test looks
 * captions up directly and confirms that the icon theme has each resulting name. The other two go
 * through real windows, a plain dialog and a message dialog, where the picture has to be there
 * once the button is shown.
 */
#include "gui/ButtonPictures.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QtTest/QTest>

#include "GUITestSupport.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"

namespace tessaron {
namespace {

TEST(ButtonPicturesTest, CaptionsChooseTheirPictureByTheWholeCaptionThenByTheirWords) {
  // Case, outer blanks, the & mark and trailing dots don't matter: "  apply " gives dialog_apply.
  // An unknown word still gets dialog_run, but a caption without any word gets an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"OK", "dialog_ok"},
      {"&Cancel", "dialog_cancel"},
      {"  apply ", "dialog_apply"},
      {"Yes", "dialog_ok"},
      {"No", "dialog_cancel"},
      {"Add User...", "dialog_add"},
      {"Change Password\u2026", "dialog_edit"},
      {"Delete Storage", "dialog_delete"},
      {"&Browse...", "dialog_open"},
      {"Move Up", "dialog_up"},
      {"Send Test Mail", "dialog_send"},  // the first known word wins
      {"Config...", "dialog_configure"},
      {"Frobnicate", "dialog_run"},       // unknown: the generic picture
      {"...", ""},
      {"", ""},
  };
  for (const auto& [caption, name] : cases) EXPECT_EQ(ButtonPictureName(QString::fromUtf8(caption)), name) << caption;
  // Every name the tables give is drawn by the icon theme.
  for (const auto& [caption, name] : cases)
    if (*name) { EXPECT_EQ(ThemeIconTable().count(name), 1u) << name; }
}

TEST(ButtonPicturesTest, AButtonShownWithoutAPictureGetsItsCaptionsAndKeepsItsOwn) {
  QDialog dialog;
  auto* layout = new QHBoxLayout(&dialog);
  auto* ok = new QPushButton("OK", &dialog);
  auto* odd = new QPushButton("Frobnicate", &dialog);
  auto* own = new QPushButton("Cancel", &dialog);
  const QImage ownImage = PNGStore().GetPNG("button_stop", 16);
  own->setIcon(QIcon(QPixmap::fromImage(ownImage)));
  // Taken before the dialog shows, so a replaced icon would be noticed by its different key.
  const qint64 ownKey = own->icon().cacheKey();
  for (QPushButton* b : {ok, odd, own}) layout->addWidget(b);
  EXPECT_TRUE(ok->icon().isNull());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_FALSE(ok->icon().isNull());
  EXPECT_FALSE(odd->icon().isNull());
  EXPECT_EQ(own->icon().cacheKey(), ownKey);
  // A button added to a window already shown gets its picture when it shows.
  auto* later = new QPushButton("Delete", &dialog);
  layout->addWidget(later);
  // A child added to a visible dialog stays hidden until shown itself. No events are processed
  // before the check, so the picture must be set during this call.
  later->show();
  EXPECT_FALSE(later->icon().isNull());
  test::KeepReferenceImage(dialog.grab().toImage(), "button_pictures");
}

TEST(ButtonPicturesTest, AMessageDialogsAnswersShowPictures) {
  bool checked = false;
  test::TModalDriver driver([&](QWidget* iModal) {
    if (checked) return;
    checked = true;
    const auto buttons = iModal->findChildren<QPushButton*>();
    EXPECT_EQ(buttons.size(), 3);
    for (QPushButton* b : buttons) EXPECT_FALSE(b->icon().isNull()) << b->text().toStdString();
    test::KeepReferenceImage(iModal->grab().toImage(), "button_pictures_message");
    // Closes the dialog; MessageDlgEx below blocks until then.
    QTest::keyClick(iModal, Qt::Key_Escape);
  });
  MessageDlgEx("Save the changes?", mtConfirmation, "Confirmation", {"Yes", "No", "Cancel"}, 0, 2);
  // Without this the test would pass even if the driver never saw a dialog.
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace tessaron
