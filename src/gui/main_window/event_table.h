// The event list: five columns under a header row, one row chosen at a time
// (by mouse or arrow keys), the two time columns drawn on two lines (date
// above, time of day below). A double-click anywhere on it asks for the pick
// of the chosen row, and so does Enter.
//
// The rows are a load's typed event rows behind a table model: a load
// replaces them in one reset, and a cell's text is made only when it is drawn,
// so a list of any length shows at once.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <array>
#include <string>
#include <vector>

#include "engine/selection/event_list.h"

namespace tarvel {

// A load's event rows, read only, in the five columns both fronts show. The
// first column carries a tick per row: the rows ticked are exported in one
// job. A load clears the ticks.
class EventListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;
    // Replaces the rows in one reset of the model.
    void setRows(std::vector<EventRow> rows);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The ticked rows as the event list numbers them (1 = the first event), in order.
    std::vector<size_t> tickedRows() const;
    void toggleTick(int row);

  private:
    std::vector<EventRow> rows_;
    std::vector<bool> ticked_;
};

class EventTable : public QTableView {
    Q_OBJECT
  public:
    explicit EventTable(QWidget* parent);

    // Replaces the rows; the chosen row stays as it was.
    void setRows(std::vector<EventRow> rows);
    int rowCount() const { return model_->rowCount(); }
    // Rows as the event list counts them: row 0 is the header, 1 the first event.
    int listRowCount() const { return rowCount() + 1; }
    QString cell(int column, int listRow) const;
    // The current row of the view (-1 before any), and a way to set it as keys do.
    int currentRow() const { return currentIndex().row(); }
    void setCurrentCell(int row, int column);
    // The row last chosen (0 before any).
    int pickedRow() const { return pickedRow_; }
    // Marks the whole chosen row.
    void selectPickedRow();
    // The ticked rows (1 = the first event), for a job of several events.
    std::vector<size_t> tickedRows() const { return model_->tickedRows(); }
    EventListModel* eventModel() const { return model_; }

  signals:
    // The user chose a row (by mouse or keys).
    void rowChosen(int listRow);
    void pickRequested();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void choose(int row, int column);
    void selectCells(int row, int firstColumn, int lastColumn);
    EventListModel* model_;
    bool quiet_ = false;  // a reload is under way
    int pickedRow_ = 0;
};

// The two lines a time cell shows: the text split at its last blank (both
// empty when it holds none).
std::pair<QString, QString> splitAtLastBlank(const QString& text);

// Draws data cells of the two time columns as date and time of day.
class TwoLineTimeDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace tarvel
