/*
 * Supplies the boxes, the save dialog, window dragging, bevelled panels and pickers that windows
 * can share. The message box, the question and the save dialog each ask an installed handler first
 * and open a real modal dialog only when there is none. WindowDrag and BevelPanel depend on each
 * other's event handling: a captioned panel keeps its mouse presses, while a plain one passes them
 * up to where a drag can begin. The picker helpers turn times into calendar parts and back.
 */
#include "gui/common/widgets.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <ctime>

#include "engine/export/output_kind_table.h"
#include "engine/selection/time_text.h"

namespace tarvel {

namespace {
// The static inside the function is built on first use, so a handler can be installed at any point
// of start-up. The two functions below work the same way.
MessageHandler& messageHandler() {
    static MessageHandler handler;
    return handler;
}
QuestionHandler& questionHandler() {
    static QuestionHandler handler;
    return handler;
}
SaveDialogHandler& saveHandler() {
    static SaveDialogHandler handler;
    return handler;
}
}  // namespace

void showMessage(const QString& text) {
    // An empty std::function tests false, which selects the real box.
    if (auto& handler = messageHandler()) {
        handler(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

MessageHandler setMessageHandler(MessageHandler handler) {
    // Hands back the old handler, so a caller can put it back afterwards.
    return std::exchange(messageHandler(), std::move(handler));
}

bool askQuestion(const QString& text) {
    if (auto& handler = questionHandler())
        return handler(text);
    // No is the default button, and anything but Yes counts as false.
    return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationName(),
                                 text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QuestionHandler setQuestionHandler(QuestionHandler handler) {
    return std::exchange(questionHandler(), std::move(handler));
}

QFont formFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QPalette ownPalette() {
    QPalette pal = QApplication::palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            // Writing a colour back unchanged still marks the role as set. Qt fills only unset
            // roles from the parent widget, so a parent's palette no longer shows through.
            pal.setColor(g, r, pal.color(g, r));
        }
    return pal;
}

// Returns a name and a kind. After a cancel fileName keeps its default while kind still follows
// the selected filter, so callers must judge by the name.
OutputChoice askOutputName(QWidget* owner, const OutputChoice& previous) {
    if (auto& handler = saveHandler())
        return handler(previous);
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // One filter per kind the window writes, named by its extension.
    constexpr OutputKind kKinds[] = {OutputKind::Drv, OutputKind::Avi, OutputKind::Mkv,
                                     OutputKind::Mp4};
    auto filterOf = [](OutputKind kind) { return QString("*") + outputExtension(kind); };
    QStringList filters;
    for (OutputKind kind : kKinds)
        filters << filterOf(kind);
    dialog.setNameFilters(filters);
    // Still has no filter in this dialog, so it falls back to Drv.
    dialog.selectNameFilter(
        filterOf(previous.kind == OutputKind::Still ? OutputKind::Drv : previous.kind));
    // The filter follows the extension the user types, which decides the kind.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // This line edit exists only in Qt's own dialog, hence the option above. The name is internal
    // to Qt; if the lookup fails, the user can still pick the filter by hand. textEdited reports
    // typing only, not changes made by code.
    if (auto* nameEdit = dialog.findChild<QLineEdit*>("fileNameEdit"))
        QObject::connect(nameEdit, &QLineEdit::textEdited, &dialog, [&](const QString& text) {
            // Without a recognised extension the filter stays as it was.
            if (const auto kind = typedKindOf(text.toStdString()))
                dialog.selectNameFilter(filterOf(*kind));
        });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    OutputChoice choice;
    // Maps the filter text back to its kind, using the same filterOf that built the list.
    for (OutputKind kind : kKinds)
        if (dialog.selectedNameFilter() == filterOf(kind))
            choice.kind = kind;
    if (accepted && !dialog.selectedFiles().isEmpty())
        choice.fileName = dialog.selectedFiles().first().toStdString();
    return choice;
}

SaveDialogHandler setSaveDialogHandler(SaveDialogHandler handler) {
    return std::exchange(saveHandler(), std::move(handler));
}

// The box is the parent, so the filter is deleted along with it.
WindowDrag::WindowDrag(QGroupBox* handle, QWidget* window)
    : QObject(handle), handle_(handle), window_(window) {
    handle->installEventFilter(this);
}

// Returning true consumes the event; false lets the box handle it as usual.
bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint at = e->position().toPoint();
            dragging_ = false;  // every press starts afresh
            // A press that a control inside the box let through is no grab of the box.
            if (e->button() != Qt::LeftButton || handle_->childAt(at))
                return false;
            dragging_ = true;
            grabPoint_ = at;
            return true;
        }
        case QEvent::MouseMove: {
            if (!dragging_)
                return false;
            auto* e = static_cast<QMouseEvent*>(event);
            // The release may have gone elsewhere; a move without the left button ends the drag
            // instead of pulling the window along.
            if (!(e->buttons() & Qt::LeftButton)) {
                dragging_ = false;
                return false;
            }
            // Positions are relative to the box, which travels with the window. Grabbed at (10, 5)
            // with the cursor now at (14, 8), a window at (100, 200) goes to (104, 203); the
            // cursor is then back at (10, 5) in the box and the offset is zero again.
            window_->move(window_->pos() + e->position().toPoint() - grabPoint_);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (!dragging_)
                return false;
            dragging_ = false;
            return true;
        default:
            return QObject::eventFilter(watched, event);
    }
}

BevelPanel::BevelPanel(QWidget* parent, const QString& name, const QString& caption, int bevelWidth)
    : QFrame(parent), caption_(caption), bevelWidth_(bevelWidth) {
    setObjectName(name);
    setAutoFillBackground(true);
    // Only a panel that acts as a button can take the keyboard focus, which keyPressEvent needs.
    if (!caption_.isEmpty())
        setFocusPolicy(Qt::StrongFocus);
}

void BevelPanel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!caption_.isEmpty() &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        emit clicked();
        return;
    }
    // Other keys go to the base class, which passes them on to the parent.
    QFrame::keyPressEvent(event);
}

