// Update: the lists of the current mode, the sizes, the span in the pickers.
#include "engine/selection/event_list.h"
#include "engine/selection/messages.h"
#include "engine/selection/time_text.h"
#include "gui/app/main_window.h"
#include "gui/catalogue/source_dialog.h"
#include "gui/jobs/progress_window.h"
#include "gui/selection/info_texts.h"

namespace tarvel {

namespace {

// The date-time text of Label19 and Label21: the date alone at midnight.
QString PickerDateTimeText(int64_t t) {
    const CalendarParts p = CalendarPartsOf(t);
    QString text = QString("%1/%2/%3").arg(p.year).arg(p.month).arg(p.day);
    // 9:05:07 on 5 March 2024 gives "2024/3/5 9:05:07", with minutes and seconds padded but not
    // the hour; at 0:00:00 just "2024/3/5" is left.
    if (p.hour || p.minute || p.second)
        text += QString(" %1:%2:%3")
                    .arg(p.hour)
                    .arg(p.minute, 2, 10, QChar('0'))
                    .arg(p.second, 2, 10, QChar('0'));
    return text;
}

}  // namespace

int TForm1::GridRowCount() const {
    // Row 0 stands for the header, which the table widget does not count as a row; GridCell
    // numbers rows the same way.
    return StringGrid1->rowCount() + 1;
}

QString TForm1::GridCell(int col, int row) const {
    if (row == 0) {
        auto* h = StringGrid1->horizontalHeaderItem(col);
        return h ? h->text() : QString();
    }
    // Data row 1 is the widget's row 0. A cell without an item reads as empty text.
    auto* item = StringGrid1->item(row - 1, col);
    return item ? item->text() : QString();
}

void TForm1::ShowSpan() {
    const int64_t first = Selection.first_frame_time(), last = Selection.last_frame_time();
    FirstRecordingDate = DateText(first);
    FirstRecordingTime = TimeText(first);
    LastRecordingDate = DateText(last);
    LastRecordingTime = TimeText(last);
    // Timer2Timer reads the pickers back into Selection, so filling them here also sets the range
    // the next check uses.
    SetPickers(DateTimePicker1, DateTimePicker2, first);
    SetPickers(DateTimePicker3, DateTimePicker4, last);
}

void TForm1::Button7Click() {
    const std::string dir = ChosenDirectory();
    const LoadOutcome load =
        Selection.Load(NormalMode() ? RecordingMode::Normal : RecordingMode::Event);
    if (load.foreign_catalogue)
        ShowNotice(Notice::ForeignCatalogue);
    if (load.work_folder_list_error)
        WorkFolderListStatus = "error";
    if (load.rows_truncated)
        ShowNotice(Notice::TooManyEventRows);
    // A load shows its own rows only: a row picks from the load that listed it.
    const std::vector<EventRow>& rows = Selection.rows();
    StringGrid1->setColumnCount(5);
    // Exactly one table row per loaded row, in the same order: StringGrid1DblClick hands the row's
    // index to Selection.PickEvent, so sorting or filtering here would pick the wrong event.
    StringGrid1->setRowCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::array<std::string, 5> cells = EventRowCells(rows[r]);
        for (int c = 0; c < 5; ++c)
            StringGrid1->setItem(static_cast<int>(r), c,
                                 new QTableWidgetItem(QString::fromStdString(cells[c])));
    }
    // The file names must stay readable whatever the desktop's font.
    StringGrid1->resizeColumnToContents(0);
    // Fitting to the contents may make the column narrower than the default 90, so that is kept as
    // the least width.
    if (StringGrid1->columnWidth(0) < 90)
        StringGrid1->setColumnWidth(0, 90);
    if (load.lines_read > 0) {
        Label3->setText(QString::fromStdString(dir));
        Label3->resize(325, Label3->height());
    }

    // Nothing was listed: the form goes back to its empty state and the method ends before the
    // code that fills it.
    if (!load.listed) {
        ReleaseWorker(WorkerThread);
        // Cleared so that the released worker is not used again through this pointer.
        WorkerThread = nullptr;
        Button1->setText("Select");
        GroupBox5->hide();
        StringGrid1->hide();
        // Stopped before the pickers are reset and the notice opens, so no range check runs on the
        // reset dates while the message is up.
        Timer1->stop();
        Timer2->stop();
        for (QLabel* l : {Label7, Label8, Label9, Label10, Label11, Label12, Label15, Label16,
                          Label17, Label18, Label19, Label20, Label21})
            l->setText(QString());
        Form4->Label2->setText("0");
        Form4->Label3->setText("% ");
        Form4->ProgressBar1->setValue(0);
        ResetPickersToEpoch();
        ShowNotice(Notice::NothingSelected);
        return;
    }

    Label7->setText(kDiskFreeCaption);
    Label8->setText(FreeMBText(Selection.free_bytes()));
    Label9->setText(kRecordSizeCaption);
    Label10->setText(BytesMBText(Selection.total_data_bytes()));
    Label11->setText(kEstimateCaption);
    Label12->setText(MBFigureText(Selection.estimate_mb()));
    // Runs before the timers start, so the first tick checks the new span and not the one of the
    // load before.
    ShowSpan();
    Label18->setText(kFromCaption);
    Label19->setText(PickerDateTimeText(Selection.first_frame_time()));
    Label20->setText(kToCaption);
    Label21->setText(PickerDateTimeText(Selection.last_frame_time()));

    Timer1->start();
    Timer2->start();
    GroupBox5->show();
    StringGrid1->show();
    Button2->setEnabled(true);
    Label15->setText(kMessageCaption);
    Label16->setText(kSaveAsPrompt);
    Label17->setText(kButtonPrompt);
}

void TForm1::ShowNormalLayout() {
    // Panel2 with the single border marks this layout, Panel3 with it the event layout; the click
    // handlers read these borders to decide which way to switch.
    Panel2->SetSingleBorder(true);
    Panel3->SetSingleBorder(false);
    resize(487, height());
    Panel1->resize(479, Panel1->height());
    // Width 0 keeps the box from taking up room when Button7Click shows it again after a
    // successful load.
    GroupBox5->resize(0, GroupBox5->height());
    GroupBox5->hide();
    StringGrid1->hide();
    EnableChannelBoxes();
}

// The event list's box width decides how far the window reaches to the right.
void TForm1::ShowEventLayout(int window_width, int list_width) {
    Panel2->SetSingleBorder(false);
    Panel3->SetSingleBorder(true);
    resize(window_width, height());
    Panel1->resize(927, Panel1->height());
    // The width must fit the window from x = 472: 472 + 449 = 921 within 935, and 472 + 524 = 996
    // within 1000.
    GroupBox5->setGeometry(472, GroupBox5->y(), list_width, GroupBox5->height());
    GroupBox5->show();
    StringGrid1->show();
    DisableChannelBoxes();
}

void TForm1::Panel2Click() {
    // Works as a toggle: a click while the normal layout is on goes to the event layout, with the
    // narrower list.
    if (!Panel2->SingleBorder())
        ShowNormalLayout();
    else
        ShowEventLayout(935, 449);
    // Loads after the layout is set, because a load that lists nothing hides the event box, and a
    // later layout call could show it again.
    Button7Click();
}

void TForm1::Panel3Click() {
    // The counterpart of Panel2Click: it enters the event layout with the wider list, or leaves it
    // for the normal one. Either way the lists are loaded anew.
    if (!Panel3->SingleBorder())
        ShowEventLayout(1000, 524);
    else
        ShowNormalLayout();
    Button7Click();
}

}  // namespace tarvel
