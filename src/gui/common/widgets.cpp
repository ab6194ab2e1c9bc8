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
MessageHandler& message_handler() {
    static MessageHandler handler;
    return handler;
}
QuestionHandler& question_handler() {
    static QuestionHandler handler;
    return handler;
}
SaveDialogHandler& save_handler() {
    static SaveDialogHandler handler;
    return handler;
}
}  // namespace

void ShowMessage(const QString& text) {
    if (auto& handler = message_handler()) {
        handler(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    return std::exchange(message_handler(), std::move(handler));
}

bool AskQuestion(const QString& text) {
    if (auto& handler = question_handler())
        return handler(text);
    return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationName(),
                                 text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QuestionHandler SetQuestionHandler(QuestionHandler handler) {
    return std::exchange(question_handler(), std::move(handler));
}

QFont FormFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QPalette OwnPalette() {
    QPalette pal = QApplication::palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            pal.setColor(g, r, pal.color(g, r));
        }
    return pal;
}

OutputChoice AskOutputName(QWidget* owner, const OutputChoice& previous) {
    if (auto& handler = save_handler())
        return handler(previous);
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // One filter per kind the window writes, named by its extension.
    constexpr OutputKind kKinds[] = {OutputKind::Drv, OutputKind::Avi, OutputKind::Mkv,
                                     OutputKind::Mp4};
    auto filter_of = [](OutputKind kind) { return QString("*") + output_extension(kind); };
    QStringList filters;
    for (OutputKind kind : kKinds)
        filters << filter_of(kind);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(
        filter_of(previous.kind == OutputKind::Still ? OutputKind::Drv : previous.kind));
    // The filter follows the extension the user types, which decides the kind.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (auto* name_edit = dialog.findChild<QLineEdit*>("fileNameEdit"))
        QObject::connect(name_edit, &QLineEdit::textEdited, &dialog, [&](const QString& text) {
            if (const auto kind = typed_kind_of(text.toStdString()))
                dialog.selectNameFilter(filter_of(*kind));
        });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    OutputChoice choice;
    for (OutputKind kind : kKinds)
        if (dialog.selectedNameFilter() == filter_of(kind))
            choice.kind = kind;
    if (accepted && !dialog.selectedFiles().isEmpty())
        choice.file_name = dialog.selectedFiles().first().toStdString();
    return choice;
}

SaveDialogHandler SetSaveDialogHandler(SaveDialogHandler handler) {
    return std::exchange(save_handler(), std::move(handler));
}

WindowDrag::WindowDrag(QGroupBox* handle, QWidget* window)
    : QObject(handle), handle_(handle), window_(window) {
    handle->installEventFilter(this);
}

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
            grab_point_ = at;
            return true;
        }
        case QEvent::MouseMove: {
            if (!dragging_)
                return false;
            auto* e = static_cast<QMouseEvent*>(event);
            if (!(e->buttons() & Qt::LeftButton)) {
                dragging_ = false;
                return false;
            }
            window_->move(window_->pos() + e->position().toPoint() - grab_point_);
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

BevelPanel::BevelPanel(QWidget* parent, const QString& name, const QString& caption,
                       int bevel_width)
    : QFrame(parent), caption_(caption), bevel_width_(bevel_width) {
    setObjectName(name);
    setAutoFillBackground(true);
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
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    for (int i = 0; i < bevel_width_; ++i) {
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
            p.drawRect(rect().adjusted(bevel_width_ + 2, bevel_width_ + 2, -bevel_width_ - 3,
                                       -bevel_width_ - 3));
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
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

namespace {
// Keeps the arrows and the calendar, refuses typed text.
void refuse_typing(QAbstractSpinBox* picker) {
    if (auto* edit = picker->findChild<QLineEdit*>())
        edit->setReadOnly(true);
}
}  // namespace

QDateEdit* MakeDatePicker(QWidget* parent, const QString& name) {
    auto* picker = new QDateEdit(parent);
    picker->setObjectName(name);
    picker->setCalendarPopup(true);
    picker->setDisplayFormat("yyyy/M/d");
    // The recorder's times are signed 32-bit seconds since 1970.
    picker->setDateRange(QDate(1970, 1, 1), QDate(2038, 1, 18));
    picker->setDate(QDate(1970, 1, 1));
    refuse_typing(picker);
    return picker;
}

QTimeEdit* MakeTimePicker(QWidget* parent, const QString& name) {
    auto* picker = new QTimeEdit(parent);
    picker->setObjectName(name);
    picker->setDisplayFormat("H:mm:ss");
    picker->setTime(QTime(0, 0, 0));
    refuse_typing(picker);
    return picker;
}

void SetPickers(QDateEdit* date, QTimeEdit* time, int64_t t) {
    const CalendarParts p = CalendarPartsOf(t);
    if (date)
        date->setDate(QDate(p.year, p.month, p.day));
    if (time)
        time->setTime(QTime(p.hour, p.minute, p.second));
}

int64_t PickerTime(const QDateEdit* date, const QTimeEdit* time) {
    const QDate d = date->date();
    const QTime t = time->time();
    return CalendarTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

int64_t WithDate(int64_t t, QDate date) {
    const CalendarParts p = CalendarPartsOf(t);
    return CalendarTime(date.year(), date.month(), date.day(), p.hour, p.minute, p.second);
}

int64_t WithTime(int64_t t, QTime time) {
    const CalendarParts p = CalendarPartsOf(t);
    return CalendarTime(p.year, p.month, p.day, time.hour(), time.minute(), time.second());
}

}  // namespace tarvel
