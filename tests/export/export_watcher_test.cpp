// What a watcher of an export sees.
#include <gtest/gtest.h>

#include <map>

#include "engine/export/export_sink.h"
#include "fixture.h"

namespace tarvel {
namespace {

using test::fileBytes;
using test::Fixture;
using test::kT0;
using test::pattern;
using test::videoRecord;

// Records what a watcher is told.
struct Log : ExportWatcher {
    std::vector<std::string> opened;
    std::map<std::string, bool> closed;  // path -> complete
    int pictures = 0;
    int audioWithSamples = 0;
    std::map<SkipReason, int> skips;
    void onFileOpened(const std::string& path, int) override { opened.push_back(path); }
    void onFileClosed(const std::string& path, int, bool complete) override {
        closed[path] = complete;
    }
    void onPicture(const Picture&) override { ++pictures; }
    void onAudio(const AudioBlock& b) override { audioWithSamples += b.samples.empty() ? 0 : 1; }
    void onSkip(SkipReason r, int, int32_t) override { ++skips[r]; }
};

// A watcher sees every output file opened and closed complete, every picture
// and audio block the result counts and every skip with its reason; splits
// included, for both output kinds.
TEST(ExportWatchers, SeeEveryFilePictureBlockAndSkip) {
    for (OutputKind kind : {OutputKind::Drv, OutputKind::Avi}) {
        SCOPED_TRACE(kind == OutputKind::Drv ? "drv" : "avi");
        Fixture f;
        for (int k = 0; k < 6; ++k) {
            f.rec->addRecord(videoRecord(1, kT0, static_cast<uint16_t>(k + 1)),
                             pattern(300, static_cast<uint8_t>(k)));
            f.rec->addRecord(videoRecord(2, kT0, static_cast<uint16_t>(k + 1)),
                             pattern(300, static_cast<uint8_t>(k + 9)));
        }
        auto bad = videoRecord(1, kT0 + 1, 50, 8);
        bad.dataOffset = 1 << 24;  // past the end of the i file
        bad.dataLength = 300;
        f.rec->addRecord(bad, {}, true);
        auto level = videoRecord(2, kT0 + 1, 51, 11);  // no JPEG header for level 11
        f.rec->addRecord(level, pattern(300, 3));
        for (int k = 0; k < 5; ++k)
            f.rec->addRecord(test::audioRecord(static_cast<uint8_t>(k + 1), kT0 + 1),
                             pattern(1600, static_cast<uint8_t>(k)));
        const ChannelSet ch = test::channelsOf({1, 2});
        const auto req = f.request(kind, kind == OutputKind::Drv ? "w.drv" : "w.avi", ch);
        ExportLimits limits;
        limits.drvPartBytes = 4 * (70 + 300);
        limits.aviPartBytes = 3 * (198 + 300);
        Log log;
        ExportWatcher* watchers[] = {&log};
        JobControl control;
        const ExportResult r = runExport(req, control, nullptr, nullptr, limits, watchers);

        EXPECT_EQ(r.outcome, ExportOutcome::DoneWithWarnings);
        EXPECT_EQ(log.opened, r.files);
        EXPECT_GT(r.files.size(), kind == OutputKind::Drv ? 1u : 2u);  // parts were split off
        ASSERT_EQ(log.closed.size(), r.files.size());
        for (const auto& name : r.files)
            EXPECT_TRUE(log.closed[name]) << name;
        EXPECT_EQ(log.pictures, r.videoFramesWritten);
        EXPECT_EQ(log.audioWithSamples, r.audioBlocksWritten);
        int skips = 0;
        for (const auto& [reason, n] : log.skips)
            skips += n;
        EXPECT_EQ(skips, r.framesSkipped);
        EXPECT_EQ(log.skips[SkipReason::PayloadUnreadable], 1);
        if (kind == OutputKind::Avi) {
            EXPECT_EQ(log.pictures, 12);
            EXPECT_EQ(log.audioWithSamples, 5);
            EXPECT_EQ(log.skips[SkipReason::PayloadUnusable], 1);
        } else {
            EXPECT_EQ(log.pictures, 13);  // the .drv keeps the level-11 picture
            EXPECT_EQ(log.audioWithSamples, 0);
        }
    }
}

}  // namespace
}  // namespace tarvel
