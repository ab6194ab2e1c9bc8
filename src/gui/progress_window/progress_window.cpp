#include "gui/progress_window/progress_window.h"

namespace tarvel {

ProgressWindow::ProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool) {
    setObjectName("progressWindow");
    setFont(FormFont());
    buildLayout();
    percentFigure->setText("0");
    percentSign->setText("% ");
    connect(pauseButton, &QPushButton::clicked, this, &ProgressWindow::pauseOrResumeClicked);
    connect(closeButton, &QPushButton::clicked, this, &ProgressWindow::closeOrCancel);
    new WindowDrag(jobBox, this);
}

// Every size and position of the window.
void ProgressWindow::buildLayout() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Midlight));  // the 3D light colour
    setPalette(pal);
    resize(336, 288);

    surfacePanel = new BevelPanel(this, "surfacePanel", QString(), 3);
    surfacePanel->setGeometry(0, 0, 336, 289);
    surfacePanel->setPalette(pal);
    jobBox = new QGroupBox(surfacePanel);
    jobBox->setObjectName("jobBox");
    jobBox->setGeometry(6, 6, 324, 118);
    progressBar = new QProgressBar(jobBox);
    progressBar->setObjectName("progressBar");
    progressBar->setGeometry(8, 24, 305, 25);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    percentFigure = new QLabel(jobBox);
    percentFigure->setObjectName("percentFigure");
    percentFigure->setGeometry(230, 56, 47, 15);
    percentFigure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percentSign = new QLabel(jobBox);
    percentSign->setObjectName("percentSign");
    percentSign->setGeometry(279, 56, 30, 15);
    pauseButton = new QPushButton("Pause", jobBox);
    pauseButton->setObjectName("pauseButton");
    pauseButton->setGeometry(40, 80, 113, 25);
    closeButton = new QPushButton("Cancel", jobBox);
    closeButton->setObjectName("closeButton");
    closeButton->setGeometry(168, 80, 113, 25);

    sizesBox = new QGroupBox("file(s) size", surfacePanel);
    sizesBox->setObjectName("sizesBox");
    sizesBox->setGeometry(8, 128, 321, 153);
    // Channels 1 to 8 in the left column, 9 to 16 in the right, 16 px apart.
    for (int c = 1; c <= 16; ++c) {
        auto* l = new QLabel(sizesBox);
        l->setObjectName(QString("sizeLabel%1").arg(c));
        l->setGeometry(c <= 8 ? 8 : 160, 16 + 16 * ((c - 1) % 8), 150, 15);
        sizeLabels[c - 1] = l;
    }

    summaryText = new QPlainTextEdit(surfacePanel);
    summaryText->setObjectName("summaryText");
    summaryText->setReadOnly(true);
    summaryText->setLineWrapMode(QPlainTextEdit::NoWrap);
    summaryText->setGeometry(8, 288, 321, 120);
    summaryText->hide();
}

void ProgressWindow::placeBeside(const QWidget& owner) {
    move(owner.x() + 100, owner.y() + owner.height() - height());
}

void ProgressWindow::showSummary(const QString& text) {
    summaryText->setPlainText(text);
    summaryText->show();
    resize(336, 288 + 126);
    surfacePanel->resize(336, 289 + 126);
}

void ProgressWindow::showJobRunning() {
    stage_ = Stage::Running;
    summaryText->clear();
    summaryText->hide();
    resize(336, 288);
    surfacePanel->resize(336, 289);
    pauseButton->show();
    pauseButton->setText("Pause");
    closeButton->setText("Cancel");
}

void ProgressWindow::showPaused(bool paused) {
    pauseButton->setText(paused ? "Resume" : "Pause");
}

void ProgressWindow::showJobEnded(bool cancelled, bool failed) {
    stage_ = Stage::Ended;
    // A job that lost data never reads as finished.
    if (!cancelled)
        jobBox->setTitle(failed ? "Failed!!" : "Finish!!");
    closeButton->setText("Ok");
    pauseButton->hide();
}

void ProgressWindow::showPercent(int percent) {
    progressBar->setValue(percent);
    percentFigure->setText(QString::number(percent));
    percentSign->setText("% ");
}

void ProgressWindow::resetPercent(bool with_sign) {
    progressBar->setValue(0);
    percentFigure->setText("0");
    if (with_sign)
        percentSign->setText("% ");
}

void ProgressWindow::showFigures(OutputKind kind, const std::array<uint64_t, 16>& channel_bytes) {
    auto mb = [&](int entry) {
        return QString::number(static_cast<int64_t>(channel_bytes[entry] / 1048576));
    };
    if (kind == OutputKind::Drv) {
        sizeLabels[0]->setText("Total : " + mb(0) + " MB");
        return;
    }
    for (int c = 1; c <= 16; ++c) {
        const QString prefix = c == 9 ? QString("Channel 9  : ") : QString("Channel%1 : ").arg(c);
        sizeLabels[c - 1]->setText(prefix + mb(c - 1) + " MB");
    }
}

void ProgressWindow::clearSizes() {
    for (QLabel* l : sizeLabels)
        l->setText(QString());
}

void ProgressWindow::closeOrCancel() {
    const Stage stage = stage_;
    stage_ = Stage::Idle;
    hide();
    if (stage == Stage::Running)
        emit cancelClicked();
    else
        emit closedAfterJob();
}

}  // namespace tarvel
