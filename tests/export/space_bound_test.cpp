// The free-space bound an export is checked against before it writes: never
// below what the job and its manifest really put on the disk, over a table of
// kinds, channels, windows, part limits and awkward recordings; and not so
// loose that it refuses jobs that fit.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>

#include "engine/export/manifest.h"
#include "engine/export/mp4_file.h"
#include "engine/export/space_check.h"
#include "fixture.h"
#include "support/mosaic_payload.h"
#include "support/shared_disks.h"

namespace tarvel {
namespace {

using test::Fixture;
using test::kT0;
using test::videoRecord;

struct Written {
    ExportResult result;
    uint64_t bytes = 0;  // every file and the record, rounded up to whole blocks of the file system
    size_t files = 0;
};

// Runs the export with its manifest, as the fronts do, and measures it.
Written exportAndMeasure(const ExportRequest& req, const ExportLimits& limits) {
    ManifestWatcher manifest;
    TimingWatcher timing;
    ExportWatcher* const watchers[] = {&manifest, &timing};
    JobControl control;
    Written w;
    w.result = runExport(req, control, nullptr, nullptr, limits, watchers);
    const ManifestContext ctx{"tarvel-export", "test", "/disk", "normal", std::nullopt,
                              false,           false,  {},      {}};
    const ManifestWritten m = writeManifest(req, w.result, ctx, manifest, timing);
    EXPECT_TRUE(m.ok) << m.error;
    struct statvfs vfs {};
    EXPECT_EQ(::statvfs(std::filesystem::path(req.outputName).parent_path().c_str(), &vfs), 0);
    const uint64_t block = vfs.f_frsize;
    std::vector<std::string> files = w.result.files;
    files.push_back(m.manifestPath);
    files.push_back(m.sumsPath);
    files.push_back(m.reportPath);
    for (const auto& f : files) {
        const uint64_t size = std::filesystem::file_size(f);
        w.bytes += (size + block - 1) / block * block;
    }
    w.files = files.size();
    return w;
}

ExportLimits limitsOf(uint32_t drvPart, uint32_t aviPart, uint32_t aviEntries) {
    ExportLimits l;
    l.drvPartBytes = drvPart;
    l.aviPartBytes = aviPart;
    l.aviIndexEntries = aviEntries;
    return l;
}

const char* kindName(OutputKind kind) {
    switch (kind) {
        case OutputKind::Drv:
            return "drv";
        case OutputKind::Avi:
            return "avi";
        case OutputKind::Mkv:
            return "mkv";
        case OutputKind::Still:
            return "still";
        case OutputKind::Mp4:
            return "mp4";
    }
    return "?";
}

class SpaceBoundTest : public ::testing::Test {
  protected:
    // Two recordings of 8 s with a gap between them (a gap in the timing
    // report); the awkward disk has every awkward input in the first.
    static void SetUpTestSuite() {
        cleanList_ = test_support::sharedDisk(test_support::SharedDisk::SpaceClean).recordings;
        awkwardList_ = test_support::sharedDisk(test_support::SharedDisk::SpaceAwkward).recordings;
    }
    static inline std::vector<std::string> cleanList_, awkwardList_;
    test::TempDir out_;
};

TEST_F(SpaceBoundTest, NeverBelowWhatTheJobWrites) {
    const ExportLimits defaults;
    const ExportLimits smallParts = limitsOf(6000, 6000, 150000);
    const ExportLimits smallIndex = limitsOf(1u << 30, 107374183, 12);
    const int32_t start = 1110164700;
    struct Case {
        const char* what;
        const ExportLimits* limits;
        ChannelSet channels;
        int32_t from, to;
    };
    const Case cases[] = {
        {"all channels, whole", &defaults, test::allChannels(), start - 10, start + 100},
        {"3,9,16, inside", &defaults, test::channelsOf({3, 9, 16}), start + 2, start + 5},
        {"small parts, 1, whole", &smallParts, test::channelsOf({1}), start - 10, start + 100},
        {"small parts, 3,9,16, inside", &smallParts, test::channelsOf({3, 9, 16}), start + 1,
         start + 6},
        {"small index, 2,16, whole", &smallIndex, test::channelsOf({2, 16}), start - 10,
         start + 100},
    };
    int n = 0;
    for (bool awkward : {false, true}) {
        for (OutputKind kind : {OutputKind::Drv, OutputKind::Avi, OutputKind::Mkv,
                                OutputKind::Still, OutputKind::Mp4}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(awkward ? "awkward, " : "clean, ") + kindName(kind) +
                             ", " + c.what);
                ExportRequest req;
                req.recordings = awkward ? awkwardList_ : cleanList_;
                req.windowStart = c.from;
                req.windowEnd = c.to;
                req.channels = c.channels;
                req.kind = kind;
                req.outputName = out_ / ("x" + std::to_string(n++));
                const Written got = exportAndMeasure(req, *c.limits);
                ASSERT_NE(got.result.outcome, ExportOutcome::Failed) << got.result.errorMessage;
                ASSERT_NE(got.result.outcome, ExportOutcome::NothingToWrite);
                ASSERT_TRUE(got.result.space.checked);
                const bool splits = kind == OutputKind::Drv || kind == OutputKind::Avi;
                if (splits && (c.limits == &smallParts ||
                               (c.limits == &smallIndex && kind == OutputKind::Avi))) {
                    EXPECT_GT(
                        got.result.files.size(),
                        kind == OutputKind::Drv ? 1u : static_cast<size_t>(c.channels.count()));
                }
                EXPECT_LE(got.bytes, got.result.space.neededBytes);
                // Loose enough to be safe, tight enough to be of use. An
                // encoded picture's size is only known once encoded: the
                // .mp4's bound keeps a wide margin, and is only checked safe.
                // A still's view is bounded by its raw pixels, whatever the PNG.
                // The record's report has a page of some 60 KB (128 KB allowed).
                const uint64_t views =
                    kind == OutputKind::Still
                        ? got.result.files.size() / 2 * (720u * 448 * 3 + (64u << 10))
                        : 0;
                if (kind != OutputKind::Mp4) {
                    EXPECT_LE(got.result.space.neededBytes,
                              2 * got.bytes + (288u << 10) + got.result.files.size() * (32u << 10) +
                                  views);
                }
            }
        }
    }
}

