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
void window_colour(QLabel* l) {
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    l->setPalette(pal);
}

// The window's width, its surface panel's and the event list box's, for what
// the window shows. The box sits inside the panel 6 px from its right edge,
// the panel leaves the window's dark right edge 8 px wide.
struct LayoutSizes {
    int window_width;
    int panel_width;
    int list_width;  // 0: no list
};
constexpr int kListLeft = 472;

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), exportJob_(this) {
    setObjectName("mainWindow");
    setWindowTitle("Tarvel Tool");
    setFont(FormFont());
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

    surfacePanel = new BevelPanel(this, "surfacePanel", QString(), 3);
    surfacePanel->setGeometry(0, 0, 479, 421);
    surfacePanel->setPalette(OwnPalette());

    titleBox = group(surfacePanel, "titleBox", "Tarvel Tool", 6, 6, 467, 409);
    fromCaption = label(titleBox, "fromCaption", "From :", 14, 24, 40);
    sourceLine = label(titleBox, "sourceLine", QString(), 56, 24, 325);
    saveCaption = label(titleBox, "saveCaption", "Save : ", 14, 46, 40);
    outputLine = label(titleBox, "outputLine", QString(), 56, 46, 325);
    window_colour(sourceLine);
    window_colour(outputLine);
    selectButton = button(titleBox, "selectButton", "Select", 388, 16, 69, 25);
    saveAsButton = button(titleBox, "saveAsButton", "Save as...", 388, 42, 69, 25);
    // A setting of the output, kept off the fixed layout: a context menu.
    hashSourcesAction = new QAction("Hash source files", this);
    hashSourcesAction->setObjectName("hashSourcesAction");
    hashSourcesAction->setCheckable(true);
    // The case the report names, asked for in a dialog of its own.
    caseDetailsAction = new QAction("Case details...", this);
    caseDetailsAction->setObjectName("caseDetailsAction");
    for (QWidget* w : std::initializer_list<QWidget*>{saveCaption, outputLine, saveAsButton}) {
        w->addAction(hashSourcesAction);
        w->addAction(caseDetailsAction);
        w->setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    normalPanel = new BevelPanel(titleBox, "normalPanel", "Normal");
    normalPanel->setGeometry(264, 72, 89, 25);
    eventPanel = new BevelPanel(titleBox, "eventPanel", "Event");
    eventPanel->setGeometry(352, 72, 89, 25);

    timeBox = group(titleBox, "timeBox", "Time", 14, 104, 227, 80);
    startCaption = label(timeBox, "startCaption", "Start", 10, 26, 34);
    endCaption = label(timeBox, "endCaption", "End ", 10, 52, 34);
    startDatePicker = MakeDatePicker(timeBox, "startDatePicker");
    startDatePicker->setGeometry(46, 22, 96, 22);
    startTimePicker = MakeTimePicker(timeBox, "startTimePicker");
    startTimePicker->setGeometry(146, 22, 72, 22);
    endDatePicker = MakeDatePicker(timeBox, "endDatePicker");
    endDatePicker->setGeometry(46, 48, 96, 22);
    endTimePicker = MakeTimePicker(timeBox, "endTimePicker");
    endTimePicker->setGeometry(146, 48, 72, 22);

    channelsBox = group(titleBox, "channelsBox", "Channels", 248, 104, 209, 266);
    for (int c = 1; c <= 16; ++c) {
        const int column = (c - 1) / 8, row = (c - 1) % 8;
        auto* box = new QCheckBox(QString("Channel%1").arg(c), channelsBox);
        box->setObjectName(QString("channelBox%1").arg(c));
        box->setGeometry(14 + column * 100, 22 + row * 24, 90, 20);
        channelBoxes[c - 1] = box;
    }
    clearButton = button(channelsBox, "clearButton", "Clear", 14, 226, 82);
    allButton = button(channelsBox, "allButton", "All", 114, 226, 82);

    infoBox = group(titleBox, "infoBox", "Info", 14, 188, 227, 182);
    spanFromCaption = label(infoBox, "spanFromCaption", QString(), 8, 18, 40);
    spanFromLine = label(infoBox, "spanFromLine", QString(), 50, 18, 170);
    spanToCaption = label(infoBox, "spanToCaption", QString(), 8, 34, 40);
    spanToLine = label(infoBox, "spanToLine", QString(), 50, 34, 170);
    messageCaption = label(infoBox, "messageCaption", kMessageCaption, 8, 56, 60);
    promptLine = label(infoBox, "promptLine", QString(), 68, 56, 154);
    promptContinued = label(infoBox, "promptContinued", QString(), 68, 72, 154);
    freeSpaceCaption = label(infoBox, "freeSpaceCaption", QString(), 8, 94, 96);
    freeSpaceFigure = label(infoBox, "freeSpaceFigure", QString(), 104, 94, 118);
    recordedSizeCaption = label(infoBox, "recordedSizeCaption", QString(), 8, 114, 214);
    recordedSizeFigure = label(infoBox, "recordedSizeFigure", QString(), 104, 130, 118);
    estimateCaption = label(infoBox, "estimateCaption", QString(), 8, 146, 214);
    estimateFigure = label(infoBox, "estimateFigure", QString(), 104, 162, 118);

    updateButton = button(titleBox, "updateButton", "Update", 14, 376, 75);
    terminateButton = button(titleBox, "terminateButton", "Terminate", 94, 376, 75);
    repairButton = button(titleBox, "repairButton", "rbxf", 174, 376, 75);
    okButton = button(titleBox, "okButton", "Ok", 300, 376, 75);
    cancelButton = button(titleBox, "cancelButton", "Cancel", 382, 376, 75);
    cancelButton->setToolTip(QString::fromUtf8("\xe9\x97\x9c\xe9\x96\x89"));

    // Inside the surface panel, so the panel's colour is all around the list.
    eventListBox = group(surfacePanel, "eventListBox", "EventList", kListLeft, 30, 0, 361);
    eventListBox->setAutoFillBackground(true);
    eventListBox->setPalette(OwnPalette());
    eventTable = new EventTable(eventListBox);
    eventTable->setObjectName("eventTable");
    eventTable->setGeometry(8, 20, 505, 330);
    saveListAction = new QAction("Save list as...", this);
    saveListAction->setObjectName("saveListAction");
    eventTable->addAction(saveListAction);
    previewAction = new QAction("Preview pictures", this);
    previewAction->setObjectName("previewAction");
    previewAction->setEnabled(false);
    eventTable->addAction(previewAction);
    eventTable->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Tab follows the layout: top to bottom, left to right, the list on the
    // right last before the job buttons.
    QWidget* order[] = {selectButton,    saveAsButton,    normalPanel,   eventPanel,
                        startDatePicker, startTimePicker, endDatePicker, endTimePicker};
    for (size_t k = 1; k < std::size(order); ++k)
        setTabOrder(order[k - 1], order[k]);
    QWidget* previous = endTimePicker;
    for (QWidget* w : channelBoxes) {
        setTabOrder(previous, w);
        previous = w;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{clearButton, allButton, eventTable, okButton,
                                                      cancelButton}) {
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
    resize(sizes.window_width, height());
    surfacePanel->resize(sizes.panel_width, surfacePanel->height());
    eventListBox->setGeometry(kListLeft, eventListBox->y(), sizes.list_width,
                              eventListBox->height());
    eventListBox->setVisible(sizes.list_width > 0);
    eventTable->setVisible(sizes.list_width > 0);
}

void MainWindow::connectHandlers() {
    connect(selectButton, &QPushButton::clicked, this, &MainWindow::selectOrStop);
    connect(saveAsButton, &QPushButton::clicked, this, &MainWindow::saveAs);
    connect(okButton, &QPushButton::clicked, this, &MainWindow::okPauseOrResume);
    connect(clearButton, &QPushButton::clicked, this, &MainWindow::clearChannels);
    connect(allButton, &QPushButton::clicked, this, &MainWindow::checkAllChannels);
    connect(terminateButton, &QPushButton::clicked, this, &MainWindow::terminateJob);
    connect(updateButton, &QPushButton::clicked, this, &MainWindow::reloadLists);
    connect(cancelButton, &QPushButton::clicked, this, &QWidget::close);
    connect(repairButton, &QPushButton::clicked, this, &MainWindow::repairIndex);
    connect(normalPanel, &BevelPanel::clicked, this, &MainWindow::normalPanelClicked);
    connect(eventPanel, &BevelPanel::clicked, this, &MainWindow::eventPanelClicked);
    // The user's changes of the range and the channels change the choice and
    // are checked at once; drawing the choice raises no change.
    connect(startDatePicker, &QDateEdit::dateChanged, this,
            [this](QDate d) { changeRange(WithDate(selection_.start(), d), selection_.end()); });
    connect(startTimePicker, &QTimeEdit::timeChanged, this,
            [this](QTime t) { changeRange(WithTime(selection_.start(), t), selection_.end()); });
    connect(endDatePicker, &QDateEdit::dateChanged, this,
            [this](QDate d) { changeRange(selection_.start(), WithDate(selection_.end(), d)); });
    connect(endTimePicker, &QTimeEdit::timeChanged, this,
            [this](QTime t) { changeRange(selection_.start(), WithTime(selection_.end(), t)); });
    for (int c = 0; c < 16; ++c)
        connect(channelBoxes[c], &QCheckBox::toggled, this, [this, c](bool on) {
            ChannelSet channels = selection_.channels();
            channels.set_index(static_cast<size_t>(c), on);
            changeChannels(channels);
        });
    connect(caseDetailsAction, &QAction::triggered, this, &MainWindow::editCaseDetails);
    connect(hashSourcesAction, &QAction::toggled, this, [this](bool on) {
        hashSources_ = on;
        renderOutput();
    });
    // The list keeps the focus: its keys move the chosen row and Enter picks.
    connect(eventTable, &EventTable::rowChosen, this, [this](int list_row) {
        pickedRow_ = list_row - 1;
        updatePreviewAction();
    });
    connect(eventTable, &EventTable::pickRequested, this, &MainWindow::pickEvent);
    connect(&estimateRunner_, &EstimateRunner::estimated, this, &MainWindow::showEstimate);
    connect(&selectRunner_, &SelectRunner::progressed, this, &MainWindow::showReadingProgress);
    connect(&selectRunner_, &SelectRunner::finished, this, &MainWindow::readingFinished);
    connect(saveListAction, &QAction::triggered, this, &MainWindow::saveList);
    connect(previewAction, &QAction::triggered, this, &MainWindow::previewEvent);
    new WindowDrag(titleBox, this);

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
    repairButton->hide();
    terminateButton->hide();
    updateButton->hide();
    if (auto folder = PrepareWorkFolder())
        workFolder_ = *folder;
    selection_.SetSource(sourceDialog_.directory().toStdString(), workFolder_);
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
    normalPanel->setEnabled(wholeDisk_ && !reading);
    eventPanel->setEnabled(wholeDisk_ && !reading);
    saveAsButton->setEnabled(listed);
    // While Select reads, its button stops it; a stop asked is not asked twice.
    selectButton->setText(state == WindowState::Selecting ? "Stop" : "Select");
    selectButton->setEnabled(state == WindowState::Selecting ? !selectRunner_.stopRequested()
                                                             : state != WindowState::Loading);
    eventTable->setEnabled(!reading);
    // A read has ended: the keys go on where they were, if that control takes them.
    if (!reading && focusBeforeReading_) {
        QWidget* focus = focusBeforeReading_;
        focusBeforeReading_ = nullptr;
        if (focus->isEnabled() && focus->isVisible())
            focus->setFocus();
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{startDatePicker, startTimePicker, endDatePicker,
                                         endTimePicker, okButton, clearButton, allButton})
        w->setEnabled(output);
    // The channels of Event mode come from the picked event.
    for (QCheckBox* box : channelBoxes)
        box->setEnabled(normalMode() && (output || (listed && channelsOpen_)));
    okButton->setText(state == WindowState::Exporting ? "Pause"
                      : state == WindowState::Paused  ? "Resume"
                                                      : "Ok");
    messageCaption->setText(kMessageCaption);
    switch (state) {
        case WindowState::WaitingForSelect:
            promptLine->setText(kSelectPrompt);
            promptContinued->setText(kButtonPrompt);
            break;
        case WindowState::Selecting:
        case WindowState::Loading:
            // Select's progress fills them as it comes.
            promptLine->setText(state == WindowState::Loading ? "Loading the list..." : QString());
            promptContinued->setText(QString());
            break;
        case WindowState::Choosing:
            promptLine->setText(kSaveAsPrompt);
            promptContinued->setText(kButtonPrompt);
            break;
        case WindowState::OutputChosen:
            promptLine->setText("Correct 'Time' box and ");
            promptContinued->setText("'Channels' box ");
            break;
        case WindowState::Exporting:
        case WindowState::Paused:
            promptLine->setText("Generating!!");
            promptContinued->setText(QString());
            break;
    }
}

void MainWindow::renderMode() {
    normalPanel->setMarked(mode_ == RecordingMode::Normal);
    eventPanel->setMarked(mode_ == RecordingMode::Event);
}

void MainWindow::renderRange(int64_t start, int64_t end) {
    const QSignalBlocker a(startDatePicker), b(startTimePicker), c(endDatePicker), d(endTimePicker);
    SetPickers(startDatePicker, startTimePicker, start);
    SetPickers(endDatePicker, endTimePicker, end);
}

void MainWindow::renderChannels(const ChannelSet& channels) {
    for (int c = 0; c < 16; ++c) {
        const QSignalBlocker quiet(channelBoxes[c]);
        channelBoxes[c]->setChecked(channels.has_index(static_cast<size_t>(c)));
    }
}

// Sets the channels as a step of the window's own (a reset, a pick): no check.
void MainWindow::setChannelsQuietly(const ChannelSet& channels) {
    selection_.SetChannels(channels);
    renderChannels(channels);
}

void MainWindow::changeRange(int64_t start, int64_t end) {
    selection_.SetRange(start, end);
    checkRange();
}

void MainWindow::changeChannels(const ChannelSet& channels) {
    selection_.SetChannels(channels);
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
