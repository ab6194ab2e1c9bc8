// "Preview pictures" on the event list: the chosen event's pictures, taken and
// decoded off the window's thread, are the pictures tarvel-export --still
// writes for the same time and channels.
#include <QAction>
#include <QImage>
#include <QPointer>
#include <cstring>
#include <string>

#include "engine/render/recorded_view.h"
#include "engine/selection/event_list.h"
#include "engine/selection/time_text.h"
#include "export/fixture.h"
#include "gui/preview_dialog/preview_dialog.h"
#include "gui_fixture.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace tarvel::testing {
namespace {

using test_support::ProcessResult;
using test_support::runProgram;

const std::string kCli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";

class PreviewTest : public GuiTest {
  protected:
    QAction* previewAction() const { return find<QAction>("previewAction"); }
    // Triggers the action; the dialog it opens.
    PreviewDialog* openPreview() const {
        previewAction()->trigger();
        return window_->findChild<PreviewDialog*>("previewDialog");
    }
    std::string caption(QDialog* dialog, int channel) const {
        auto* label = dialog->findChild<QLabel*>(QString("caption%1").arg(channel));
        return label ? label->text().toStdString() : std::string("(no caption)");
    }
};

TEST_F(PreviewTest, ShowsTheEventsPicturesAsTheStillFilesHoldThem) {
    select(disk());
    eventPanelClicked();
    EXPECT_FALSE(previewAction()->isEnabled());  // no row chosen yet
    chooseRow(3);
    ASSERT_TRUE(previewAction()->isEnabled());
    const EventRow row = window_->selection().rows().at(2);
    const ChannelSet channels = eventChannels(row.masks);

    QPointer<PreviewDialog> dialog = openPreview();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->loading());
    EXPECT_EQ(dialog->findChild<QLabel*>("loadingLine")->text(), "Loading...");
    ASSERT_TRUE(waitUntil([&] { return dialog && !dialog->loading(); }));

    // The same time and channels through the command line.
    std::string list;
    for (int c = 1; c <= 16; ++c)
        if (channels.hasChannel(c))
            list += (list.empty() ? "" : ",") + std::to_string(c);
    const ProcessResult r =
        runProgram(kCli,
                   {disk(), outPath("still"), "--mode", "event", "--still",
                    dateTimeText(row.eventTime), "--channels", list},
                   {{{"XDG_CACHE_HOME", outPath("cli-cache")}, {"TZ", "UTC"}}, {}});
    ASSERT_EQ(r.status, 0) << r.err;
    int shown = 0;
    for (int c = 1; c <= 16; ++c) {
        SCOPED_TRACE(c);
        const std::string file = stillChannelName(outPath("still"), c);
        const QImage written(QString::fromStdString(stillViewName(outPath("still"), c)));
        const QImage picture = dialog->picture(c);
        // Shown exactly where a file was written, for the event's channels only.
        EXPECT_EQ(!picture.isNull(), !written.isNull());
        if (picture.isNull())
            continue;
        ++shown;
        EXPECT_TRUE(channels.hasChannel(c));
        // The still's view, as its .png holds it, and saved as that file.
        EXPECT_EQ(picture.size(), QSize(720, 448));
        EXPECT_TRUE(picture.convertToFormat(QImage::Format_RGB32) ==
                    written.convertToFormat(QImage::Format_RGB32));
        std::string why;
        const std::string saved = outPath("saved_" + std::to_string(c) + ".png");
        ASSERT_TRUE(dialog->savePicture(c, saved, why)) << why;
        EXPECT_TRUE(test_support::fileBytes(saved) ==
                    test_support::fileBytes(stillViewName(outPath("still"), c)));
        EXPECT_FALSE(dialog->savePicture(c, saved, why)) << "never over an existing file";
        const std::string captionText = caption(dialog, c);
        EXPECT_TRUE(captionText.starts_with("Channel " + std::to_string(c) + " ")) << captionText;
    }
    EXPECT_GT(shown, 0);
    // Its first picture is the one at the event time, and the caption says when.
    ASSERT_TRUE(channels.any());
    const int first = channels.channelNumbers().front();
    EXPECT_NE(caption(dialog, first).find(dateTimeText(row.eventTime)), std::string::npos)
        << caption(dialog, first);
    // Shown at 720x448 proportions, as large as the cell allows.
    auto* view = dialog->findChild<PictureView*>(QString("picture%1").arg(first));
    ASSERT_NE(view, nullptr);
    struct Cell {
        QSize size, shown;
    };
    for (const Cell c : {Cell{{720, 600}, {720, 448}}, Cell{{1000, 448}, {720, 448}},
                         Cell{{360, 300}, {360, 224}}}) {
        view->resize(c.size);
        EXPECT_EQ(view->shownArea().size(), c.shown) << view->shownArea().width();
        EXPECT_EQ(view->shownArea().center(), view->rect().center());
        EXPECT_FALSE(view->grab().isNull());
    }
    dialog->close();
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

// A channel with no picture at or after the time says so.
TEST_F(PreviewTest, AChannelWithoutAPictureSaysSo) {
    ExportRequest request;
    request.recordings = diskRecordings('e');
    request.windowStart = INT32_MAX - 1;  // after every picture
    request.windowEnd = INT32_MAX;
    request.channels.setChannel(3);
    PreviewDialog dialog(request, "after the end");
    ASSERT_TRUE(waitUntil([&] { return !dialog.loading(); }));
    EXPECT_TRUE(dialog.picture(3).isNull());
    EXPECT_EQ(caption(&dialog, 3), "Channel 3: no picture at or after the event time");
}

// Closing the dialog, or the window under it, while the pictures load neither
// hangs nor crashes, and the next preview still loads.
TEST_F(PreviewTest, ClosingWhileLoadingIsSafe) {
    select(disk());
    eventPanelClicked();
    chooseRow(1);
    QPointer<PreviewDialog> dialog = openPreview();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->loading());
    dialog->close();
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));

    dialog = openPreview();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog && !dialog->loading(); }));
    dialog->close();
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));

    dialog = openPreview();
    ASSERT_TRUE(dialog && dialog->loading());
    window_->close();  // the preview closes with the window
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));

    dialog = openPreview();
    ASSERT_TRUE(dialog && dialog->loading());
    window_.reset();  // and goes when the window does
    EXPECT_TRUE(dialog.isNull());
}

