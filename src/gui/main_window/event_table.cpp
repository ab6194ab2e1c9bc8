/*
 * Shows the event list as a table and turns mouse and keyboard input into one chosen row.
 * EventListModel holds the rows with a tick for each; ticks are independent of the choice. Choices
 * go through choose(), which remembers the row, highlights the cell and emits rowChosen, while
 * Enter or a double-click emits pickRequested, whose receiver can call selectPickedRow() to
 * highlight the row. Model rows count from 0, but pickedRow_, rowChosen, tickedRows() and cell()
 * count list rows from 1.
 */
#include "gui/main_window/event_table.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <QApplication>
#include <QHeaderView>
#include <QPainter>

#include "gui/main_window/info_texts.h"

namespace tarvel {

void EventListModel::setRows(std::vector<EventRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // ticked_ must stay as long as rows_, since both are indexed by the same row. New rows start
    // unticked.
    ticked_.assign(rows_.size(), false);
    endResetModel();
}

Qt::ItemFlags EventListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

// Takes nothing but a tick in column 0; any state other than Checked counts as unticked.
bool EventListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0 ||
        index.row() >= rowCount())
        return false;
    ticked_[static_cast<size_t>(index.row())] = value.value<Qt::CheckState>() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// Goes through setData so that dataChanged repaints the box. A row outside the list, such as -1,
// is ignored.
void EventListModel::toggleTick(int row) {
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex at = index(row, 0);
    setData(at, ticked_[static_cast<size_t>(row)] ? Qt::Unchecked : Qt::Checked,
            Qt::CheckStateRole);
}

// Gives list rows in ascending order: ticks on model rows 0 and 2 return 1 and 3.
std::vector<size_t> EventListModel::tickedRows() const {
    std::vector<size_t> out;
    for (size_t r = 0; r < ticked_.size(); ++r)
        if (ticked_[r])
            out.push_back(r + 1);
    return out;
}

int EventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int EventListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kEventListHeaders.size());
}

QVariant EventListModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::CheckStateRole && index.isValid() && index.column() == 0 &&
        index.row() < rowCount())
        return ticked_[static_cast<size_t>(index.row())] ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= columnCount())
        return {};
    // The column was checked against kEventListHeaders, so eventRowCells must give at least as
    // many cells as there are headers.
    const auto cells = eventRowCells(rows_[static_cast<size_t>(index.row())]);
    return QString::fromStdString(cells[static_cast<size_t>(index.column())]);
}

QVariant EventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= columnCount())
        return {};
    return QString::fromStdString(kEventListHeaders[static_cast<size_t>(section)]);
}

EventTable::EventTable(QWidget* parent) : QTableView(parent), model_(new EventListModel(this)) {
    // Must precede the connect below, because setModel gives the view a new selection model.
    setModel(model_);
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
    // The view does not own column delegates; the parent passed here deletes them.
    setItemDelegateForColumn(1, new TwoLineTimeDelegate(this));
    setItemDelegateForColumn(3, new TwoLineTimeDelegate(this));
    // Keys move the chosen row as the mouse does.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& now, const QModelIndex&) {
                if (!quiet_)
                    choose(now.row(), now.column());
            });
}

void EventTable::setRows(std::vector<EventRow> rows) {
    quiet_ = true;  // a reload chooses nothing
    model_->setRows(std::move(rows));
    quiet_ = false;
    // The file names must stay readable whatever the desktop's font; the
    // widest name is that of any row (all have the recorder's 14 characters).
    resizeColumnToContents(0);
    if (columnWidth(0) < 90)
        setColumnWidth(0, 90);
}

// List row 0 is the header and list row 1 is model row 0. A cell outside the table gives an empty
// string.
QString EventTable::cell(int column, int listRow) const {
    if (listRow == 0)
        return model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return model_->data(model_->index(listRow - 1, column), Qt::DisplayRole).toString();
}

// Takes a model row, from 0. If the current cell changes, currentChanged leads on to choose().
void EventTable::setCurrentCell(int row, int column) {
    setCurrentIndex(model_->index(row, column));
}

// Talks to the selection model directly, so the view's single selection mode does not stop several
// cells from being highlighted.
void EventTable::selectCells(int row, int firstColumn, int lastColumn) {
    selectionModel()->select(
        QItemSelection(model_->index(row, firstColumn), model_->index(row, lastColumn)),
        QItemSelectionModel::ClearAndSelect);
}

// Model row 4 is stored and emitted as 5. A press on a new cell gets here twice, through
// currentChanged and then mousePressEvent, and a move within a row emits again, so receivers must
// cope with repeats.
void EventTable::choose(int row, int column) {
    if (row < 0)
        return;
    pickedRow_ = row + 1;
    selectCells(row, column, column);
    emit rowChosen(pickedRow_);
}

void EventTable::selectPickedRow() {
    // setRows does not reset pickedRow_, so after a reload it may lie past the end of a shorter
    // list.
    if (pickedRow_ < 1 || pickedRow_ > rowCount())
        return;
    selectCells(pickedRow_ - 1, 0, 4);
}

void EventTable::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    // A press on the row already current is a choice too.
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid())
        choose(at.row(), at.column());
}

void EventTable::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // Anywhere on the list: the pick acts on the row last chosen.
    emit pickRequested();
}

void EventTable::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit pickRequested();
        return;
    }
    // Space ticks or unticks the chosen row for a job of several events.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        // Kept from the base view, so Space ticks the row whichever column is current.
        event->accept();
        model_->toggleTick(currentRow());
        return;
    }
    QTableView::keyPressEvent(event);
}

// "a b c" gives "a b" and "c"; without a blank both parts are empty.
std::pair<QString, QString> splitAtLastBlank(const QString& text) {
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
    // With the text taken out, the style draws only the background, selection and focus; the two
    // lines are drawn by hand afterwards.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const auto [date, time] = splitAtLastBlank(text);
    const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The painter is shared with the other cells, so the pen and clip set here must be undone. The
    // clip keeps two lines in a tall font from running into the neighbouring rows.
    painter->save();
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                         : QPalette::Text));
    painter->setClipRect(opt.rect);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignTop, date + "\n" + time);
    painter->restore();
}

}  // namespace tarvel
