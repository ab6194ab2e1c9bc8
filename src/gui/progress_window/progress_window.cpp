/*
 * Shows an export's progress in a frameless window with fixed positions, and passes the user's
 * clicks on as signals. It runs no job itself: its owner calls the show methods as the job moves
 * on. stage_ is the state behind the close button, set by showJobRunning and showJobEnded and read
 * in closeOrCancel to choose between cancelClicked and closedAfterJob.
 */
#include "gui/progress_window/progress_window.h"

namespace tarvel {

ProgressWindow::ProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool) {
    setObjectName("progressWindow");
    setFont(formFont());
    // Must come before the lines below, which use the labels and buttons it creates.
    buildLayout();
    percentFigure_->setText("0");
    percentSign_->setText("% ");
    // The click is passed on as it is; the button's text changes when the owner answers with
    // showPaused.
    connect(pauseButton_, &QPushButton::clicked, this, &ProgressWindow::pauseOrResumeClicked);
    connect(closeButton_, &QPushButton::clicked, this, &ProgressWindow::closeOrCancel);
    new WindowDrag(jobBox_, this);
}

// Every size and position of the window.
void ProgressWindow::buildLayout() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Midlight));  // the 3D light colour
    setPalette(pal);
    resize(336, 288);

    surfacePanel_ = new BevelPanel(this, "surfacePanel", QString(), 3);
    surfacePanel_->setGeometry(0, 0, 336, 289);
    surfacePanel_->setPalette(pal);
    jobBox_ = new QGroupBox(surfacePanel_);
    jobBox_->setObjectName("jobBox");
    jobBox_->setGeometry(6, 6, 324, 118);
    progressBar_ = new QProgressBar(jobBox_);
    progressBar_->setObjectName("progressBar");
    progressBar_->setGeometry(8, 24, 305, 25);
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    percentFigure_ = new QLabel(jobBox_);
    percentFigure_->setObjectName("percentFigure");
    percentFigure_->setGeometry(230, 56, 47, 15);
    percentFigure_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percentSign_ = new QLabel(jobBox_);
    percentSign_->setObjectName("percentSign");
    percentSign_->setGeometry(279, 56, 30, 15);
    pauseButton_ = new QPushButton("Pause", jobBox_);
    pauseButton_->setObjectName("pauseButton");
    pauseButton_->setGeometry(40, 80, 113, 25);
    closeButton_ = new QPushButton("Cancel", jobBox_);
    closeButton_->setObjectName("closeButton");
    closeButton_->setGeometry(168, 80, 113, 25);

    sizesBox_ = new QGroupBox("file(s) size", surfacePanel_);
    sizesBox_->setObjectName("sizesBox");
    sizesBox_->setGeometry(8, 128, 321, 153);
    // Channels 1 to 8 in the left column, 9 to 16 in the right, 16 px apart.
    for (int c = 1; c <= 16; ++c) {
        auto* l = new QLabel(sizesBox_);
        l->setObjectName(QString("sizeLabel%1").arg(c));
        // Channel 1 sits at (8, 16), channel 9 at (160, 16) and channel 16 at (160, 128).
        l->setGeometry(c <= 8 ? 8 : 160, 16 + 16 * ((c - 1) % 8), 150, 15);
        sizeLabels_[c - 1] = l;
    }

    summaryText_ = new QPlainTextEdit(surfacePanel_);
    summaryText_->setObjectName("summaryText");
    summaryText_->setReadOnly(true);
    summaryText_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Lies just below the normal height of 288, so it needs the room showSummary adds.
    summaryText_->setGeometry(8, 288, 321, 120);
    summaryText_->hide();
}

void ProgressWindow::placeBeside(const QWidget& owner) {
    // Uses the current height, so with a summary shown the window starts 126 px higher. For an
    // owner at y 100 and 600 high, the plain window goes to 412.
    move(owner.x() + 100, owner.y() + owner.height() - height());
}

void ProgressWindow::showSummary(const QString& text) {
    summaryText_->setPlainText(text);
    summaryText_->show();
    // The extra 126 px hold the 120 px text and a 6 px margin. The panel is resized along with the
    // window because no layout does it.
    resize(336, 288 + 126);
    surfacePanel_->resize(336, 289 + 126);
}

void ProgressWindow::showJobRunning() {
    // Undoes showSummary and showJobEnded so the window can serve another job. The bar, the sizes
    // and the title stay as they are; resetPercent, clearSizes and showActivity deal with those.
    stage_ = Stage::Running;
    summaryText_->clear();
    summaryText_->hide();
    resize(336, 288);
    surfacePanel_->resize(336, 289);
    pauseButton_->show();
    pauseButton_->setText("Pause");
    closeButton_->setText("Cancel");
}

void ProgressWindow::showPaused(bool paused) {
    pauseButton_->setText(paused ? "Resume" : "Pause");
}

void ProgressWindow::showJobEnded(bool cancelled, bool failed) {
    stage_ = Stage::Ended;
    // A job that lost data never reads as finished.
    if (!cancelled)
        jobBox_->setTitle(failed ? "Failed!!" : "Finish!!");
    closeButton_->setText("Ok");
    pauseButton_->hide();
}

void ProgressWindow::showPercent(int percent) {
    progressBar_->setValue(percent);
    percentFigure_->setText(QString::number(percent));
    percentSign_->setText("% ");
}

void ProgressWindow::resetPercent(bool withSign) {
    progressBar_->setValue(0);
    percentFigure_->setText("0");
    if (withSign)
        percentSign_->setText("% ");
}

void ProgressWindow::showFigures(OutputKind kind, const std::array<uint64_t, 16>& channelBytes) {
    auto mb = [&](int entry) {
        // Whole megabytes, rounded down: 1572864 bytes show as 1, anything below 1048576 as 0.
        return QString::number(static_cast<int64_t>(channelBytes[entry] / 1048576));
    };
    // For this kind entry 0 is the total. The other labels keep their text, so old channel figures
    // go only through clearSizes.
    if (kind == OutputKind::Drv) {
        sizeLabels_[0]->setText("Total : " + mb(0) + " MB");
        return;
    }
    for (int c = 1; c <= 16; ++c) {
        const QString prefix = c == 9 ? QString("Channel 9  : ") : QString("Channel%1 : ").arg(c);
        sizeLabels_[c - 1]->setText(prefix + mb(c - 1) + " MB");
    }
}

void ProgressWindow::clearSizes() {
    for (QLabel* l : sizeLabels_)
        l->setText(QString());
}

void ProgressWindow::closeOrCancel() {
    const Stage stage = stage_;
    // Reset before the signal goes out, so a slot that starts a new job at once does not have its
    // Running stage overwritten.
    stage_ = Stage::Idle;
    hide();
    if (stage == Stage::Running)
        emit cancelClicked();
    else
        emit closedAfterJob();
}

}  // namespace tarvel
