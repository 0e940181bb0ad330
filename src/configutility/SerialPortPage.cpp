/*
 * Edits the settings of each serial port, one tab per port, and stores them in the "serial"
 * category. FormCreate reads one entry per port into fConfig, which runs parallel to fPorts and
 * the tabs, so that one index serves for the three. ShowTab copies the current tab's entry into
 * the fields, and the fields' signal handlers write edits back through Current. While ShowTab
 * fills the fields, fShowing makes Current return null, so that this does not count as editing.
 * SavePermanently checks the entries of the ports before it writes the first one.
 */
#include "configutility/SerialPortPage.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabBar>
#include <QVBoxLayout>
#include <utility>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/SerialPorts.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace {

constexpr const char* kSerialCategory = "serial";

// The whole text as a decimal integer; -1 (no usable value) for anything
// else, so that Save says so instead of saving another value than shown.
int32_t SerialNumber(const QString& iText) {
  bool ok = false;
  // " 9600 " gives 9600; an empty text, "9600x" and "99999999999" (too large for an int) give -1.
  // That lies outside the ranges SavePermanently accepts, for the baud rate as well as the
  // buffers.
  const int value = iText.trimmed().toInt(&ok);
  return ok ? value : -1;
}

// The speeds a port is opened with, and the buffer sizes the port's reader
// accepts.
constexpr int32_t kMaxBaudRate = 4000000;
// The messages in SavePermanently spell out both limits as digits, so change them together.
constexpr int32_t kMaxSerialBuffer = 65535;

// Writes the same three texts that FormCreate recognises. Comparing doubles exactly works here
// because 1.5 and 2 have exact binary forms and are assigned from literals.
std::string StopBitsText(double iValue) { return iValue == 2 ? "2" : iValue == 1.5 ? "1.5" : "1"; }

}  // namespace

