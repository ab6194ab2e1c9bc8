// Still pictures: each checked channel's first picture at or after a time, as
// a complete JPEG file with the recorded bytes untouched (and an EXIF block of
// its time and channel, which exiftool reads), decoding to the same pixels as
// that picture in the .avi; beside it a 720 x 448 PNG view with the time
// burned in, which tesseract reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/export/export_job.h"
#include "engine/export/export_sink.h"
#include "engine/export/still_sink.h"
#include "engine/formats/endian.h"
#include "engine/formats/jpeg_picture.h"
#include "engine/render/shown_time.h"
#include "fixture.h"
#include "mkv_readers.h"
#include "sample_disk/sample_disk.h"
#include "support/export_test_util.h"
#include "support/jpeg_decode.h"

namespace tarvel {
namespace {

using test::TempDir;

ExportResult runWatched(const ExportRequest& req, test::NoteWatcher& w) {
    JobControl control;
    ExportWatcher* const watchers[] = {&w};
    return runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
}

// The file's bytes without the EXIF block the still writer puts after APP0.
std::vector<uint8_t> withoutExif(std::vector<uint8_t> b) {
    const size_t app1 = 4 + getU16be(b.data() + 4);
    EXPECT_EQ(b[app1 + 1], 0xE1);
    const size_t len = getU16be(b.data() + app1 + 2);
    b.erase(b.begin() + static_cast<ptrdiff_t>(app1),
            b.begin() + static_cast<ptrdiff_t>(app1 + 2 + len));
    return b;
}

// What ffmpeg decodes a picture file to.
std::string ffmpegPixels(const std::string& jpg) {
    return test::runCommand("ffmpeg -nostdin -v error -i " + test::quoted(jpg) +
                            " -f rawvideo -pix_fmt yuv420p - 2>&1");
}

TEST(StillPicture, FirstPictureAtOrAfterTheTimeAsTheAviHasIt) {
    TempDir dir;
    sample::DiskOptions options;
    options.recordings = {2, 0, 0};
    options.seconds = 4;
    options.fps = 3;
    options.gapSeconds = 3;
    options.channels = test::diskChannelsOf({1, 2, 5});
    const auto recordings = sample::makeDisk(dir / "disk", options);
    const int32_t t0 = options.startTime;
    struct Case {
        const char* name;
        int32_t at;
        int32_t picture;  // the second of the picture taken; 0: none
    };
    const Case cases[] = {
        {"the first second", t0, t0},
        {"inside a recording", t0 + 2, t0 + 2},
        {"in the gap: the next recording's first", t0 + 5, t0 + 7},
        {"after the last picture", t0 + 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::to_string(c.at - t0);
        ExportRequest req;
        req.recordings = recordings;
        req.windowStart = c.at;
        req.windowEnd = t0 + 100;
        req.channels = test::channelsOf({1, 5});
        req.outputName = dir / ("still" + name + ".jpg");
        req.kind = OutputKind::Still;
        test::NoteWatcher seen;
        const ExportResult r = runWatched(req, seen);
        if (c.picture == 0) {
            EXPECT_EQ(r.outcome, ExportOutcome::NothingToWrite);
            EXPECT_TRUE(r.files.empty());
            continue;
        }
        ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
        EXPECT_EQ(r.files,
                  (std::vector<std::string>{
                      dir / ("still" + name + "_01.jpg"), dir / ("still" + name + "_01.png"),
                      dir / ("still" + name + "_05.jpg"), dir / ("still" + name + "_05.png")}));
        // The same choice as an .avi: its first picture is the one taken.
        req.kind = OutputKind::Avi;
        req.outputName = dir / ("avi" + name);
        JobControl control;
        ASSERT_EQ(runExport(req, control).outcome, ExportOutcome::Done);
        for (int ch : {1, 5}) {
            const std::string two = "_0" + std::to_string(ch);
            const std::string still = dir / ("still" + name + two + ".jpg");
            SCOPED_TRACE(still);
            ASSERT_EQ(seen.pictures[ch].size(), 1u);
            EXPECT_EQ(seen.pictures[ch][0].time, c.picture);
            EXPECT_EQ(seen.pictures[ch][0].seq, 0);

            const auto bytes = withoutExif(test::fileBytes(still));
            ASSERT_GT(bytes.size(), kJpegCompleteHeaderBytes);
            EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 10), "JFIF");
            const auto dht = standardHuffmanSegment();
            EXPECT_TRUE(std::equal(dht.begin(), dht.end(), bytes.begin() + 159));

            // The .avi's first picture as it stores it: a 190-byte header,
            // then the payload (less up to three bytes at its end).
            const std::string aviPicture = dir / ("avi" + name + two + ".jpg");
            EXPECT_EQ(test::runCommand("ffmpeg -nostdin -v error -i " +
                                       test::quoted(dir / ("avi" + name + two + ".avi")) +
                                       " -map 0:v -frames:v 1 -c copy -f image2 " +
                                       test::quoted(aviPicture) + " 2>/dev/null"),
                      "");
            const auto aviBytes = test::fileBytes(aviPicture);
            ASSERT_GT(aviBytes.size(), 190u);
            const size_t aviPayload = aviBytes.size() - 190;
            const size_t payload = bytes.size() - kJpegCompleteHeaderBytes;
            EXPECT_LE(payload - aviPayload, 3u);
            EXPECT_TRUE(std::equal(aviBytes.begin() + 190, aviBytes.end(),
                                   bytes.begin() + kJpegCompleteHeaderBytes));

            // Two decoders, the same pixels as the .avi's picture.
            const std::string pixels = ffmpegPixels(still);
            EXPECT_EQ(pixels.size(), 720u * 224 * 3 / 2);
            EXPECT_TRUE(pixels == ffmpegPixels(aviPicture));
            const auto a = sample::test::decode(test::fileBytes(still));
            const auto b = sample::test::decode(aviBytes);
            ASSERT_TRUE(a.ok) << a.error;
            EXPECT_EQ(a.warnings, 0);
            EXPECT_EQ(a.width, 720);
            EXPECT_EQ(a.height, 224);
            EXPECT_TRUE(a.pixels == b.pixels);
        }
    }
}

// The time and channel a still carries, read by exiftool off the .jpg and by
// tesseract off the .png, in a zone that is not UTC.
TEST(StillPicture, CarriesItsTimeInExifAndOnItsView) {
    for (const char* tool : {"exiftool", "tesseract"})
        if (test::runCommand(std::string("command -v ") + tool).empty())
            GTEST_SKIP() << tool << " is not installed";
    std::string why;
    ASSERT_TRUE(setShownZone("America/St_Johns", why)) << why;  // UTC-03:30 in March
    TempDir dir;
    sample::DiskOptions options;
    options.recordings = {1, 0, 0};
    options.seconds = 3;
    options.channels = test::diskChannelsOf({7});
    const auto recordings = sample::makeDisk(dir / "disk", options);
    ExportRequest req;
    req.recordings = recordings;
    req.windowStart = options.startTime + 1;
    req.windowEnd = options.startTime + 100;
    req.channels = test::channelsOf({7});
    req.outputName = dir / "s.jpg";
    req.kind = OutputKind::Still;
    JobControl control;
    const ExportResult r = runExport(req, control);
    setShownZone("UTC", why);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;

    // 2005/03/07 03:05:01 UTC is 23:35:01 of the day before in St. John's.
    const std::string exif = test::runCommand(
        "exiftool -s -s -s -DateTimeOriginal -OffsetTimeOriginal -ImageDescription " +
        test::quoted(dir / "s_07.jpg") + " 2>&1");
    EXPECT_EQ(exif,
              "2005:03:06 23:35:01\n-03:30\nChannel 07, recorded 2005/03/06 23:35:01 UTC-03:30\n");
    // No structure exiftool finds fault with.
    EXPECT_EQ(
        test::runCommand("exiftool -a -warning -error " + test::quoted(dir / "s_07.jpg") + " 2>&1"),
        "");

    const auto shape =
        test::probeJson("-show_entries stream=codec_name,width,height", dir / "s_07.png");
    ASSERT_EQ(shape["streams"].size(), 1u);
    EXPECT_EQ(shape["streams"][0]["codec_name"], "png");
    EXPECT_EQ(shape["streams"][0]["width"], 720);
    EXPECT_EQ(shape["streams"][0]["height"], 448);
    const std::string read =
        test::runCommand("tesseract " + test::quoted(dir / "s_07.png") + " - 2>/dev/null");
    EXPECT_NE(read.find("2005/03/06 23:35:01 UTC-03:30"), std::string::npos) << read;
}

// The in-memory take picks as the files do: the same bytes, the same times,
// the same unusable pictures passed over and counted, the same channels left
// without a picture.
TEST(StillPicture, TakenInMemoryAsTheFilesAreWritten) {
    TempDir dir;
    sample::DiskOptions options;
    options.recordings = {1, 0, 0};
    options.seconds = 6;
    options.fps = 2;
    options.channels = test::diskChannelsOf({2, 3});
    options.quality11 = true;  // channel 2's pictures of the fourth second cannot be used
    const auto recordings = sample::makeDisk(dir / "disk", options);
    const int32_t t0 = options.startTime;
    struct Case {
        const char* name;
        int32_t at;
        std::array<int32_t, 3> picture;  // the time taken for channels 2, 3, 4 (0: none)
        int64_t skipped;
    };
    const Case cases[] = {
        {"the unusable second passed over", t0 + 3, {t0 + 4, t0 + 3, 0}, 2},
        {"after the last picture", t0 + 9, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRequest req;
        req.recordings = recordings;
        req.windowStart = c.at;
        req.windowEnd = t0 + 100;
        req.channels = test::channelsOf({2, 3, 4});
        req.outputName = dir / (std::string("still") + std::to_string(c.at - t0));
        req.kind = OutputKind::Still;
        JobControl control;
        const ExportResult written = runExport(req, control);
        JobControl takeControl;
        const StillTake take = takeStillPictures(req, takeControl);
        EXPECT_EQ(take.result.outcome, written.outcome);
        EXPECT_EQ(take.result.framesSkipped, c.skipped);
        EXPECT_EQ(written.framesSkipped, c.skipped);
        EXPECT_EQ(take.result.videoFramesWritten, written.videoFramesWritten);
        for (int ch = 1; ch <= 16; ++ch) {
            SCOPED_TRACE(ch);
            const auto& taken = take.pictures[ch - 1];
            const std::string file = stillChannelName(req.outputName, ch);
            const int32_t expected = ch >= 2 && ch <= 4 ? c.picture[ch - 2] : 0;
            ASSERT_EQ(taken.has_value(), expected != 0);
            EXPECT_EQ(std::filesystem::exists(file), expected != 0);
            if (!taken)
                continue;
            EXPECT_EQ(taken->time, expected);
            EXPECT_TRUE(taken->jpeg == withoutExif(test::fileBytes(file)));
        }
    }
    // Nothing is taken, nor written, for a request without a channel.
    ExportRequest none;
    none.recordings = recordings;
    none.windowStart = t0;
    none.windowEnd = t0 + 100;
    JobControl control;
    const StillTake take = takeStillPictures(none, control);
    EXPECT_EQ(take.result.outcome, ExportOutcome::Failed);
    EXPECT_EQ(take.result.statuses, unsigned{kNoChannel});
}

// The take ends once every checked channel has its picture: a recording after
// it is never opened (on a disk of 100,000 recordings the preview read every
// one of them before it showed a picture). A missing l file after the first
// recording stands for anything that could not be read; a channel without a
// picture still reads on to the end, and meets it.
TEST(StillPicture, NoRecordingAfterTheLastChannelsPictureIsRead) {
    TempDir dir;
    sample::DiskOptions options;
    options.recordings = {3, 0, 0};
    options.seconds = 3;
    options.fps = 2;
    options.channels = test::diskChannelsOf({1, 2});
    const auto recordings = sample::makeDisk(dir / "disk", options);
    ASSERT_EQ(recordings.size(), 3u);
    std::filesystem::remove(recordings[1]);
    const int32_t t0 = options.startTime;
    struct Case {
        const char* name;
        ChannelSet channels;
        int64_t skipped;  // recordings that could not be read
    };
    const Case cases[] = {
        {"both channels in the first recording", test::channelsOf({1, 2}), 0},
        {"a channel without pictures reads on", test::channelsOf({1, 2, 9}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRequest req;
        req.recordings = recordings;
        req.windowStart = t0;
        req.windowEnd = t0 + 1000;
        req.channels = c.channels;
        req.outputName = dir / ("still" + std::to_string(c.skipped));
        req.kind = OutputKind::Still;
        JobControl control;
        const StillTake take = takeStillPictures(req, control);
        EXPECT_EQ(take.result.recordingsSkipped, c.skipped);
        EXPECT_EQ((take.result.statuses & kIndexOpenError) != 0, c.skipped != 0);
        ASSERT_TRUE(take.pictures[0] && take.pictures[1]);
        EXPECT_EQ(take.pictures[0]->time, t0);
        EXPECT_EQ(take.pictures[1]->time, t0);
        EXPECT_FALSE(take.pictures[8]);
        // The files of the same request are taken the same way.
        const ExportResult written = runExport(req, control);
        EXPECT_EQ(written.recordingsSkipped, c.skipped);
        EXPECT_EQ(written.files.size(), 4u);  // a .jpg and its .png view per channel
    }
}

// The first pass ends a still's run at a channel's first picture the sink can
// take: one it refuses (no header for its level, a payload too short, one
// past the i file) does not end it, or the take would find no picture.
TEST(StillPicture, ARefusedPictureDoesNotEndTheRun) {
    struct Case {
        const char* name;
        uint8_t level;
        int32_t offset;  // -1: where the payload is written
        std::vector<uint8_t> payload;
    };
    const std::vector<Case> cases = {
        {"a level without a header", 11, -1, test::pattern(100, 1)},
        {"a one-byte payload", 8, -1, test::pattern(1, 1)},
        {"a payload past the i file", 8, 1 << 20, test::pattern(100, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Fixture f;
        FrameRecord refused = test::videoRecord(1, test::kT0, 1, c.level);
        if (c.offset >= 0) {
            refused.dataOffset = c.offset;
            refused.dataLength = static_cast<int32_t>(c.payload.size());
        }
        f.rec->addRecord(refused, c.payload, c.offset >= 0);
        f.rec->addVideo(1, test::kT0 + 1, 2);
        const ExportRequest req = f.request(OutputKind::Still, "still", test::channelsOf({1}));
        JobControl control;
        const StillTake take = takeStillPictures(req, control);
        ASSERT_TRUE(take.pictures[0]);
        EXPECT_EQ(take.pictures[0]->time, test::kT0 + 1);
    }
}

}  // namespace
}  // namespace tarvel
