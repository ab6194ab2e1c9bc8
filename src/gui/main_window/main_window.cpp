#include "gui/main_window/main_window.h"

#include <QCloseEvent>
#include <QSignalBlocker>
#include <initializer_list>

#include "engine/catalogue/work_folder.h"
#include "engine/selection/time_text.h"
#include "gui/main_window/info_texts.h"
#include "gui/preview_dialog/preview_dialog.h"

namespace tarvel {

namespace {

template <class W>
W* place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(name);
    w->setGeometry(x, y, width, height);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
              int height = 15) {
    return place(new QLabel(text, parent), name, x, y, width, height);
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, int x, int y, int width,
                    int height = 25) {
    return place(new QPushButton(text, parent), name, x, y, width, height);
}

QGroupBox* group(QWidget* parent, const char* name, const QString& title, int x, int y, int width,
                 int height) {
    return place(new QGroupBox(title, parent), name, x, y, width, height);
}

// A label with the window colour behind it (the source and output lines).
void windowColour(QLabel* l) {
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    l->setPalette(pal);
}

// The window's width, its surface panel's and the event list box's, for what
// the window shows. The box sits inside the panel 6 px from its right edge,
// the panel leaves the window's dark right edge 8 px wide.
struct LayoutSizes {
    int windowWidth;
    int panelWidth;
    int listWidth;  // 0: no list
};
constexpr int kListLeft = 472;

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), exportJob_(this) {
    setObjectName("mainWindow");
    setWindowTitle("Tarvel Tool");
    setFont(formFont());
    buildLayout();
    connectHandlers();
    startUp();
}

MainWindow::~MainWindow() {
    exportJob_.stop();
    selectRunner_.abandon();
}

