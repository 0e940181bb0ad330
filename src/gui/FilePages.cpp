/*
 * Offers two buttons that register and unregister the program's file types. Each click runs
 * through RunGUICommand into its handler, which builds a TFileTypeRegistration on the default data
 * folder for that one call, so the page itself keeps no registration state between clicks.
 */
#include "gui/FilePages.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/FileTypeRegistration.h"
#include "gui/MessageDialogEx.h"
#include "gui/ProgramPageRegistration.h"

namespace tessaron {
namespace {

QString FileTr(std::string_view iText) { return QString::fromStdString(Translate(iText)); }

// Linux keeps a link to the running executable at this path. The error code overload does not
// throw when the link cannot be read; the result is then an empty string.
std::string RunningProgramFile() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

}  // namespace

TFileExtensionsConfigPageForm::TFileExtensionsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  auto* group = new QGroupBox("File Extensions", pnlMain);
  auto* buttons = new QHBoxLayout(group);
  btnRegister = new QPushButton("Register", group);
  btnUnregister = new QPushButton("Unregister", group);
  buttons->addWidget(btnRegister);
  buttons->addWidget(btnUnregister);
  buttons->addStretch(1);
  layout->addWidget(group);
  // Takes up the spare height, so the group stays at the top of the page.
  layout->addStretch(1);
  QObject::connect(btnRegister, &QPushButton::clicked, [this] { RunGUICommand([this] { RegisterClicked(); }); });
  QObject::connect(btnUnregister, &QPushButton::clicked, [this] { RunGUICommand([this] { UnregisterClicked(); }); });
}

std::string TFileExtensionsConfigPageForm::GetPath() {
  // The path is built from translated parts, so it changes with the language and is no fixed key.
  return (FileTr("Miscellaneous") + "\\" + FileTr("File Extensions")).toStdString();
}

void TFileExtensionsConfigPageForm::RegisterClicked() {
  TFileTypeRegistration registration(TFileTypeRegistration::DefaultDataFolder());
  const bool complete = registration.Register(
      RunningProgramFile(),
      [](const std::string& iExtension) {
        // Asks the user about the one extension passed in and hands the answer back to Register.
        return ConfirmDlg(FormatMessageText(Translate("The file extension %s is already registered on this computer. "
                                           "Continue anyway?"),
                                 {iExtension}),
                          false);
      },
      [](const TProgramFileType& iType) { return "Vantor PELLADO " + Translate(iType.TypeName); });
  // The success message depends on the result of Register; when that is false, this handler ends
  // without a message of its own.
  if (complete)
    MessageDlgEx(Translate("File extensions registered successfully."), mtInformation, "", {Translate("OK")}, 0, 0);
}

void TFileExtensionsConfigPageForm::UnregisterClicked() {
  // Uses the same folder as RegisterClicked, so both work on the same registration data.
  TFileTypeRegistration(TFileTypeRegistration::DefaultDataFolder()).Unregister();
  MessageDlgEx(Translate("File extensions unregistered successfully."), mtInformation, "", {Translate("OK")}, 0, 0);
}

void RegisterProgramFilePages(const TRef<IFactory>& iFactory) {
  RegisterConfigPage<TFileExtensionsConfigPageForm>(iFactory, true);
}

}  // namespace tessaron
