// A disk image chosen through the source dialog's "Open image..." exports the
// same bytes as tarvel-export from the folder the image was made from, and the
// From line names the image and its volume.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <set>

#include "engine/io/sha256.h"
#include "gui_fixture.h"
#include "sample_disk/sample_image.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace tarvel::testing {
namespace {

using test_support::fileBytes;
using test_support::runProgram;

class ImageSelectTest : public GuiTest {};

TEST_F(ImageSelectTest, AnImageOpenedInTheSourceDialogExportsAsItsFolderDoes) {
    // Both tools are looked up at these fixed paths, so a machine that lacks either one there
    // skips the test instead of failing it.
    if (access("/usr/sbin/mkfs.fat", X_OK) != 0 || access("/usr/bin/mcopy", X_OK) != 0)
        GTEST_SKIP() << "mkfs.fat or mtools missing (scripts/install-deps.sh)";
    const std::string folder = outPath("disk");
    sample::DiskOptions o;
    o.seconds = 4;
    // Clears whatever channels the options start with, so that exactly the two set on the next
    // line are recorded.
    o.channels = {};
    o.channels[0] = o.channels[1] = true;
    sample::makeDisk(folder, o);
    const std::string image = outPath("disk.dd");
    sample::writeSampleImage(folder, sample::ImageKind::Raw, image);
    // Hashed before the window opens the image; the last check hashes it again to prove that
    // selecting and exporting left its bytes alone.
    FileHasher hasher;
    const std::string imageSum = hasher.hash(image).sha256;

    SourceDialog* dialog = &sourceDialog();
    // Queued before select() is called, because select() stays in the source dialog until it is
    // answered; the lambda runs from that dialog's event loop. The fixture's own select() won't do
    // here, as it sets a folder directly.
    QTimer::singleShot(0, [dialog, image] {
        QTest::mouseClick(dialog->findChild<QPushButton*>("imageButton"), Qt::LeftButton);
        QFileDialog* files = dialog->imageDialog();
        ASSERT_TRUE(files->isVisible());
        // (typed keys do not reach the file dialog's name field offscreen)
        files->selectFile(QString::fromStdString(image));
        // Open is enabled once the dialog has looked the typed name up.
        QPushButton* open = files->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        ASSERT_TRUE(QTest::qWaitFor([open] { return open->isEnabled(); }, 10000));
        open->click();
        ASSERT_FALSE(files->isVisible());
        // Open only fills in the path; the source dialog still waits for its own Ok.
        EXPECT_EQ(dialog->findChild<QLabel*>("pathLine")->text().toStdString(), image);
        QTest::mouseClick(dialog->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    });
    window_->select();
    waitRead();
    ASSERT_TRUE(messages_.empty()) << messages_.front();
    EXPECT_EQ(text("sourceLine"), image + ", volume 1 (fat32)");

    const std::string gui = outPath("gui"), cli = outPath("cli");
    fs::create_directories(gui);
    fs::create_directories(cli);
    saveAs(gui + "/out.avi", OutputKind::Avi);
    // Read before Ok is pressed, so the wait below ends on this job and not on an earlier count.
    const int ended = jobsEnded_;
    window_->okPauseOrResume();
    ASSERT_TRUE(waitUntil([&] { return jobsEnded_ > ended; }));
    ASSERT_EQ(activityLine(), "Finish!!");
    progressButton("closeButton")->click();

    const auto r =
        runProgram(std::string(TARVEL_BINARY_DIR) + "/tarvel-export", {folder, cli + "/out.avi"},
                   {{{"XDG_CACHE_HOME", outPath("cli-cache")}, {"TZ", "UTC"}}, {}});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the .avi files are compared: a manifest records its source, which is the image on one
    // side and the folder on the other.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(cli))
        if (e.path().extension() == ".avi")
            names.insert(e.path().filename().string());
    // Without this an export with no .avi files would pass, since the loop would compare nothing.
    ASSERT_FALSE(names.empty());
    for (const std::string& n : names)
        EXPECT_TRUE(fileBytes(gui + "/" + n) == fileBytes(cli + "/" + n)) << n;
    EXPECT_EQ(hasher.hash(image).sha256, imageSum);
}

}  // namespace
}  // namespace tarvel::testing
