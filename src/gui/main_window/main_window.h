// The main window: the source and output lines, the mode switch, the time
// range, the channels, the Info box, the event list and the job buttons. It
// owns the source dialog, the progress window and the export controller.
//
// Its handlers live in one file per task:
//   main_window.cpp       the layout and its sizes, the channel boxes, closing
//   source_selection.cpp  Select: the source dialog, the scan and the catalogue
//   recording_lists.cpp   Update, the Normal/Event switch, the range check as the
//                         choice changes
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
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QWidget>
#include <array>
#include <optional>
#include <string>

#include "engine/selection/session.h"
#include "gui/common/widgets.h"
#include "gui/export_controller/export_controller.h"
#include "gui/main_window/estimate_runner.h"
#include "gui/main_window/event_table.h"
#include "gui/main_window/select_runner.h"
#include "gui/progress_window/progress_window.h"
#include "gui/source_dialog/source_dialog.h"

namespace tarvel {

// What the window waits for; each decides which controls take input
// (MainWindow::enterState, the one place that enables and disables them).
enum class WindowState {
    WaitingForSelect,  // no list to choose from: only Select (and a mode switch of a loaded disk)
    Selecting,         // Select reads the disk: the Select button reads "Stop"
    Loading,           // a mode's list is read (Update, a mode switch): nothing takes input
    Choosing,          // a list is loaded: the next step is Save as...
    OutputChosen,      // an output is named: range, channels and Ok
    Exporting,         // a job runs: Ok reads "Pause"
    Paused,            // the job is held: Ok reads "Resume"
};

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    SourceDialog& sourceDialog() { return sourceDialog_; }
    ProgressWindow& progressWindow() { return progressWindow_; }
    ExportController& exportJob() { return exportJob_; }
    SelectionSession& selection() { return selection_; }
    bool normalMode() const { return mode_ == RecordingMode::Normal; }
    // The event list's row last chosen (1 is the first event; 0 before any).
    int pickedRow() const { return pickedRow_ + 1; }
    WindowState state() const { return state_; }
    // "Hash source files" is on for the next job.
    bool hashSources() const { return hashSources_; }
    // The size of the choice is being computed (the figure shows the last one).
    bool estimatePending() const { return estimateRunner_.pending(); }
    // Select's and the list loads' worker (tests hold a run with its hook).
    SelectRunner& selectRunner() { return selectRunner_; }
    // Select or a list load is reading: the window waits for its result.
    bool reading() const {
        return state_ == WindowState::Selecting || state_ == WindowState::Loading;
    }

  public slots:
    void select();            // "Select"
    void selectOrStop();      // the Select button: "Select", or "Stop" while Select reads
    void saveAs();            // "Save as..."
    void okPauseOrResume();   // "Ok": starts the job, then pauses and resumes it
    void terminateJob();      // stops the job and goes back to Select
    void reloadLists();       // Update: the current mode's lists
    void repairIndex();       // rebuilds the oldest recording's x file
    void editCaseDetails();   // "Case details...": what the next jobs' reports name
    void clearChannels();     // "Clear"
    void checkAllChannels();  // "All"
    void normalPanelClicked();
    void eventPanelClicked();
    // The range check and the estimate of the choice as it is now; run when
    // the user changes the range or the channels.
    void checkRange();
    void pickEvent();  // a double-click on the event list
    void saveList();   // "Save list as..." on the event list: the loaded list as CSV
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
    void enterState(WindowState state);
    void updatePreviewAction();

    // The choice, changed by the user's input; each change is checked at once.
    void changeRange(int64_t start, int64_t end);
    void changeChannels(const ChannelSet& channels);
    // The widgets drawn from the choice (without raising change signals).
    void renderRange(int64_t start, int64_t end);
    void renderChannels(const ChannelSet& channels);
    void renderMode();
    // The Save line: the output's name, and that source files are hashed.
    void renderOutput();
    // After a load or a pick: the span becomes the range and the baseline of
    // the check, and the Info box shows its figures.
    void showChoiceFigures();
    void setChannelsQuietly(const ChannelSet& channels);
    // The size figure of the choice as it is now, computed off this thread;
    // "0 MB" at once for a choice that holds nothing to export.
    void refreshEstimate();
    void showEstimate(const SpaceCheck& check);

