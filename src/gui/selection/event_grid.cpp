/*
 * Prepares the event list's table and draws its two time columns on two lines. SetupEventGrid
 * gives columns 1 and 3 a StringGrid1DrawCell, whose paint lets the style draw the cell without
 * its text and then writes the halves from SplitAtLastBlank itself.
 */
#include "gui/selection/event_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>

#include "gui/selection/info_texts.h"

namespace tarvel {

void SetupEventGrid(QTableWidget* grid) {
    grid->setGeometry(8, 20, 505, 330);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(30);
    grid->verticalHeader()->setMinimumSectionSize(30);
    grid->horizontalHeader()->setDefaultSectionSize(90);
    grid->horizontalHeader()->setFixedHeight(30);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setSectionsClickable(false);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setWordWrap(false);
    grid->setRowCount(14);
    QStringList headers;
    for (const std::string& h : kEventListHeaders)
        headers << QString::fromStdString(h);
    // Labels reach only columns that already exist, so the grid needs its columns before this
    // call.
    grid->setHorizontalHeaderLabels(headers);
    // The view does not take ownership of a delegate; the grid as parent deletes it.
    grid->setItemDelegateForColumn(1, new StringGrid1DrawCell(grid));
    grid->setItemDelegateForColumn(3, new StringGrid1DrawCell(grid));
}

std::pair<QString, QString> SplitAtLastBlank(const QString& text) {
    // "2005/3/7 14:05:09" gives "2005/3/7" and "14:05:09"; with several blanks, all but the last
    // stay in the first part.
    const qsizetype blank = text.lastIndexOf(' ');
    if (blank < 0)
        return {};
    return {text.left(blank), text.mid(blank + 1)};
}

void StringGrid1DrawCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // With the text emptied, the style still draws background, selection and focus but no one-line
    // text under the two lines.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const auto [date, time] = SplitAtLastBlank(text);
    const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    painter->save();
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                         : QPalette::Text));
    // Keeps two lines taller than the row out of the neighbouring cells; restore() then lifts the
    // clip for the next cell.
    painter->setClipRect(opt.rect);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignTop, date + "\n" + time);
    painter->restore();
}

}  // namespace tarvel
