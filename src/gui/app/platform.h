// The small platform layer under the three windows: the plain message box,
// the save dialog, dragging a frameless window by a group box, the bordered
// panels of the mode switch, and the date and time pickers.
#pragma once

#include <QDateEdit>
#include <QFrame>
#include <QObject>
#include <QString>
#include <QTimeEdit>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/selection/messages.h"

class QFileDialog;
class QWidget;

namespace tarvel {

// The plain modal message box: the text and an OK button. Tests install a
// recorder so that no test ever blocks on a box.
void ShowMessage(const QString& text);
// A message box with one of the texts both fronts show.
inline void ShowNotice(Notice notice) {
    ShowMessage(QString::fromStdString(NoticeText(notice)));
}
using MessageHandler = std::function<void(const QString&)>;
// Installs `handler` (an empty one restores the real box); returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

// A modal question with Yes and No; true for Yes. Tests install an answerer
// the same way.
bool AskQuestion(const QString& text);
using QuestionHandler = std::function<bool(const QString&)>;
QuestionHandler SetQuestionHandler(QuestionHandler handler);

// The desktop's sans-serif face at 8 pt, the font of every window.
QFont FormFont();

// The desktop's palette with every role set, so that a panel does not take on
// the colour of the window behind it.
QPalette OwnPalette();

// A text shared by the window and the worker, read and replaced whole.
class SharedText {
  public:
    void operator=(const std::string& value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }
    std::string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    bool operator==(const char* literal) const {
        std::lock_guard lock(mutex_);
        return value_ == literal;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return value_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::string value_;
};

// The save dialog: its file name and filter index (1 = "*.drv", 2 = "*.avi")
// are the output choice. Execute() runs a modal QFileDialog; tests install a
// handler that fills in the name and the filter instead.
class TSaveDialog {
  public:
    explicit TSaveDialog(QWidget* owner) : owner_(owner) {}
    SharedText FileName;
    std::atomic<int> FilterIndex{1};
    static inline const char* kFilter = "*.drv;;*.avi";

    bool Execute();
    using Handler = std::function<bool(TSaveDialog&)>;
    static Handler SetHandler(Handler handler);

  private:
    QWidget* owner_;
};

// Drag state of one frameless window, moved by dragging a group box.
struct DragState {
    bool DragActive = false;
    int DragStartX = 0;
    int DragStartY = 0;
    void MouseDown(int x, int y);
    void MouseMove(QWidget* window, int x, int y);
    void MouseUp() { DragActive = false; }
};

// Forwards mouse press, move and release on a group box to three handlers.
class GroupBoxDrag : public QObject {
  public:
    GroupBoxDrag(QWidget* box, std::function<void(int, int)> down,
                 std::function<void(int, int)> move, std::function<void()> up);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void(int, int)> down_, move_;
    std::function<void()> up_;
};

// A panel with a raised inner bevel, an optional single border and a centred
// caption. The border is part of the state (the mode switch reads it).
class TPanel : public QFrame {
    Q_OBJECT
  public:
    TPanel(QWidget* parent, const QString& name, const QString& caption, int bevel_width = 1);
    bool SingleBorder() const { return single_border_; }
    void SetSingleBorder(bool on);
    QString Caption() const { return caption_; }
    std::function<void()> OnClick;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QString caption_;
    int bevel_width_;
    bool single_border_ = false;
};

// Date and time pickers: a calendar drop-down, arrows, no typed text.
QDateEdit* MakeDatePicker(QWidget* parent, const QString& name);
QTimeEdit* MakeTimePicker(QWidget* parent, const QString& name);

// Sets a date picker's date and a time picker's time to the UTC breakdown of t.
void SetPickers(QDateEdit* date, QTimeEdit* time, int64_t t);
// The calendar time (UTC) of a date picker's date at a time picker's time of day.
int64_t PickerTime(const QDateEdit* date, const QTimeEdit* time);

}  // namespace tarvel