// Every size and position of the window, and every caption it starts with.
void MainWindow::buildLayout() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Shadow));  // the window frame colour
    setPalette(pal);
    resize(479, 421);

    surfacePanel_ = new BevelPanel(this, "surfacePanel", QString(), 3);
    surfacePanel_->setGeometry(0, 0, 479, 421);
    surfacePanel_->setPalette(ownPalette());

    titleBox_ = group(surfacePanel_, "titleBox", "Tarvel Tool", 6, 6, 467, 409);
    fromCaption_ = label(titleBox_, "fromCaption", "From :", 14, 24, 40);
    sourceLine_ = label(titleBox_, "sourceLine", QString(), 56, 24, 325);
    saveCaption_ = label(titleBox_, "saveCaption", "Save : ", 14, 46, 40);
    outputLine_ = label(titleBox_, "outputLine", QString(), 56, 46, 325);
    windowColour(sourceLine_);
    windowColour(outputLine_);
    selectButton_ = button(titleBox_, "selectButton", "Select", 388, 16, 69, 25);
    saveAsButton_ = button(titleBox_, "saveAsButton", "Save as...", 388, 42, 69, 25);
    // A setting of the output, kept off the fixed layout: a context menu.
    hashSourcesAction_ = new QAction("Hash source files", this);
    hashSourcesAction_->setObjectName("hashSourcesAction");
    hashSourcesAction_->setCheckable(true);
    // The case the report names, asked for in a dialog of its own.
    caseDetailsAction_ = new QAction("Case details...", this);
    caseDetailsAction_->setObjectName("caseDetailsAction");
    for (QWidget* w : std::initializer_list<QWidget*>{saveCaption_, outputLine_, saveAsButton_}) {
        w->addAction(hashSourcesAction_);
        w->addAction(caseDetailsAction_);
        w->setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    normalPanel_ = new BevelPanel(titleBox_, "normalPanel", "Normal");
    normalPanel_->setGeometry(264, 72, 89, 25);
    eventPanel_ = new BevelPanel(titleBox_, "eventPanel", "Event");
    eventPanel_->setGeometry(352, 72, 89, 25);

    timeBox_ = group(titleBox_, "timeBox", "Time", 14, 104, 227, 80);
    startCaption_ = label(timeBox_, "startCaption", "Start", 10, 26, 34);
    endCaption_ = label(timeBox_, "endCaption", "End ", 10, 52, 34);
    startDatePicker_ = makeDatePicker(timeBox_, "startDatePicker");
    startDatePicker_->setGeometry(46, 22, 96, 22);
    startTimePicker_ = makeTimePicker(timeBox_, "startTimePicker");
    startTimePicker_->setGeometry(146, 22, 72, 22);
    endDatePicker_ = makeDatePicker(timeBox_, "endDatePicker");
    endDatePicker_->setGeometry(46, 48, 96, 22);
    endTimePicker_ = makeTimePicker(timeBox_, "endTimePicker");
    endTimePicker_->setGeometry(146, 48, 72, 22);

    channelsBox_ = group(titleBox_, "channelsBox", "Channels", 248, 104, 209, 266);
    for (int c = 1; c <= 16; ++c) {
        const int column = (c - 1) / 8, row = (c - 1) % 8;
        auto* box = new QCheckBox(QString("Channel%1").arg(c), channelsBox_);
        box->setObjectName(QString("channelBox%1").arg(c));
        box->setGeometry(14 + column * 100, 22 + row * 24, 90, 20);
        channelBoxes_[c - 1] = box;
    }
    clearButton_ = button(channelsBox_, "clearButton", "Clear", 14, 226, 82);
    allButton_ = button(channelsBox_, "allButton", "All", 114, 226, 82);

    infoBox_ = group(titleBox_, "infoBox", "Info", 14, 188, 227, 182);
    spanFromCaption_ = label(infoBox_, "spanFromCaption", QString(), 8, 18, 40);
    spanFromLine_ = label(infoBox_, "spanFromLine", QString(), 50, 18, 170);
    spanToCaption_ = label(infoBox_, "spanToCaption", QString(), 8, 34, 40);
    spanToLine_ = label(infoBox_, "spanToLine", QString(), 50, 34, 170);
    messageCaption_ = label(infoBox_, "messageCaption", kMessageCaption, 8, 56, 60);
    promptLine_ = label(infoBox_, "promptLine", QString(), 68, 56, 154);
    promptContinued_ = label(infoBox_, "promptContinued", QString(), 68, 72, 154);
    freeSpaceCaption_ = label(infoBox_, "freeSpaceCaption", QString(), 8, 94, 96);
    freeSpaceFigure_ = label(infoBox_, "freeSpaceFigure", QString(), 104, 94, 118);
    recordedSizeCaption_ = label(infoBox_, "recordedSizeCaption", QString(), 8, 114, 214);
    recordedSizeFigure_ = label(infoBox_, "recordedSizeFigure", QString(), 104, 130, 118);
    estimateCaption_ = label(infoBox_, "estimateCaption", QString(), 8, 146, 214);
    estimateFigure_ = label(infoBox_, "estimateFigure", QString(), 104, 162, 118);

    updateButton_ = button(titleBox_, "updateButton", "Update", 14, 376, 75);
    terminateButton_ = button(titleBox_, "terminateButton", "Terminate", 94, 376, 75);
    repairButton_ = button(titleBox_, "repairButton", "rbxf", 174, 376, 75);
    okButton_ = button(titleBox_, "okButton", "Ok", 300, 376, 75);
    cancelButton_ = button(titleBox_, "cancelButton", "Cancel", 382, 376, 75);
    cancelButton_->setToolTip(QString::fromUtf8("\xe9\x97\x9c\xe9\x96\x89"));

    // Inside the surface panel, so the panel's colour is all around the list.
    eventListBox_ = group(surfacePanel_, "eventListBox", "EventList", kListLeft, 30, 0, 361);
    eventListBox_->setAutoFillBackground(true);
    eventListBox_->setPalette(ownPalette());
    eventTable_ = new EventTable(eventListBox_);
    eventTable_->setObjectName("eventTable");
    eventTable_->setGeometry(8, 20, 505, 330);
    saveListAction_ = new QAction("Save list as...", this);
    saveListAction_->setObjectName("saveListAction");
    eventTable_->addAction(saveListAction_);
    previewAction_ = new QAction("Preview pictures", this);
    previewAction_->setObjectName("previewAction");
    previewAction_->setEnabled(false);
    eventTable_->addAction(previewAction_);
    eventTable_->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Tab follows the layout: top to bottom, left to right, the list on the
    // right last before the job buttons.
    QWidget* order[] = {selectButton_,    saveAsButton_,    normalPanel_,   eventPanel_,
                        startDatePicker_, startTimePicker_, endDatePicker_, endTimePicker_};
    for (size_t k = 1; k < std::size(order); ++k)
        setTabOrder(order[k - 1], order[k]);
    QWidget* previous = endTimePicker_;
    for (QWidget* w : channelBoxes_) {
        setTabOrder(previous, w);
        previous = w;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{clearButton_, allButton_, eventTable_,
                                                      okButton_, cancelButton_}) {
        setTabOrder(previous, w);
        previous = w;
    }
}