// A window far wider than the recordings (1970/1/2 to 2037/1/1, or a list
// whose span a stray early time stretches) must not ask for a time text per
// second of it: the .mkv bound was some 4 TB for a job of kilobytes.
TEST_F(SpaceBoundTest, AWideWindowCountsOnlySecondsWithPictures) {
    for (OutputKind kind : {OutputKind::Mkv, OutputKind::Avi, OutputKind::Drv}) {
        SCOPED_TRACE(kindName(kind));
        ExportRequest req;
        req.recordings = cleanList_;
        req.windowStart = 86400;
        req.windowEnd = 2114380800;
        req.channels = test::channelsOf({1, 2, 5});
        req.kind = kind;
        req.outputName = out_ / (std::string("wide_") + kindName(kind));
        const Written got = exportAndMeasure(req, ExportLimits{});
        ASSERT_EQ(got.result.outcome, ExportOutcome::Done) << got.result.errorMessage;
        EXPECT_LE(got.bytes, got.result.space.neededBytes);
        EXPECT_LE(got.result.space.neededBytes,
                  2 * got.bytes + (288u << 10) + got.result.files.size() * (32u << 10));
    }
}

// The .mp4 holds a long time without pictures or audio with a card every two
// hours and a few silent frames: a window of decades asks for some 150 MB a
// channel at most, not the 540 GB a second's silence and a card every ten
// seconds took.
TEST_F(SpaceBoundTest, AWideWindowOfAnMp4AsksForItsCardsOnly) {
    ExportRequest req;
    req.recordings = cleanList_;
    req.windowStart = 86400;
    req.windowEnd = 2114380800;
    req.channels = test::channelsOf({1, 2, 5});
    req.kind = OutputKind::Mp4;
    req.outputName = out_ / "wide.mp4";
    const Written got = exportAndMeasure(req, ExportLimits{});
    // The disk's small pictures do not fill the 720 x 224 their header
    // states: each is shown as the card, which costs the plain "done".
    ASSERT_EQ(got.result.outcome, ExportOutcome::DoneWithWarnings) << got.result.errorMessage;
    EXPECT_EQ(got.result.picturesDamaged, got.result.videoFramesWritten);
    EXPECT_LE(got.bytes, got.result.space.neededBytes);
    // Cards, and the rate cap over the 16 seconds with pictures of each channel
    // (under 2 MB a second with its buffers).
    EXPECT_LT(got.result.space.neededBytes, got.bytes + 3 * (160u << 20) + 3 * 16 * (2u << 20));
}

