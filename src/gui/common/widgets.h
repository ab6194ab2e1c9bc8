// What the three windows share: the plain message box and the yes/no question
// (tests install recorders so that no test blocks on a box), the save dialog,
// dragging a frameless window by its group box, the bevelled panel, the date
// and time pickers, the font and the palette.
#pragma once

#include <QDateEdit>
#include <QFrame>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimeEdit>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/export/export_job.h"
#include "engine/selection/messages.h"

class QGroupBox;
class QWidget;

namespace tarvel {

// The plain modal message box: the text and an OK button.
void showMessage(const QString& text);
// A message box with one of the texts both fronts show.
inline void showNotice(Notice notice) {
    showMessage(QString::fromStdString(noticeText(notice)));
}
using MessageHandler = std::function<void(const QString&)>;
// Installs `handler` (an empty one restores the real box); returns the previous one.
MessageHandler setMessageHandler(MessageHandler handler);

// A modal question with Yes and No; true for Yes.
bool askQuestion(const QString& text);
using QuestionHandler = std::function<bool(const QString&)>;
QuestionHandler setQuestionHandler(QuestionHandler handler);

// The output the user named in the save dialog; an empty name when none.
struct OutputChoice {
    std::string fileName;
    OutputKind kind = OutputKind::Drv;
};

// The save dialog with the filters "*.drv", "*.avi", "*.mkv" and "*.mp4". Tests install a
// handler that answers in its place.
using SaveDialogHandler = std::function<OutputChoice(const OutputChoice& previous)>;
OutputChoice askOutputName(QWidget* owner, const OutputChoice& previous);
SaveDialogHandler setSaveDialogHandler(SaveDialogHandler handler);

// The desktop's sans-serif face at 8 pt, the font of every window.
QFont formFont();

// The desktop's palette with every role set, so that a panel does not take on
// the colour of the window behind it.
QPalette ownPalette();

// Moves a frameless window while the user drags its group box. Only a press on
// the box itself starts a drag (not one on a label or a panel inside it), and
// the drag ends with that press's release, or with the first move that finds
// the button no longer held (a notice that came up mid-drag took the release).
class WindowDrag : public QObject {
  public:
    WindowDrag(QGroupBox* handle, QWidget* window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* handle_;
    QWidget* window_;
    bool dragging_ = false;
    QPoint grabPoint_;
};

// A panel with a raised inner bevel, an optional single border and a centred
// caption. The mode switch marks the current mode's panel with the border; a
// panel with a caption takes the focus and answers Space and Enter as a click.
class BevelPanel : public QFrame {
    Q_OBJECT
  public:
    BevelPanel(QWidget* parent, const QString& name, const QString& caption, int bevelWidth = 1);
    bool marked() const { return marked_; }
    void setMarked(bool on);
    QString caption() const { return caption_; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString caption_;
    int bevelWidth_;
    bool marked_ = false;
};

// Date and time pickers: a calendar drop-down, arrows, no typed text.
QDateEdit* makeDatePicker(QWidget* parent, const QString& name);
QTimeEdit* makeTimePicker(QWidget* parent, const QString& name);

// Sets a date picker's date and a time picker's time to the UTC breakdown of t.
void setPickers(QDateEdit* date, QTimeEdit* time, int64_t t);
// The calendar time (UTC) of a date picker's date at a time picker's time of day.
int64_t pickerTime(const QDateEdit* date, const QTimeEdit* time);
// t (UTC) with its date, or its time of day, replaced.
int64_t withDate(int64_t t, QDate date);
int64_t withTime(int64_t t, QTime time);

}  // namespace tarvel