void BevelPanel::setMarked(bool on) {
    marked_ = on;
    update();
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    QRect r = rect();
    if (marked_) {
        p.setPen(pal.color(QPalette::WindowText));
        // drawRect with a thin pen covers one pixel more than the given width and height, so the
        // rectangle is reduced by one: a 100 by 20 panel passes 99 by 19 and fills pixels 0 to 99
        // and 0 to 19.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    // Each pass draws a one-pixel ring and shrinks the rectangle for the next. The dark lines come
    // second and so own the corners they share with the light ones.
    for (int i = 0; i < bevelWidth_; ++i) {
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        r.adjust(1, 1, -1, -1);
    }
    if (!caption_.isEmpty()) {
        p.setPen(
            pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, caption_);
        if (hasFocus()) {
            p.setPen(Qt::DotLine);
            // Insets the focus frame by the bevel plus 2 pixels on each side, 3 for a bevel of 1;
            // the extra one at right and bottom allows for drawRect.
            p.drawRect(rect().adjusted(bevelWidth_ + 2, bevelWidth_ + 2, -bevelWidth_ - 3,
                                       -bevelWidth_ - 3));
        }
    }
}

// A panel with a caption is a button: its press is its own and starts no
// drag of the window. The plain surface panels let presses through.
void BevelPanel::mousePressEvent(QMouseEvent* event) {
    if (caption_.isEmpty())
        event->ignore();
    else
        event->accept();
}

void BevelPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (caption_.isEmpty()) {
        event->ignore();
        return;
    }
    // Leaving the panel before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

namespace {
// Keeps the arrows and the calendar, refuses typed text.
void refuseTyping(QAbstractSpinBox* picker) {
    // Only the inner line edit becomes read-only; setReadOnly on the picker itself would block the
    // arrows too.
    if (auto* edit = picker->findChild<QLineEdit*>())
        edit->setReadOnly(true);
}
}  // namespace

QDateEdit* makeDatePicker(QWidget* parent, const QString& name) {
    auto* picker = new QDateEdit(parent);
    picker->setObjectName(name);
    picker->setCalendarPopup(true);
    picker->setDisplayFormat("yyyy/M/d");
    // The recorder's times are signed 32-bit seconds since 1970.
    picker->setDateRange(QDate(1970, 1, 1), QDate(2038, 1, 18));
    picker->setDate(QDate(1970, 1, 1));
    refuseTyping(picker);
    return picker;
}

QTimeEdit* makeTimePicker(QWidget* parent, const QString& name) {
    auto* picker = new QTimeEdit(parent);
    picker->setObjectName(name);
    picker->setDisplayFormat("H:mm:ss");
    picker->setTime(QTime(0, 0, 0));
    refuseTyping(picker);
    return picker;
}

void setPickers(QDateEdit* date, QTimeEdit* time, int64_t t) {
    const CalendarParts p = calendarPartsOf(t);
    // Either picker may be null, to set just the other.
    if (date)
        date->setDate(QDate(p.year, p.month, p.day));
    if (time)
        time->setTime(QTime(p.hour, p.minute, p.second));
}

// Reads both pickers, so unlike in setPickers neither may be null.
int64_t pickerTime(const QDateEdit* date, const QTimeEdit* time) {
    const QDate d = date->date();
    const QTime t = time->time();
    return calendarTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

// Swaps the calendar day and keeps the time of day: 2024/3/5 14:30:00 with 2024/3/6 gives 2024/3/6
// 14:30:00.
int64_t withDate(int64_t t, QDate date) {
    const CalendarParts p = calendarPartsOf(t);
    return calendarTime(date.year(), date.month(), date.day(), p.hour, p.minute, p.second);
}

// The counterpart of withDate: the day stays and the time of day is replaced.
int64_t withTime(int64_t t, QTime time) {
    const CalendarParts p = calendarPartsOf(t);
    return calendarTime(p.year, p.month, p.day, time.hour(), time.minute(), time.second());
}

}  // namespace tarvel
