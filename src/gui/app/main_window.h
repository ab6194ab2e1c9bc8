// The main window: the source and output lines, the mode switch, the time range,
// the channels, the Info box, the event list and the job buttons. Its handlers
// are spread over the subsystem folders (catalogue/, selection/, jobs/); each is
// a few lines over engine code.
#pragma once

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "gui/app/platform.h"
#include "gui/app/tool_state.h"

namespace tarvel {

class Thread;

class TForm1 : public QWidget, public ToolState {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, under their names.
    TPanel* Panel1;
    QGroupBox* GroupBox4;
    QLabel *Label1, *Label2, *Label3, *Label4;
    QPushButton *Button1, *Button2;
    TPanel *Panel2, *Panel3;
    QGroupBox* GroupBox1;
    QLabel *Label5, *Label6;
    QDateEdit *DateTimePicker1, *DateTimePicker3;
    QTimeEdit *DateTimePicker2, *DateTimePicker4;
    QGroupBox* GroupBox3;
    std::array<QCheckBox*, 16> CheckBoxes{};  // CheckBox1 .. CheckBox16
    QPushButton *Button4, *Button5;
    QGroupBox* GroupBox2;
    QLabel *Label7, *Label8, *Label9, *Label10, *Label11, *Label12;
    QLabel *Label15, *Label16, *Label17, *Label18, *Label19, *Label20, *Label21;
    QPushButton *Button7, *Button6, *Button9, *Button3, *Button8;
    QGroupBox* GroupBox5;
    QTableWidget* StringGrid1;
    QTimer *Timer1, *Timer2, *Timer3;
    TSaveDialog SaveDialog1{this};
    QCheckBox* CheckBox(int n) const { return CheckBoxes[n - 1]; }
    // Entry n (1..16) is CheckBox n.
    std::array<QCheckBox*, 17> ChannelBoxes{};
    DragState Drag;

    // Application shell.
    void FormCreate();
    void DisableChannelBoxes();
    void EnableChannelBoxes();
    void Button4Click();  // Clear
    void Button5Click();  // All
    void Button8Click();  // Cancel: closes the window, which ends the program
    void GroupBox4MouseDown(int x, int y) { Drag.MouseDown(x, y); }
    void GroupBox4MouseMove(int x, int y) { Drag.MouseMove(this, x, y); }
    void GroupBox4MouseUp() { Drag.MouseUp(); }

    // Catalogue.
    void Button1Click();  // Select
    void ReturnToSelect();
    void Button9Click();  // index repair
    // The folder the source dialog was left on, as chosen.
    std::string ChosenDirectory() const;

    // Selection.
    void Button7Click();  // Update
    void Panel2Click();
    void Panel3Click();
    void Timer2Timer();
    void StringGrid1SelectCell(int col, int row);
    void StringGrid1DblClick();
    bool NormalMode() const { return Panel2->SingleBorder(); }
    // The channel boxes' states; [c] is channel c + 1.
    std::array<bool, 16> CheckedChannels() const;
    // Grid rows as the event list counts them: row 0 is the header.
    int GridRowCount() const;
    QString GridCell(int col, int row) const;

    // Jobs.
    void Button2Click();  // Save as...
    void ReturnToOutputChoice(const std::string& start_date, const std::string& start_time,
                              const std::string& end_date, const std::string& end_time);
    void Timer1Timer();
    void RenewWorker();
    void Button3Click();  // Ok / Pause / Resume
    void Button6Click();  // Terminate
    void Timer3Timer();
    // The worker that runs a job (started, not yet ended), or none. Pause, Resume
    // and Cancel act on it, whatever WorkerThread designates.
    Thread* RunningWorker() const { return running_; }
    // Worker objects alive (the prepared one and one that still runs).
    size_t WorkerObjects() const { return workers_.size(); }
    // Stops every worker (cancel and join); what was written stays complete.
    void StopWorkers();

    // Called on the window's thread when a worker's run has ended.
    void WorkerEnded(uint64_t worker_id);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildLayout();
    void ShowNormalLayout();
    void ShowEventLayout(int window_width, int list_width);
    void SetPickersFromTexts(const std::string& sd, const std::string& st, const std::string& ed,
                             const std::string& et);
    void ResetPickersToEpoch();
    void ClearChoiceDisplay();
    void ReleaseWorker(Thread* worker);
    void ShowSpan();

    std::vector<std::unique_ptr<Thread>> workers_;
    Thread* running_ = nullptr;
};

extern TForm1* Form1;

}  // namespace tarvel