// The one place that sizes the window, its panel and the event list.
void MainWindow::applyLayout(Layout layout) {
    if (layout != Layout::Normal)
        eventLayout_ = layout;
    LayoutSizes sizes{487, 479, 0};     // Normal
    if (layout == Layout::EventNarrow)  // switched to by the Normal panel: the list cut short
        sizes = {935, 927, 449};
    else if (layout == Layout::EventWide)  // by the Event panel or an event folder: all of it
        sizes = {1000, 992, 514};
    resize(sizes.windowWidth, height());
    surfacePanel_->resize(sizes.panelWidth, surfacePanel_->height());
    eventListBox_->setGeometry(kListLeft, eventListBox_->y(), sizes.listWidth,
                               eventListBox_->height());
    eventListBox_->setVisible(sizes.listWidth > 0);
    eventTable_->setVisible(sizes.listWidth > 0);
}

void MainWindow::connectHandlers() {
    connect(selectButton_, &QPushButton::clicked, this, &MainWindow::selectOrStop);
    connect(saveAsButton_, &QPushButton::clicked, this, &MainWindow::saveAs);
    connect(okButton_, &QPushButton::clicked, this, &MainWindow::okPauseOrResume);
    connect(clearButton_, &QPushButton::clicked, this, &MainWindow::clearChannels);
    connect(allButton_, &QPushButton::clicked, this, &MainWindow::checkAllChannels);
    connect(terminateButton_, &QPushButton::clicked, this, &MainWindow::terminateJob);
    connect(updateButton_, &QPushButton::clicked, this, &MainWindow::reloadLists);
    connect(cancelButton_, &QPushButton::clicked, this, &QWidget::close);
    connect(repairButton_, &QPushButton::clicked, this, &MainWindow::repairIndex);
    connect(normalPanel_, &BevelPanel::clicked, this, &MainWindow::normalPanelClicked);
    connect(eventPanel_, &BevelPanel::clicked, this, &MainWindow::eventPanelClicked);
    // The user's changes of the range and the channels change the choice and
    // are checked at once; drawing the choice raises no change.
    connect(startDatePicker_, &QDateEdit::dateChanged, this,
            [this](QDate d) { changeRange(withDate(selection_.start(), d), selection_.end()); });
    connect(startTimePicker_, &QTimeEdit::timeChanged, this,
            [this](QTime t) { changeRange(withTime(selection_.start(), t), selection_.end()); });
    connect(endDatePicker_, &QDateEdit::dateChanged, this,
            [this](QDate d) { changeRange(selection_.start(), withDate(selection_.end(), d)); });
    connect(endTimePicker_, &QTimeEdit::timeChanged, this,
            [this](QTime t) { changeRange(selection_.start(), withTime(selection_.end(), t)); });
    for (int c = 0; c < 16; ++c)
        connect(channelBoxes_[c], &QCheckBox::toggled, this, [this, c](bool on) {
            ChannelSet channels = selection_.channels();
            channels.setIndex(static_cast<size_t>(c), on);
            changeChannels(channels);
        });
    connect(caseDetailsAction_, &QAction::triggered, this, &MainWindow::editCaseDetails);
    connect(hashSourcesAction_, &QAction::toggled, this, [this](bool on) {
        hashSources_ = on;
        renderOutput();
    });
    // The list keeps the focus: its keys move the chosen row and Enter picks.
    connect(eventTable_, &EventTable::rowChosen, this, [this](int listRow) {
        pickedRow_ = listRow - 1;
        updatePreviewAction();
    });
    connect(eventTable_, &EventTable::pickRequested, this, &MainWindow::pickEvent);
    connect(&estimateRunner_, &EstimateRunner::estimated, this, &MainWindow::showEstimate);
    connect(&selectRunner_, &SelectRunner::progressed, this, &MainWindow::showReadingProgress);
    connect(&selectRunner_, &SelectRunner::finished, this, &MainWindow::readingFinished);
    connect(saveListAction_, &QAction::triggered, this, &MainWindow::saveList);
    connect(previewAction_, &QAction::triggered, this, &MainWindow::previewEvent);
    new WindowDrag(titleBox_, this);

    connect(&progressWindow_, &ProgressWindow::pauseOrResumeClicked, this,
            &MainWindow::okPauseOrResume);
    connect(&progressWindow_, &ProgressWindow::cancelClicked, this, &MainWindow::progressCancelled);
    connect(&progressWindow_, &ProgressWindow::closedAfterJob, this,
            &MainWindow::progressClosedAfterJob);
    connect(&exportJob_, &ExportController::progressChanged, &progressWindow_,
            &ProgressWindow::showPercent);
    connect(&exportJob_, &ExportController::figuresChanged, this,
            [this](const QString& activity, const std::array<uint64_t, 16>& bytes) {
                progressWindow_.showFigures(exportJob_.kind(), bytes);
                progressWindow_.showActivity(activity);
            });
    connect(&exportJob_, &ExportController::problemRaised, this, &MainWindow::reportProblem);
    connect(&exportJob_, &ExportController::finished, this, &MainWindow::jobFinished);
    connect(&exportJob_, &ExportController::writingStarted, this, &MainWindow::showProgressWindow);
}

