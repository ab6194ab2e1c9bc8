// Case details: the case, exhibit, examiner and note a job's report and
// manifest carry. Asked for in a small dialog from the Save line's context
// menu and remembered between jobs (and runs) in the tool's settings.
#pragma once

#include <QDialog>

#include "engine/export/report_html.h"

class QLineEdit;
class QPlainTextEdit;

namespace tarvel {

class CaseDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CaseDialog(QWidget* parent, const CaseDetails& details);
    CaseDetails details() const;

  private:
    QLineEdit* caseEdit_;
    QLineEdit* exhibitEdit_;
    QLineEdit* examinerEdit_;
    QPlainTextEdit* noteEdit_;
};

// The details last given, from the settings (empty before any).
CaseDetails storedCaseDetails();
void storeCaseDetails(const CaseDetails& details);

}  // namespace tarvel
