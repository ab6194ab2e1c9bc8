#include "gui/main_window/event_table.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>

#include <QApplication>
#include <QHeaderView>
#include <QPainter>

#include "gui/main_window/info_texts.h"

namespace tarvel {

EventTable::EventTable(QWidget* parent) : QTableWidget(15, 5, parent) {
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(30);
    verticalHeader()->setMinimumSectionSize(30);
    horizontalHeader()->setDefaultSectionSize(90);
    horizontalHeader()->setFixedHeight(30);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One event is picked at a time: no drag or Shift ranges.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    // Tab leaves the list for the next control, as everywhere in the window.
    setTabKeyNavigation(false);
    setRowCount(14);
    QStringList headers;
    for (const std::string& h : kEventListHeaders)
        headers << QString::fromStdString(h);
    setHorizontalHeaderLabels(headers);
    setItemDelegateForColumn(1, new TwoLineTimeDelegate(this));
    setItemDelegateForColumn(3, new TwoLineTimeDelegate(this));
    // Keys move the chosen row as the mouse does.
    connect(this, &QTableWidget::currentCellChanged, this,
            [this](int row, int column, int, int) { choose(row, column); });
}

void EventTable::setRows(const std::vector<std::array<std::string, 5>>& rows) {
    const QSignalBlocker quiet(this);  // a reload chooses nothing
    setColumnCount(5);
    setRowCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 5; ++c)
            setItem(static_cast<int>(r), c,
                    new QTableWidgetItem(QString::fromStdString(rows[r][c])));
    // The file names must stay readable whatever the desktop's font.
    resizeColumnToContents(0);
    if (columnWidth(0) < 90)
        setColumnWidth(0, 90);
}

QString EventTable::cell(int column, int list_row) const {
    if (list_row == 0) {
        auto* h = horizontalHeaderItem(column);
        return h ? h->text() : QString();
    }
    auto* it = item(list_row - 1, column);
    return it ? it->text() : QString();
}

void EventTable::choose(int row, int column) {
    if (row < 0)
        return;
    picked_row_ = row + 1;
    clearSelection();
    setRangeSelected(QTableWidgetSelectionRange(row, column, row, column), true);
    emit rowChosen(picked_row_);
}

void EventTable::selectPickedRow() {
    if (picked_row_ < 1)
        return;
    clearSelection();
    setRangeSelected(QTableWidgetSelectionRange(picked_row_ - 1, 0, picked_row_ - 1, 4), true);
}

void EventTable::mousePressEvent(QMouseEvent* event) {
    QTableWidget::mousePressEvent(event);
    // A press on the row already current is a choice too.
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid())
        choose(at.row(), at.column());
}

void EventTable::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableWidget::mouseDoubleClickEvent(event);
    // Anywhere on the list: the pick acts on the row last chosen.
    emit pickRequested();
}

void EventTable::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit pickRequested();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

std::pair<QString, QString> SplitAtLastBlank(const QString& text) {
    const qsizetype blank = text.lastIndexOf(' ');
    if (blank < 0)
        return {};
    return {text.left(blank), text.mid(blank + 1)};
}

void TwoLineTimeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const auto [date, time] = SplitAtLastBlank(text);
    const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    painter->save();
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                         : QPalette::Text));
    painter->setClipRect(opt.rect);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignTop, date + "\n" + time);
    painter->restore();
}

}  // namespace tarvel
