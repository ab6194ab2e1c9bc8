// The event list grid: five columns under a header row, the two time columns
// drawn on two lines (date above, time of day below).
#pragma once

#include <QString>
#include <QStyledItemDelegate>
#include <QTableWidget>

namespace tarvel {

// Sizes, headers, scrolling and the two-line drawing of columns 1 and 3.
void SetupEventGrid(QTableWidget* grid);

// The two lines a time cell shows: the text split at its last blank (both
// empty when it holds none).
std::pair<QString, QString> SplitAtLastBlank(const QString& text);

// Draws data cells of the two time columns as date and time of day.
class StringGrid1DrawCell : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace tarvel
