// The event list: five columns under a header row, one row chosen at a time
// (by mouse or arrow keys), the two time columns drawn on two lines (date
// above, time of day below). A double-click anywhere on it asks for the pick
// of the chosen row, and so does Enter.
#pragma once

#include <QString>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <array>
#include <string>
#include <vector>

namespace tarvel {

class EventTable : public QTableWidget {
    Q_OBJECT
  public:
    explicit EventTable(QWidget* parent);

    // Replaces the rows; the chosen row stays as it was.
    void setRows(const std::vector<std::array<std::string, 5>>& rows);
    // Rows as the event list counts them: row 0 is the header, 1 the first event.
    int listRowCount() const { return rowCount() + 1; }
    QString cell(int column, int list_row) const;
    // The row last chosen (0 before any).
    int pickedRow() const { return picked_row_; }
    // Marks the whole chosen row.
    void selectPickedRow();

  signals:
    // The user chose a row (by mouse or keys).
    void rowChosen(int list_row);
    void pickRequested();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void choose(int row, int column);
    int picked_row_ = 0;
};

// The two lines a time cell shows: the text split at its last blank (both
// empty when it holds none).
std::pair<QString, QString> SplitAtLastBlank(const QString& text);

// Draws data cells of the two time columns as date and time of day.
class TwoLineTimeDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace tarvel