// The window as the program starts: only Select and Cancel are usable.
void MainWindow::startUp() {
    mode_ = RecordingMode::Normal;
    renderMode();
    applyLayout(Layout::Normal);
    repairButton_->hide();
    terminateButton_->hide();
    updateButton_->hide();
    if (auto folder = prepareWorkFolder())
        workFolder_ = *folder;
    selection_.setSource(sourceDialog_.directory().toStdString(), workFolder_);
    renderChannels(selection_.channels());  // all sixteen
    renderRange(0, 0);
    enterState(WindowState::WaitingForSelect);
}

// The one place that decides which controls take input, and what Ok and the
// prompt lines say, in each state of the window.
void MainWindow::enterState(WindowState state) {
    state_ = state;
    const bool reading = this->reading();
    const bool listed = state != WindowState::WaitingForSelect && !reading;
    const bool output = listed && state != WindowState::Choosing;
    // A disk whose list is loaded may switch modes; a single folder keeps its own.
    normalPanel_->setEnabled(wholeDisk_ && !reading);
    eventPanel_->setEnabled(wholeDisk_ && !reading);
    saveAsButton_->setEnabled(listed);
    // While Select reads, its button stops it; a stop asked is not asked twice.
    selectButton_->setText(state == WindowState::Selecting ? "Stop" : "Select");
    selectButton_->setEnabled(state == WindowState::Selecting ? !selectRunner_.stopRequested()
                                                              : state != WindowState::Loading);
    eventTable_->setEnabled(!reading);
    // A read has ended: the keys go on where they were, if that control takes them.
    if (!reading && focusBeforeReading_) {
        QWidget* focus = focusBeforeReading_;
        focusBeforeReading_ = nullptr;
        if (focus->isEnabled() && focus->isVisible())
            focus->setFocus();
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{startDatePicker_, startTimePicker_, endDatePicker_,
                                         endTimePicker_, okButton_, clearButton_, allButton_})
        w->setEnabled(output);
    // The channels of Event mode come from the picked event.
    for (QCheckBox* box : channelBoxes_)
        box->setEnabled(normalMode() && (output || (listed && channelsOpen_)));
    okButton_->setText(state == WindowState::Exporting ? "Pause"
                       : state == WindowState::Paused  ? "Resume"
                                                       : "Ok");
    messageCaption_->setText(kMessageCaption);
    switch (state) {
        case WindowState::WaitingForSelect:
            promptLine_->setText(kSelectPrompt);
            promptContinued_->setText(kButtonPrompt);
            break;
        case WindowState::Selecting:
        case WindowState::Loading:
            // Select's progress fills them as it comes.
            promptLine_->setText(state == WindowState::Loading ? "Loading the list..." : QString());
            promptContinued_->setText(QString());
            break;
        case WindowState::Choosing:
            promptLine_->setText(kSaveAsPrompt);
            promptContinued_->setText(kButtonPrompt);
            break;
        case WindowState::OutputChosen:
            promptLine_->setText("Correct 'Time' box and ");
            promptContinued_->setText("'Channels' box ");
            break;
        case WindowState::Exporting:
        case WindowState::Paused:
            promptLine_->setText("Generating!!");
            promptContinued_->setText(QString());
            break;
    }
}

