/*
 * Takes an event's still pictures on a worker thread and shows them in a grid. The constructor
 * starts the worker, takePictures gathers everything into one PreviewPictures, and a queued call
 * hands that to showPictures on the window's thread. Widgets, views_ and png_ are handled there
 * alone, and while the worker runs it shares just control_ with the dialog. Saving later writes
 * the PNG bytes kept in png_, so nothing is taken or decoded again.
 */
#include "gui/preview_dialog/preview_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "engine/export/still_sink.h"
#include "engine/formats/recorder_signal.h"
#include "engine/io/file_io.h"
#include "engine/render/picture_view.h"
#include "engine/selection/messages.h"
#include "engine/selection/time_text.h"

namespace tarvel {

namespace {

// Runs on the worker: the take, then each picture decoded.
PreviewPictures takePictures(const ExportRequest& request, JobControl& control) {
    PreviewPictures out;
    const StillTake take = takeStillPictures(request, control);
    // A cancel is noticed between pictures; the channels not reached keep an empty time and a null
    // image.
    for (size_t c = 0; c < take.pictures.size() && !control.cancelRequested(); ++c) {
        if (!take.pictures[c])
            continue;
        const std::vector<uint8_t>& jpeg = take.pictures[c]->jpeg;
        // Stored before decoding, so that a picture stillView rejects still has its time and
        // showPictures can tell "cannot be shown" from "no picture".
        out.times[c] = take.pictures[c]->time;
        // The view a still's .png holds: 720x448 with the recorded time burned in.
        // A picture that does not decode whole shows the card, as its still's .png.
        ViewImage view;
        std::string why;
        bool whole = false;
        if (!stillView(jpeg, take.pictures[c]->time, view, why, whole))
            continue;
        out.damaged[c] = !whole;
        // The QImage constructor merely wraps the view's memory, which goes at the end of this
        // pass; copy() gives the image pixels of its own.
        out.images[c] =
            QImage(view.plane(0), view.width, view.height, view.stride(0), QImage::Format_RGB888)
                .copy();
        out.png[c] = pngBytes(view);
    }
    return out;
}

// The grid's columns for n pictures: as square as it gets.
int columnsFor(int n) {
    // The smallest number whose square reaches n: 5 gives 3, 16 gives 4. For n = 0 it stays 1, so
    // callers can divide by it.
    int columns = 1;
    while (columns * columns < n)
        ++columns;
    return columns;
}

}  // namespace

PictureView::PictureView(QImage image, QWidget* parent)
    : QWidget(parent), image_(std::move(image)) {
    setMinimumSize(kPictureWidth / 4, kPictureHeight / 4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize PictureView::sizeHint() const {
    return {kPictureWidth / 2, kPictureHeight / 2};
}

QRect PictureView::shownArea() const {
    const QRect area = contentsRect();
    // One side fills the area and the other is centred: in 400x400 the picture becomes 400x248 and
    // starts 76 px down.
    QSize size(kPictureWidth, kPictureHeight);
    size.scale(area.size(), Qt::KeepAspectRatio);
    return {area.x() + (area.width() - size.width()) / 2,
            area.y() + (area.height() - size.height()) / 2, size.width(), size.height()};
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(contentsRect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(shownArea(), image_);
}

PreviewDialog::PreviewDialog(const ExportRequest& request, const QString& title, QWidget* parent)
    : QDialog(parent), channels_(request.channels) {
    setObjectName("previewDialog");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    loadingLine_ = new QLabel("Loading...", this);
    loadingLine_->setObjectName("loadingLine");
    loadingLine_->setAlignment(Qt::AlignCenter);
    layout->addWidget(loadingLine_);
    const int n = channels_.count();
    const int columns = columnsFor(n);
    // The row count is rounded up: 5 channels make 3 columns and (5 + 3 - 1) / 3 = 2 rows, so
    // 1116x524. With no channels the size is still that of one cell.
    resize(std::max(columns, 1) * 364 + 24, std::max((n + columns - 1) / columns, 1) * 250 + 24);

    // Started last, when the members and the label exist. The request is captured by value because
    // the caller's may be gone while the thread runs; `this` stays valid because the destructor
    // joins.
    worker_ = std::thread([this, request] {
        PreviewPictures pictures = takePictures(request, control_);
        // Queued to the window's thread; dropped with the dialog when it is gone.
        QMetaObject::invokeMethod(
            this, [this, pictures = std::move(pictures)] { showPictures(pictures); },
            Qt::QueuedConnection);
    });
}

PreviewDialog::~PreviewDialog() {
    // The cancel goes first so that the join need not wait for the whole take. Once showPictures
    // has joined the worker, joinable() is false.
    control_.requestCancel();
    if (worker_.joinable())
        worker_.join();
}

QImage PreviewDialog::picture(int channel) const {
    const PictureView* view = channel >= 1 && channel <= 16 ? views_[channel - 1] : nullptr;
    return view ? view->image() : QImage();
}

bool PreviewDialog::savePicture(int channel, const std::string& path, std::string& why) const {
    // png_ is empty before loading and for a channel without a picture, so this one test covers
    // both, after the range check that guards the index.
    if (channel < 1 || channel > 16 || png_[channel - 1].empty()) {
        why = "No picture of channel " + std::to_string(channel) + " is shown.";
        return false;
    }
    const std::vector<uint8_t>& png = png_[channel - 1];
    OutputFile out(1 << 16);
    // Never over an existing file, and only whole under its name.
    if (out.create(path, CreateMode::PublishWhole)) {
        out.write(png.data(), png.size());
        if (out.close())
            return true;
    }
    // Reached when create or close fails; the general text serves when the file reports no error
    // of its own.
    why = out.error() ? out.error()->message() : path + ": the picture could not be saved";
    return false;
}

void PreviewDialog::showPictures(const PreviewPictures& pictures) {
    // Posting this call was the worker's last step, so the join waits briefly at most.
    if (worker_.joinable())
        worker_.join();
    loading_ = false;
    loadingLine_->hide();
    auto* grid = new QGridLayout;
    const int n = channels_.count();
    const int columns = columnsFor(n);
    // Counts the chosen channels alone, so the grid has no gaps: channels 3, 7 and 9 in two
    // columns land at (0,0), (0,1) and (1,0).
    int cell = 0;
    for (int c = 0; c < 16; ++c) {
        if (!channels_.hasIndex(static_cast<size_t>(c)))
            continue;
        const QString channel = QString("Channel %1").arg(c + 1);
        auto* caption = new QLabel(this);
        caption->setObjectName(QString("caption%1").arg(c + 1));
        auto* box = new QVBoxLayout;
        if (pictures.times[c] && !pictures.images[c].isNull()) {
            caption->setText(
                channel + "   " + QString::fromStdString(dateTimeText(*pictures.times[c])) +
                (pictures.damaged[c]
                     ? ": " + QString::fromStdString(noticeText(Notice::PictureUndecodable))
                     : QString()));
            views_[c] = new PictureView(pictures.images[c], this);
            views_[c]->setObjectName(QString("picture%1").arg(c + 1));
            box->addWidget(views_[c], 1);
            // A copy is kept because `pictures` goes away after this call, while Save may be
            // clicked much later.
            png_[c] = pictures.png[c];
            auto* save = new QPushButton("Save...", this);
            save->setObjectName(QString("save%1").arg(c + 1));
            // The index is captured by value since the loop has ended by the time of a click. An
            // empty path means the user cancelled, which is no error.
            connect(save, &QPushButton::clicked, this, [this, c] {
                const QString path = QFileDialog::getSaveFileName(
                    this, "Save picture", QString("channel_%1.png").arg(c + 1, 2, 10, QChar('0')),
                    "*.png");
                std::string why;
                if (!path.isEmpty() && !savePicture(c + 1, path.toStdString(), why))
                    QMessageBox::warning(this, "Save picture", QString::fromStdString(why));
            });
            box->addWidget(save);
        } else if (pictures.times[c]) {
            caption->setText(channel + "   " +
                             QString::fromStdString(dateTimeText(*pictures.times[c])) +
                             ": the picture cannot be shown");
        } else {
            caption->setText(channel + ": no picture at or after the event time");
        }
        box->addWidget(caption);
        grid->addLayout(box, cell / columns, cell % columns);
        ++cell;
    }
    static_cast<QVBoxLayout*>(layout())->addLayout(grid, 1);
    // Emitted last, so a listener already finds loading() false and picture() filled.
    emit loaded();
}

}  // namespace tarvel
