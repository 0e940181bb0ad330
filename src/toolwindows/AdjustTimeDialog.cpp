/*
 * Lets the user pick a date and time for an instance and stores the choice as an offset from the
 * real clock, not as a fixed time. FormCreate fills the fields, Set passes the offset to
 * SetTimeCorrection, Reset passes 0, and Cancel leaves the correction alone. ShowAdjustTimeDialog
 * creates the form, runs it modally and returns true for Set and Reset alike.
 */
#include "toolwindows/AdjustTimeDialog.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <memory>

#include "framework/TimeHelpers.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Clock.h"

namespace tessaron {

TAdjustTimeForm::TAdjustTimeForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  SetActsAsDialog(true);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle("Adjust Internal Time");
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QFormLayout();
  dtpTime = new QTimeEdit(this);
  dtpTime->setDisplayFormat("HH:mm:ss");
  dtpDate = new QDateEdit(this);
  dtpDate->setDisplayFormat("yyyy-MM-dd");
  dtpDate->setCalendarPopup(true);
  fields->addRow("Time:", dtpTime);
  fields->addRow("Date:", dtpDate);
  layout->addLayout(fields);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnSet = new QPushButton("Set", this);
  btnReset = new QPushButton("Reset", this);
  btnCancel = new QPushButton("Cancel", this);
  btnSet->setDefault(true);
  buttons->addWidget(btnSet);
  buttons->addWidget(btnReset);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  QObject::connect(btnSet, &QPushButton::clicked, this, [this] { RunGUICommand([this] { SetClicked(); }); });
  QObject::connect(btnReset, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ResetClicked(); }); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TAdjustTimeForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  // Starts from the instance's own time, so an earlier correction shows in the fields. Without an
  // instance the real time is shown, and Set and Reset merely close the dialog.
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  const TDateTimeParts parts = DecodeDateTime(now);
  dtpDate->setDate(QDate(parts.Year, parts.Month, parts.Day));
  dtpTime->setTime(QTime(parts.Hour, parts.Minute, parts.Second));
}

void TAdjustTimeForm::SetClicked() {
  const QDate date = dtpDate->date();
  const QTime time = dtpTime->time();
  const TDateTime picked =
      EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), 0);
  // Picking 12:00:00 when the real clock says 11:58:00 stores plus two minutes. Now() is read at
  // the click, so time spent in the dialog is accounted for.
  if (fInstance) fInstance->SetTimeCorrection(picked - Now());
  accept();
}

void TAdjustTimeForm::ResetClicked() {
  if (fInstance) fInstance->SetTimeCorrection(0);
  accept();
}

bool TAdjustTimeForm::ShowModal() { return exec() == QDialog::Accepted; }

bool ShowAdjustTimeDialog(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  // The unique_ptr deletes the form on return, though it may have a parent; a destroyed Qt child
  // removes itself from its parent, so it is not deleted twice.
  std::unique_ptr<TAdjustTimeForm> form(
      static_cast<TAdjustTimeForm*>(FormClassOf<TAdjustTimeForm>().Create(iOwner, iInstance)));
  return form->ShowModal();
}

}  // namespace tessaron