// Small stored pictures that decode to detailed mosaics cost the encoder far
// more than their payload: the bound holds all the same, since the encoder's
// rate is capped and the bound is taken from the cap, not from the payloads.
TEST_F(SpaceBoundTest, AnMp4OfDetailedPicturesStaysInsideItsBound) {
    Fixture f;
    constexpr int kSeconds = 6;
    for (int s = 0; s < kSeconds; ++s) {
        for (int k = 0; k < 25; ++k)
            for (int c : {1, 2})
                f.rec->addRecord(videoRecord(c, kT0 + s, static_cast<uint16_t>(k + 1), 0),
                                 test_support::mosaicPayload(
                                     static_cast<uint32_t>(1000 * s + 10 * k + c), c == 2 ? 9 : 0));
        for (int b = 0; b < 5; ++b)
            f.rec->addAudio(0, kT0 + s);
    }
    const ExportRequest req =
        f.request(OutputKind::Mp4, "mosaic.mp4", test::channelsOf({1, 2}), kT0, kT0 + kSeconds - 1);
    const Written got = exportAndMeasure(req, ExportLimits{});
    ASSERT_EQ(got.result.outcome, ExportOutcome::Done) << got.result.errorMessage;
    EXPECT_EQ(got.result.videoFramesWritten, 2 * 25 * kSeconds);
    EXPECT_LE(got.bytes, got.result.space.neededBytes);
    // The textured channel meets the cap: at most its rate over the seconds
    // and its buffer, where the encoder alone would take some 50 KB a picture.
    ASSERT_EQ(got.result.files.size(), 2u);
    EXPECT_LT(std::filesystem::file_size(got.result.files[1]),
              (Mp4File::kMaxRateBits * kSeconds + Mp4File::kBufferBits) / 8);
}

// Payload lengths a record states but the i file does not hold cannot be
// copied: they must not swell the bound of a job that fits.
TEST_F(SpaceBoundTest, LengthsPastTheDataFileAddNothing) {
    for (OutputKind kind : {OutputKind::Drv, OutputKind::Avi}) {
        SCOPED_TRACE(kind == OutputKind::Drv ? "drv" : "avi");
        Fixture f;
        for (int k = 0; k < 4; ++k)
            f.rec->addRecord(videoRecord(1, kT0, static_cast<uint16_t>(k + 1)),
                             test::pattern(500, static_cast<uint8_t>(k)));
        FrameRecord huge = videoRecord(1, kT0 + 1, 9);
        huge.dataOffset = 0;
        huge.dataLength = 2000000000;  // some 2 GB past the end of the i file
        f.rec->addRecord(huge, {}, true);
        const ExportRequest req = f.request(kind, "h", test::channelsOf({1}));
        const Written got = exportAndMeasure(req, ExportLimits{});
        ASSERT_TRUE(got.result.space.checked);
        EXPECT_LE(got.bytes, got.result.space.neededBytes);
        EXPECT_LT(got.result.space.neededBytes, 1u << 20);
    }
}

// The kinds' bounds as such: a .drv of N pictures splits into parts of at most
// the part limit, and an .avi channel file counts its header, chunks and index.
TEST(SpaceBoundOfKind, CountsHeadersChunksAndParts) {
    RunTally t;
    t.pictures[0] = 10;
    t.pictureBytes[0] = 10 * 1000;
    ExportLimits l;
    // One .drv part: header and ten blocks.
    SpaceBound drv = drvSpaceBound(t, l);
    EXPECT_EQ(drv.bytes, 875u + 10 * (70 + 1000));
    EXPECT_EQ(drv.files, 1u);
    // Parts of about two blocks each.
    l.drvPartBytes = 2 * 1070;
    drv = drvSpaceBound(t, l);
    EXPECT_GE(drv.files, 5u);
    EXPECT_GE(drv.bytes, 10 * 1070 + drv.files * 875);
    // No picture: at most one part.
    EXPECT_EQ(drvSpaceBound(RunTally{}, ExportLimits{}).files, 1u);

    // .avi: every checked channel has a file, also one without pictures, and
    // every audio block goes to every channel.
    t.audioBlocks = 5;
    t.audioSamples = 5 * 1600;
    const SpaceBound avi = aviSpaceBound(t, test::channelsOf({1, 2}), ExportLimits{});
    EXPECT_EQ(avi.files, 2u);
    const uint64_t audio = 5 * (8 + 16) + 2 * 5 * 1600;
    EXPECT_EQ(avi.bytes, 2 * (416 + 8) + 10 * (198 + 40 + 2 * 16) + 10 * 1000 + 2 * audio);
}

}  // namespace
}  // namespace tarvel
