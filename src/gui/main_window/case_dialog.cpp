/*
 * Lets the user edit the four texts of a CaseDetails and keeps the last ones in the settings. The
 * dialog itself neither loads nor stores: it is filled from the details passed in and read back
 * through details(). Moving values between it and storedCaseDetails or storeCaseDetails is left to
 * the caller.
 */
#include "gui/main_window/case_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QVBoxLayout>

namespace tarvel {

CaseDialog::CaseDialog(QWidget* parent, const CaseDetails& details) : QDialog(parent) {
    setObjectName("caseDialog");
    setWindowTitle("Case details");
    auto* form = new QFormLayout;
    caseEdit_ = new QLineEdit(QString::fromStdString(details.caseName), this);
    caseEdit_->setObjectName("caseEdit");
    exhibitEdit_ = new QLineEdit(QString::fromStdString(details.exhibit), this);
    exhibitEdit_->setObjectName("exhibitEdit");
    examinerEdit_ = new QLineEdit(QString::fromStdString(details.examiner), this);
    examinerEdit_->setObjectName("examinerEdit");
    noteEdit_ = new QPlainTextEdit(QString::fromStdString(details.note), this);
    noteEdit_->setObjectName("noteEdit");
    noteEdit_->setTabChangesFocus(true);  // Tab reaches the buttons
    form->addRow("&Case:", caseEdit_);
    form->addRow("E&xhibit:", exhibitEdit_);
    form->addRow("E&xaminer:", examinerEdit_);
    form->addRow("&Note:", noteEdit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    // The form layout was created without a parent; adding it here gives it to the dialog's
    // layout, which then owns it.
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Reads the fields as they stand. Cancel does not restore the first texts, so the caller must
// check the dialog's result before using these.
CaseDetails CaseDialog::details() const {
    CaseDetails d;
    d.caseName = caseEdit_->text().toStdString();
    d.exhibit = exhibitEdit_->text().toStdString();
    d.examiner = examinerEdit_->text().toStdString();
    d.note = noteEdit_->toPlainText().toStdString();
    return d;
}

// A key never written reads as an empty string. The names and keys must match those in
// storeCaseDetails.
CaseDetails storedCaseDetails() {
    QSettings s("tarvel-tool", "tarvel-tool");
    CaseDetails d;
    d.caseName = s.value("case/case").toString().toStdString();
    d.exhibit = s.value("case/exhibit").toString().toStdString();
    d.examiner = s.value("case/examiner").toString().toStdString();
    d.note = s.value("case/note").toString().toStdString();
    return d;
}

void storeCaseDetails(const CaseDetails& d) {
    QSettings s("tarvel-tool", "tarvel-tool");
    // An emptied field is stored too, replacing the earlier text.
    s.setValue("case/case", QString::fromStdString(d.caseName));
    s.setValue("case/exhibit", QString::fromStdString(d.exhibit));
    s.setValue("case/examiner", QString::fromStdString(d.examiner));
    s.setValue("case/note", QString::fromStdString(d.note));
    // Writes the values out now instead of leaving that to a later moment.
    s.sync();
}

}  // namespace tarvel
