// The main window: the source and output lines, the mode switch, the time
// range, the channels, the Info box, the event list and the job buttons. It
// owns the source dialog, the progress window and the export controller.
//
// Its handlers live in one file per task:
//   main_window.cpp       the layout and its sizes, the channel boxes, closing
//   source_selection.cpp  Select: the source dialog, the scan and the catalogue
//   recording_lists.cpp   Update, the Normal/Event switch, the range check
//   event_pick.cpp        the event list's row, the pick of one event, Save list as...,
//                         Preview pictures
//   output_choice.cpp     Save as... and the way back to that choice
//   export_run.cpp        Ok/Pause/Resume, Terminate and the job's reports
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>
#include <string>

#include "engine/selection/session.h"
#include "gui/common/widgets.h"
#include "gui/export_controller/export_controller.h"
#include "gui/main_window/event_table.h"
#include "gui/progress_window/progress_window.h"
#include "gui/source_dialog/source_dialog.h"

namespace tarvel {

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    SourceDialog& sourceDialog() { return sourceDialog_; }
    ProgressWindow& progressWindow() { return progressWindow_; }
    ExportController& exportJob() { return exportJob_; }
    SelectionSession& selection() { return selection_; }
    bool normalMode() const { return normalPanel->marked(); }
    // The event list's row last chosen (1 is the first event; 0 before any).
    int pickedRow() const { return eventTable->pickedRow(); }

  public slots:
    void select();            // "Select"
    void saveAs();            // "Save as..."
    void okPauseOrResume();   // "Ok": starts the job, then pauses and resumes it
    void terminateJob();      // stops the job and goes back to Select
    void reloadLists();       // Update: the current mode's lists
    void repairIndex();       // rebuilds the oldest recording's x file
    void clearChannels();     // "Clear"
    void checkAllChannels();  // "All"
    void normalPanelClicked();
    void eventPanelClicked();
    void checkRange();  // once a second: the range check and the estimate
    void pickEvent();   // a double-click on the event list
    void saveList();    // "Save list as..." on the event list: the loaded list as CSV
    // "Preview pictures" on the event list: the chosen row's pictures at its event time.
    void previewEvent();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The widths that go with what the window shows.
    enum class Layout { Normal, EventNarrow, EventWide };
    void buildLayout();
    void connectHandlers();
    void startUp();
    void applyLayout(Layout layout);
    void setChannelBoxesEnabled(bool on);
    void updatePreviewAction();
    std::array<bool, 16> checkedChannels() const;

    void returnToSelect();
    void clearForSelect();
    void clearChoiceDisplay();
    void resetPickers();
    void showSpan();
    void showEmptyResult();
    void returnToOutputChoice();
    void setRangeFromPickers();

    void startJob();
    void reportProblem(JobProblem problem);
    void jobFinished(ExportOutcome outcome, bool cancelled);
    void showProgressWindow();
    void progressClosedAfterJob();
    void progressCancelled();

    SourceDialog sourceDialog_;
    ProgressWindow progressWindow_;
    ExportController exportJob_;
    SelectionSession selection_;
    std::string workFolder_;
    std::string repairSourcePath_;
    OutputChoice output_;
    bool sourceDialogOpen_ = false;
    bool dialogAccepted_ = false;
    bool jobAwaitingClose_ = false;           // a job was started and its window not yet closed
    QString promptBeforeJob_[2];              // the prompt lines as Ok found them
    Layout eventLayout_ = Layout::EventWide;  // the last Event layout shown

    BevelPanel* surfacePanel;
    QGroupBox* titleBox;
    QLabel* fromCaption;
    QLabel* sourceLine;
    QLabel* saveCaption;
    QLabel* outputLine;
    // In the context menu of the Save line and "Save as...": the job's
    // manifest also holds the SHA-256 of every source file it read.
    QAction* hashSourcesAction;
    QPushButton* selectButton;
    QPushButton* saveAsButton;
    BevelPanel* normalPanel;
    BevelPanel* eventPanel;
    QGroupBox* timeBox;
    QLabel* startCaption;
    QLabel* endCaption;
    QDateEdit* startDatePicker;
    QTimeEdit* startTimePicker;
    QDateEdit* endDatePicker;
    QTimeEdit* endTimePicker;
    QGroupBox* channelsBox;
    std::array<QCheckBox*, 16> channelBoxes{};  // [c - 1] is channel c
    QPushButton* clearButton;
    QPushButton* allButton;
    QGroupBox* infoBox;
    QLabel* spanFromCaption;
    QLabel* spanFromLine;
    QLabel* spanToCaption;
    QLabel* spanToLine;
    QLabel* messageCaption;
    QLabel* promptLine;
    QLabel* promptContinued;
    QLabel* freeSpaceCaption;
    QLabel* freeSpaceFigure;
    QLabel* recordedSizeCaption;
    QLabel* recordedSizeFigure;
    QLabel* estimateCaption;
    QLabel* estimateFigure;
    QPushButton* updateButton;
    QPushButton* terminateButton;
    QPushButton* repairButton;
    QPushButton* okButton;
    QPushButton* cancelButton;
    QGroupBox* eventListBox;
    EventTable* eventTable;
    QAction* saveListAction;  // the event list's context menu
    QAction* previewAction;   // also there: enabled while a row that can be shown is chosen
    QTimer* rangeCheckTimer;
};

}  // namespace tarvel