// A picture whose payload is cut short shows the "cannot be decoded" card
// (as its still's .png), never what the decoder held before, and its caption
// says the picture could not be decoded; the whole picture beside it shows.
TEST(PreviewDamaged, ACutPictureShowsTheCardAndSaysSo) {
    test::Fixture f;
    const auto cutFrom = sample::jpegPayload(8, 720, 224, 1, 2, 12);
    f.rec->addRecord(test::videoRecord(1, test::kT0, 1), sample::jpegPayload(8, 720, 224, 1, 1, 0));
    f.rec->addRecord(test::videoRecord(2, test::kT0, 1),
                     {cutFrom.begin(), cutFrom.begin() + cutFrom.size() / 3});
    const auto req =
        f.request(OutputKind::Still, "p.jpg", test::channelsOf({1, 2}), test::kT0, test::kT0);
    PreviewDialog dialog(req, "Preview");
    ASSERT_TRUE(waitUntil([&] { return !dialog.loading(); }));
    auto caption = [&](int c) {
        auto* label = dialog.findChild<QLabel*>(QString("caption%1").arg(c));
        return label ? label->text().toStdString() : std::string("(no caption)");
    };
    EXPECT_EQ(caption(1).find("could not be decoded"), std::string::npos) << caption(1);
    EXPECT_NE(caption(2).find("the picture could not be decoded"), std::string::npos) << caption(2);
    TimeBurner burner;
    ViewImage card;
    undecodableCard(burner, ViewFormat::Rgb24, test::kT0, card);
    const QImage shown = dialog.picture(2).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(shown.width(), kViewWidth);
    ASSERT_EQ(shown.height(), kViewHeight);
    bool same = true;
    for (int y = 0; y < kViewHeight && same; ++y)
        same = std::memcmp(shown.constScanLine(y), card.plane(0) + y * card.stride(0),
                           static_cast<size_t>(card.stride(0))) == 0;
    EXPECT_TRUE(same);
    EXPECT_FALSE(dialog.picture(1).isNull());
}

}  // namespace
}  // namespace tarvel::testing