TSerialPortsConfigPageForm::TSerialPortsConfigPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(pnlMain);
  tcComPorts = new QTabBar(pnlMain);
  tcComPorts->setExpanding(false);
  layout->addWidget(tcComPorts);
  gbSettings = new QGroupBox("Settings", pnlMain);
  auto* form = new QFormLayout(gbSettings);
  cbBaudRate = new QComboBox(gbSettings);
  // Editable, so that a speed missing from the list can be typed in; SavePermanently checks the
  // number.
  cbBaudRate->setEditable(true);
  cbBaudRate->addItems({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"});
  cbByteSize = new QComboBox(gbSettings);
  cbByteSize->addItems({"7", "8"});
  cbParity = new QComboBox(gbSettings);
  cbParity->addItems({"N", "E", "O", "M", "S"});
  cbStopBits = new QComboBox(gbSettings);
  cbStopBits->addItems({"1", "1.5", "2"});
  edRxBuffer = new QLineEdit(gbSettings);
  edTxBuffer = new QLineEdit(gbSettings);
  form->addRow("Baud rate:", cbBaudRate);
  form->addRow("Byte size:", cbByteSize);
  form->addRow("Parity:", cbParity);
  form->addRow("Stop bits:", cbStopBits);
  form->addRow("Receive Buffer:", edRxBuffer);
  form->addRow("Transmit Buffer:", edTxBuffer);
  layout->addWidget(gbSettings);
  layout->addStretch(1);

  QObject::connect(tcComPorts, &QTabBar::currentChanged, this, [this] { ShowTab(); });
  // This signal also comes when ShowTab sets the text, unlike activated and textEdited below,
  // which come from the user alone. Without the null from Current, showing a tab would write to
  // its entry.
  QObject::connect(cbBaudRate, &QComboBox::editTextChanged, this, [this](const QString& iText) {
    if (TSerialPortPageConfig* c = Current()) c->BaudRate = SerialNumber(iText);
  });
  // The signal activated comes even if the user picks the row already shown. With a stored 6
  // displayed as "7", picking "7" therefore really stores 7.
  QObject::connect(cbByteSize, &QComboBox::activated, this, [this](int iIndex) {
    if (TSerialPortPageConfig* c = Current()) c->ByteSize = uint8_t(cbByteSize->itemText(iIndex).toInt());
  });
  QObject::connect(cbParity, &QComboBox::activated, this, [this](int iIndex) {
    if (TSerialPortPageConfig* c = Current()) c->Parity = cbParity->itemText(iIndex).toStdString()[0];
  });
  QObject::connect(cbStopBits, &QComboBox::activated, this, [this](int iIndex) {
    // Rows 0, 1 and 2 stand for 1, 1.5 and 2, in the order of addItems above; ShowTab relies on
    // the same order.
    if (TSerialPortPageConfig* c = Current()) c->StopBits = iIndex == 1 ? 1.5 : iIndex == 2 ? 2 : 1;
  });
  QObject::connect(edRxBuffer, &QLineEdit::textEdited, this, [this](const QString& iText) {
    if (TSerialPortPageConfig* c = Current()) c->RxBuffer = SerialNumber(iText);
  });
  QObject::connect(edTxBuffer, &QLineEdit::textEdited, this, [this](const QString& iText) {
    if (TSerialPortPageConfig* c = Current()) c->TxBuffer = SerialNumber(iText);
  });
}

std::string TSerialPortsConfigPageForm::GetPath() {
  return Translate("Miscellaneous") + "\\" + Translate("Serial Ports");
}

void TSerialPortsConfigPageForm::FormCreate() {
  TBaseConfigPageForm::FormCreate();
  fPorts.clear();
  if (TRef<ISerialPortManager> manager = fInstance->GetSerialPortManager())
    if (TRef<IStrings> list = manager->GetPortList())
      for (int32_t i = 0; i < list->GetCount(); ++i) fPorts.push_back(list->GetItem(i));
  // Has its full size before the first tab is added: adding a tab to an empty bar makes it
  // current, and the ShowTab this sets off already reads fConfig[0].
  fConfig.assign(fPorts.size(), TSerialPortPageConfig());
  TRef<IConfiguration> config = fInstance->GetConfig();
  fShowing = true;
  for (size_t i = 0; i < fPorts.size(); ++i) {
    const std::string& port = fPorts[i];
    tcComPorts->addTab(QString::fromStdString(port));
    // Without a configuration the tab still appears, and its entry keeps the values it was
    // constructed with.
    if (!config) continue;
    TSerialPortPageConfig& c = fConfig[i];
    c.BaudRate = config->ReadInteger(kSerialCategory, port, "BaudRate", 9600);
    c.ByteSize = uint8_t(config->ReadInteger(kSerialCategory, port, "ByteSize", 8));
    const std::string parity = config->ReadString(kSerialCategory, port, "Parity", "N");
    // The first character counts, so a stored "Even" gives 'E', and an empty text falls back to
    // 'N'.
    c.Parity = parity.empty() ? 'N' : parity[0];
    const std::string stopBits = config->ReadString(kSerialCategory, port, "StopBits", "1");
    // A text other than "2" or "1.5" counts as one stop bit.
    c.StopBits = stopBits == "2" ? 2 : stopBits == "1.5" ? 1.5 : 1;
    c.RxBuffer = config->ReadInteger(kSerialCategory, port, "RxBuffer", 4096);
    c.TxBuffer = config->ReadInteger(kSerialCategory, port, "TxBuffer", 4096);
  }
  fShowing = false;
  if (!fPorts.empty()) tcComPorts->setCurrentIndex(0);
  // Needed although tab 0 is already current: it was shown when it was added, before its settings
  // were read, and setCurrentIndex sends no signal if the index stays the same. Without ports this
  // call hides the tab bar and the group.
  ShowTab();
}

// Null means that the edit is dropped: either ShowTab is filling the fields or no tab is current
// (index -1). The pointer leads into the vector fConfig and becomes invalid when FormCreate
// assigns it anew, so don't keep it.
TSerialPortPageConfig* TSerialPortsConfigPageForm::Current() {
  const int index = tcComPorts->currentIndex();
  if (fShowing || index < 0 || size_t(index) >= fConfig.size()) return nullptr;
  return &fConfig[size_t(index)];
}

void TSerialPortsConfigPageForm::ShowTab() {
  const int index = tcComPorts->currentIndex();
  const bool any = index >= 0 && size_t(index) < fConfig.size();
  tcComPorts->setVisible(any);
  gbSettings->setVisible(any);
  if (!any) return;
  const TSerialPortPageConfig& c = fConfig[size_t(index)];
  // Showing a tab is no edit: the entry keeps what it holds (a stored byte
  // size of 6 shows as "7" and is saved as 6).
  fShowing = true;
  cbBaudRate->setEditText(QString::number(c.BaudRate));
  const int byteSize = cbByteSize->findText(QString::number(c.ByteSize));
  cbByteSize->setCurrentIndex(byteSize < 0 ? 0 : byteSize);
  const int parity = cbParity->findText(QString(QChar(c.Parity)));
  // A parity missing from the list shows as "N", but the entry keeps its own character until the
  // user picks a row.
  cbParity->setCurrentIndex(parity < 0 ? 0 : parity);
  cbStopBits->setCurrentIndex(c.StopBits == 1.5 ? 1 : c.StopBits == 2 ? 2 : 0);
  edRxBuffer->setText(QString::number(c.RxBuffer));
  edTxBuffer->setText(QString::number(c.TxBuffer));
  fShowing = false;
}

void TSerialPortsConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  // Nothing is written while an entry cannot be used as shown.
  for (size_t i = 0; i < fPorts.size(); ++i) {
    const TSerialPortPageConfig& c = fConfig[i];
    // Covers hidden tabs too, hence the port name in the message. A typed "96oo" arrives here as
    // -1 and is refused.
    if (c.BaudRate < 1 || c.BaudRate > kMaxBaudRate)
      throw EMessage(FormatMessageText(Translate("The baud rate entered for %s cannot be used: enter a whole number "
                                                 "from 1 to 4000000."),
                                       {fPorts[i]}));
    for (const auto& [size, what] : {std::pair{c.RxBuffer, "The receive buffer size entered for %s cannot be used: "
                                                           "enter a whole number from 0 to 65535."},
                                     std::pair{c.TxBuffer, "The transmit buffer size entered for %s cannot be used: "
                                                           "enter a whole number from 0 to 65535."}})
      if (size < 0 || size > kMaxSerialBuffer) throw EMessage(FormatMessageText(Translate(what), {fPorts[i]}));
  }
  // Writes each port, edited or not, so the defaults become stored values: a port with no settings
  // so far gets 9600, 8, "N", "1" and two buffers of 4096.
  for (size_t i = 0; i < fPorts.size(); ++i) {
    const std::string& port = fPorts[i];
    const TSerialPortPageConfig& c = fConfig[i];
    config->WriteInteger(kSerialCategory, port, "BaudRate", c.BaudRate);
    config->WriteInteger(kSerialCategory, port, "ByteSize", c.ByteSize);
    config->WriteString(kSerialCategory, port, "Parity", std::string(1, c.Parity));
    config->WriteString(kSerialCategory, port, "StopBits", StopBitsText(c.StopBits));
    config->WriteInteger(kSerialCategory, port, "RxBuffer", c.RxBuffer);
    config->WriteInteger(kSerialCategory, port, "TxBuffer", c.TxBuffer);
  }
}

}  // namespace tessaron