    void returnToSelect();
    // Select's run and the list loads: started, told, ended.
    void startReading(bool catalogue);
    void showReadingProgress(const CatalogueProgress& progress);
    void readingFinished(std::shared_ptr<SelectResult> result);
    void showLoad(const LoadOutcome& load, std::vector<EventRow> rows);
    void clearForSelect();
    void clearChoiceDisplay();
    void showEmptyResult();
    void returnToOutputChoice();

    void startJob();
    // Ok with event rows ticked: one job of those events.
    void startEventsJob(const std::vector<size_t>& rows);
    void reportProblem(JobProblem problem);
    void jobFinished(ExportOutcome outcome, bool cancelled);
    void showProgressWindow();
    void progressClosedAfterJob();
    void progressCancelled();

    SourceDialog sourceDialog_;
    ProgressWindow progressWindow_;
    ExportController exportJob_;
    SelectionSession selection_;
    EstimateRunner estimateRunner_;
    SelectRunner selectRunner_;
    // Where the keys were when a read began: the disabled controls lose the
    // focus, and it goes back once the list is shown.
    QPointer<QWidget> focusBeforeReading_;
    ExportRequest jobRequest_;  // the last job's request, for its summary
    std::string workFolder_;
    std::string repairSourcePath_;
    OutputChoice output_;
    bool sourceDialogOpen_ = false;
    bool dialogAccepted_ = false;
    bool jobAwaitingClose_ = false;  // a job was started and its window not yet closed
    WindowState state_ = WindowState::WaitingForSelect;
    RecordingMode mode_ = RecordingMode::Normal;
    bool wholeDisk_ = false;  // the source is a whole disk: both modes can be shown
    // The channel boxes take input before an output is named: after a switch
    // to Normal mode.
    bool channelsOpen_ = false;
    int pickedRow_ = -1;  // the chosen row of rows(), -1 before any
    bool hashSources_ = false;
    bool rangeRefused_ = false;               // the last range check found the range wrong
    Layout eventLayout_ = Layout::EventWide;  // the last Event layout shown

    BevelPanel* surfacePanel_;
    QGroupBox* titleBox_;
    QLabel* fromCaption_;
    QLabel* sourceLine_;
    QLabel* saveCaption_;
    QLabel* outputLine_;
    // In the context menu of the Save line and "Save as...": the job's
    // manifest also holds the SHA-256 of every source file it read.
    QAction* hashSourcesAction_;
    QAction* caseDetailsAction_;
    QPushButton* selectButton_;
    QPushButton* saveAsButton_;
    BevelPanel* normalPanel_;
    BevelPanel* eventPanel_;
    QGroupBox* timeBox_;
    QLabel* startCaption_;
    QLabel* endCaption_;
    QDateEdit* startDatePicker_;
    QTimeEdit* startTimePicker_;
    QDateEdit* endDatePicker_;
    QTimeEdit* endTimePicker_;
    QGroupBox* channelsBox_;
    std::array<QCheckBox*, 16> channelBoxes_{};  // [c - 1] is channel c
    QPushButton* clearButton_;
    QPushButton* allButton_;
    QGroupBox* infoBox_;
    QLabel* spanFromCaption_;
    QLabel* spanFromLine_;
    QLabel* spanToCaption_;
    QLabel* spanToLine_;
    QLabel* messageCaption_;
    QLabel* promptLine_;
    QLabel* promptContinued_;
    QLabel* freeSpaceCaption_;
    QLabel* freeSpaceFigure_;
    QLabel* recordedSizeCaption_;
    QLabel* recordedSizeFigure_;
    QLabel* estimateCaption_;
    QLabel* estimateFigure_;
    QPushButton* updateButton_;
    QPushButton* terminateButton_;
    QPushButton* repairButton_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QGroupBox* eventListBox_;
    EventTable* eventTable_;
    QAction* saveListAction_;  // the event list's context menu
    QAction* previewAction_;   // also there: enabled while a row that can be shown is chosen
};

}  // namespace tarvel
