// The progress window of a running export: the bar and the percentage, the
// activity line in its group box's title, Pause/Resume, Cancel (Ok once the
// job has ended) and the megabytes written per channel.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <cstdint>

#include "engine/export/export_job.h"
#include "gui/common/widgets.h"

namespace tarvel {

class ProgressWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    // A job starts: the buttons read "Pause" and "Cancel".
    void showJobRunning();
    // The job is held or goes on again.
    void showPaused(bool paused);
    // The job has ended: "Finish!!" (or "Failed!!") unless it was cancelled;
    // Pause goes, Cancel becomes Ok.
    void showJobEnded(bool cancelled, bool failed);
    void showPercent(int percent);
    // Bar and figure back to 0; the "% " sign only when `withSign`.
    void resetPercent(bool withSign);
    void resetBar() { progressBar_->setValue(0); }
    void showActivity(const QString& line) { jobBox_->setTitle(line); }
    void showFigures(OutputKind kind, const std::array<uint64_t, 16>& channelBytes);
    void clearSizes();
    // What the ended job left behind, below the sizes; it goes when the next
    // job starts.
    void showSummary(const QString& text);

    // The bottom edge on `owner`'s bottom edge, the left edge 100 px right of its left.
    void placeBeside(const QWidget& owner);

  signals:
    void pauseOrResumeClicked();
    void cancelClicked();
    // The user closed the window after its job ended.
    void closedAfterJob();

  private:
    void buildLayout();
    void closeOrCancel();

    enum class Stage { Idle, Running, Ended };
    Stage stage_ = Stage::Idle;

    BevelPanel* surfacePanel_;
    QGroupBox* jobBox_;
    QProgressBar* progressBar_;
    QLabel* percentFigure_;
    QLabel* percentSign_;
    QPushButton* pauseButton_;
    QPushButton* closeButton_;
    QGroupBox* sizesBox_;
    QPlainTextEdit* summaryText_;
    std::array<QLabel*, 16> sizeLabels_{};  // [c - 1] is channel c; [0] holds a .drv total
};

}  // namespace tarvel
