// The preview of one event: for each of its channels the first picture at or
// after its event time, in a grid, each labelled with its channel and the time
// it was recorded. A channel without a picture says so. Each picture is the
// view a still's .png holds (720x448, its time burned in), and can be saved
// as that .png.
//
// The pictures are taken from the disk and decoded on a thread of the
// dialog's own (the engine's still take, then QImage); they come back as one
// queued call. Until then the dialog shows "Loading...". Closing the dialog
// cancels the take and waits for its thread, which ends before its next record.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/jobs/job_control.h"

namespace tarvel {

// A picture drawn as large as fits, at the 720x448 proportions a 720x224
// field is shown at.
class PictureView : public QWidget {
    Q_OBJECT
  public:
    explicit PictureView(QImage image, QWidget* parent = nullptr);
    const QImage& image() const { return image_; }
    QSize sizeHint() const override;
    // Where the picture is drawn: the largest 720x448 rectangle that fits, centred.
    QRect shownArea() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};

// What the worker hands back: per channel ([c] is channel c + 1) the picture's
// recorded time and its view (null when none could be drawn).
struct PreviewPictures {
    std::array<std::optional<int32_t>, 16> times;
    std::array<QImage, 16> images;
    std::array<std::vector<uint8_t>, 16> png;  // the same view as a PNG file's bytes
    // The picture does not decode whole: its image is the "cannot be decoded" card.
    std::array<bool, 16> damaged{};
};

class PreviewDialog : public QDialog {
    Q_OBJECT
  public:
    // Starts taking the pictures of `request` (a still request: its channels,
    // from its window's start).
    PreviewDialog(const ExportRequest& request, const QString& title, QWidget* parent = nullptr);
    // Cancels a take that still runs and waits for it.
    ~PreviewDialog() override;

    bool loading() const { return loading_; }
    // The image shown for `channel` (1..16); null when none is.
    QImage picture(int channel) const;
    // Writes the view of `channel` as a PNG file at `path` (never over an
    // existing file); false with the reason in `why` when it was not written.
    bool savePicture(int channel, const std::string& path, std::string& why) const;

  signals:
    // The pictures are shown.
    void loaded();

  private:
    void showPictures(const PreviewPictures& pictures);

    ChannelSet channels_;
    JobControl control_;
    std::thread worker_;
    bool loading_ = true;
    QLabel* loadingLine_;
    std::array<PictureView*, 16> views_{};
    std::array<std::vector<uint8_t>, 16> png_;
};

}  // namespace tarvel