void MainWindow::renderMode() {
    normalPanel_->setMarked(mode_ == RecordingMode::Normal);
    eventPanel_->setMarked(mode_ == RecordingMode::Event);
}

void MainWindow::renderRange(int64_t start, int64_t end) {
    const QSignalBlocker a(startDatePicker_), b(startTimePicker_), c(endDatePicker_),
        d(endTimePicker_);
    setPickers(startDatePicker_, startTimePicker_, start);
    setPickers(endDatePicker_, endTimePicker_, end);
}

void MainWindow::renderChannels(const ChannelSet& channels) {
    for (int c = 0; c < 16; ++c) {
        const QSignalBlocker quiet(channelBoxes_[c]);
        channelBoxes_[c]->setChecked(channels.hasIndex(static_cast<size_t>(c)));
    }
}

// Sets the channels as a step of the window's own (a reset, a pick): no check.
void MainWindow::setChannelsQuietly(const ChannelSet& channels) {
    selection_.setChannels(channels);
    renderChannels(channels);
}

void MainWindow::changeRange(int64_t start, int64_t end) {
    selection_.setRange(start, end);
    checkRange();
}

void MainWindow::changeChannels(const ChannelSet& channels) {
    selection_.setChannels(channels);
    renderChannels(channels);
    checkRange();
}

void MainWindow::clearChannels() {
    changeChannels({});
}

void MainWindow::checkAllChannels() {
    changeChannels(ChannelSet::all());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The job reports to these windows: stop it (its files are closed complete)
    // before they go.
    exportJob_.stop();
    // Select stops at its next recording and leaves no index files.
    selectRunner_.abandon();
    if (sourceDialogOpen_)
        sourceDialog_.reject();  // ends Select's wait for the answer
    sourceDialog_.close();
    progressWindow_.close();
    // Previews go too (each stops its reading), else they would keep the program open.
    for (PreviewDialog* preview : findChildren<PreviewDialog*>())
        preview->close();
    event->accept();
}

}  // namespace tarvel
