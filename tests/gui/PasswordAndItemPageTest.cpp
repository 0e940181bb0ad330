/*
 * Exercises the password prompt and the base page for editing a playlist item. The prompt tests
 * check the string comparison alone, then run CheckPassword while a TModalDriver callback answers
 * each window that opens. The page test registers a page class, creates the page through its
 * adapter and takes one item through load, save and release. It ends with the source control for
 * pre-listening, which a handler supplies on demand.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "editors/EditPlaylistItemPage.h"
#include "gui/PasswordCheck.h"

namespace tessaron {
namespace {

TEST(PasswordCheckTest, ComparisonIsExact) {
  struct TCase {
    const char* Entered;
    const char* Stored;
    bool Equal;
  };
  // The refused pairs differ in case, by one character fewer or more, or by an empty entry; the
  // last pair checks that non-ASCII UTF-8 text matches itself.
  for (const TCase& c : {TCase{"secret", "secret", true}, TCase{"Secret", "secret", false},
                         TCase{"secre", "secret", false}, TCase{"secrets", "secret", false},
                         TCase{"", "secret", false}, TCase{"", "", true}, TCase{"s\xc3\xa9", "s\xc3\xa9", true}})
    EXPECT_EQ(PasswordsEqual(c.Entered, c.Stored), c.Equal) << c.Entered << " / " << c.Stored;
}

TEST(PasswordCheckTest, TheRightPasswordPassesAWrongOneIsRefused) {
  EXPECT_TRUE(TPasswordCheckForm::CheckPassword(""));  // no prompt at all

  // A wrong entry (wrong case), the message, then the right one.
  std::vector<std::string> seen;
  std::vector<std::string> entries = {"OnAir", "onair"};
  {
    // The enclosing braces destroy this driver before the next one, which presses Cancel, is
    // created.
    test::TModalDriver driver([&](QWidget* iWindow) {
      if (auto* prompt = dynamic_cast<TPasswordCheckForm*>(iWindow)) {
        EXPECT_EQ(prompt->windowTitle(), "Enter Password");
        EXPECT_EQ(prompt->edPassword->echoMode(), QLineEdit::Password);
        // A refused round adds two records, the prompt and its message, so size 0 picks entry 0
        // and size 2 picks entry 1. Read it before the push below; a third prompt would make at()
        // throw.
        prompt->edPassword->setText(QString::fromStdString(entries.at(seen.size() / 2)));
        seen.push_back("prompt");
        QTest::mouseClick(prompt->btnOk, Qt::LeftButton);
      } else {
        seen.push_back(test::MessageOf(iWindow));
        test::PressMessageButton(iWindow, 0);
      }
    });
    EXPECT_TRUE(TPasswordCheckForm::CheckPassword("onair"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"prompt", "Invalid password. Try again.", "prompt"}));

  // Cancel refuses.
  test::TModalDriver driver([](QWidget* iWindow) {
    if (auto* prompt = dynamic_cast<TPasswordCheckForm*>(iWindow)) {
      prompt->edPassword->setText("onair");
      QTest::mouseClick(prompt->btnCancel, Qt::LeftButton);
    }
  });
  EXPECT_FALSE(TPasswordCheckForm::CheckPassword("onair"));
}

// A page for every item that counts its calls.
class TTestItemPage : public TBaseEditPlaylistItemPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestItemPage, .ID = "TestItemPage", .Description = "Test", .Priority = 5);
  using TBaseEditPlaylistItemPageForm::TBaseEditPlaylistItemPageForm;
  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>&) override {
    return bool(iItem);
  }
  // Holds loads and releases in order; a save shows only in the item's title.
  std::vector<std::string> fCalls;

 protected:
  void DoLoadItem() override { fCalls.push_back("load " + fItem->GetTitle()); }
  void DoSaveItem() override { fItem->SetTitle("saved"); }
  void DoReleaseItem() override { fCalls.push_back("release"); }
};

TEST(EditPlaylistItemPageTest, LoadReleaseAndTheSourceControl) {
  auto instance = test::NewGUIConfigTestInstance();
  TRef<IInstanceData> inst(instance.get());
  RegisterFormClass<TTestItemPage>(inst->GetFactory(), IEditPlaylistItemPageAdapter::IID);
  auto adapters = GetFormAdapters(inst, IEditPlaylistItemPageAdapter::IID);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_TRUE(Supports<IEditPlaylistItemPageAdapter>(adapters[0]));
  EXPECT_EQ(adapters[0]->GetClassPriority(), 5);
  // Created without a parent, so the unique_ptr is the owner and page below merely borrows the
  // form.
  std::unique_ptr<TBaseInstanceForm> form(adapters[0]->CreateForm(nullptr, inst));
  auto* page = dynamic_cast<TTestItemPage*>(form.get());
  ASSERT_NE(page, nullptr);

  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(inst, "Silence");
  // Set before LoadItem, because DoLoadItem records the title it finds at that moment.
  item->SetTitle("jingle");
  TRef<IPlaylist> playlist = CreatePlaylist(inst);
  playlist->Add(TRef<IInterface>(item.get()));
  TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(0);
  page->LoadItem(item, metadata);
  page->SetSourceControl(TRef<IInterface>(item.get()));
  // LoadItem releases first, even with no earlier item, and setting the source control calls
  // neither hook.
  EXPECT_EQ(page->fCalls, (std::vector<std::string>{"release", "load jingle"}));
  page->SaveItem();
  EXPECT_EQ(item->GetTitle(), "saved");
  page->ReleaseItem();
  EXPECT_FALSE(page->GetItem());
  EXPECT_FALSE(page->GetSourceControl());
  EXPECT_EQ(page->GetMetadata().get(), metadata.get());  // kept until the next load

  EXPECT_THROW(page->GetPFLSourceControl(), Exception);  // "WantSourceControl not set"
  // ReleaseItem cleared the source control, so the getter now asks this handler, which must answer
  // by calling SetSourceControl on the sender.
  page->SetOnWantSourceControl([&](TBaseEditPlaylistItemPageForm* iSender) {
    iSender->SetSourceControl(TRef<IInterface>(playlist.get()));
  });
  EXPECT_EQ(page->GetPFLSourceControl().get(), TRef<IInterface>(playlist.get()).get());
}

}  // namespace
}  // namespace tessaron
