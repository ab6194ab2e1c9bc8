// The .mkv output judged by independent readers: ffmpeg decodes every picture
// and the audio without a message, ffprobe finds the recorded times, the .avi's
// audio samples, the time texts and the chapters, and mkvinfo reads every
// element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/export/avi_writer.h"
#include "engine/export/export_job.h"
#include "engine/export/export_sink.h"
#include "engine/export/manifest.h"
#include "engine/export/output_kind_table.h"
#include "engine/export/output_plan.h"
#include "engine/formats/jpeg_picture.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "engine/render/shown_time.h"
#include "engine/selection/job_summary.h"
#include "engine/selection/session.h"
#include "fixture.h"
#include "mkv_readers.h"
#include "sample_disk/sample_disk.h"

namespace tarvel {
namespace {

using test::NoteWatcher;
using test::TempDir;

ExportResult runWatched(const ExportRequest& req, NoteWatcher& w, JobControl* control = nullptr,
                        ExportObserver* observer = nullptr) {
    JobControl own;
    ExportWatcher* const watchers[] = {&w};
    return runExport(req, control ? *control : own, observer, nullptr, ExportLimits{}, watchers);
}

std::string timeText(int32_t t) {
    return shownTime(t);
}

std::string isoUtc(int32_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
    return buf;
}

// A disk of two recordings with a gap between them, three channels at three
// pictures a second with changing levels, audio, and events for chapters.
struct MkvDisk {
    TempDir dir;
    sample::DiskOptions options;
    std::vector<std::string> recordings;
    MkvDisk() {
        options.recordings = {2, 0, 0};
        options.seconds = 4;
        options.fps = 3;
        options.gapSeconds = 3;
        options.channels = test::diskChannelsOf({1, 2, 5});
        recordings = sample::makeDisk(dir / "disk", options);
    }
    ExportRequest request(OutputKind kind, const std::string& name, ChannelSet channels) {
        ExportRequest r;
        r.recordings = recordings;
        r.windowStart = options.startTime;
        r.windowEnd = options.startTime + 100;
        r.channels = channels;
        r.outputName = dir / name;
        r.kind = kind;
        return r;
    }
};

std::array<uint8_t, 6> masks(std::initializer_list<int> a, std::initializer_list<int> m,
                             std::initializer_list<int> v) {
    const auto ma = sample::maskOf(a), mm = sample::maskOf(m), mv = sample::maskOf(v);
    return {ma[0], ma[1], mm[0], mm[1], mv[0], mv[1]};
}

TEST(MkvExport, ReadersAgreeWithTheRecording) {
    MkvDisk disk;
    const int32_t t0 = disk.options.startTime;
    ExportRequest mkv = disk.request(OutputKind::Mkv, "cam.mkv", test::channelsOf({1, 5}));
    // Events: inside the window for one, both or neither channel, one twice,
    // one with two kinds, one before the window.
    mkv.events = {
        {t0 + 2, masks({1}, {}, {})},      {t0 + 1, masks({}, {5}, {})},
        {t0 + 2, masks({1}, {}, {})},      {t0 + 8, masks({5}, {1, 5}, {})},
        {t0 + 9, masks({}, {}, {2})},      {t0 - 5, masks({1, 5}, {}, {})},
        {t0 + 10, masks({}, {}, {1, 12})},
    };
    NoteWatcher seen;
    const ExportResult r = runWatched(mkv, seen);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    ASSERT_EQ(r.files,
              (std::vector<std::string>{disk.dir / "cam_01.mkv", disk.dir / "cam_05.mkv"}));
    for (const auto& [path, complete] : seen.closed)
        EXPECT_TRUE(complete) << path;

    // The same choice as .avi files: their audio is what the .mkv must carry.
    ExportRequest avi = disk.request(OutputKind::Avi, "cam.avi", test::channelsOf({1, 5}));
    NoteWatcher aviSeen;
    ASSERT_EQ(runWatched(avi, aviSeen).outcome, ExportOutcome::Done);

    struct Want {
        int channel;
        std::vector<std::pair<int64_t, std::string>> chapters;  // start ms, title
    };
    const Want wants[] = {
        {1,
         {{2000, "Alarm, channel 01, 2005/03/07 03:05:02 UTC+00:00"},
          {8000, "Motion, channel 01, 2005/03/07 03:05:08 UTC+00:00"},
          {10000, "Video loss, channel 01, 2005/03/07 03:05:10 UTC+00:00"}}},
        {5,
         {{1000, "Motion, channel 05, 2005/03/07 03:05:01 UTC+00:00"},
          {8000, "Alarm + Motion, channel 05, 2005/03/07 03:05:08 UTC+00:00"}}},
    };
    for (const Want& want : wants) {
        const std::string f = disk.dir / ("cam_0" + std::to_string(want.channel) + ".mkv");
        SCOPED_TRACE(f);
        const auto& written = seen.pictures[want.channel];
        ASSERT_EQ(written.size(), 2u * 4 * 3);  // two recordings of 4 s at 3 a second
        EXPECT_EQ(written.size(), aviSeen.pictures[want.channel].size());

        EXPECT_EQ(test::mkvDecodeMessages(f), "");
        EXPECT_EQ(test::mkvinfoProblems(f), "");

        const auto shape = test::probeJson(
            "-select_streams v -show_entries "
            "stream=codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,field_order",
            f);
        ASSERT_TRUE(shape.contains("streams") && shape["streams"].size() == 1) << shape.dump();
        const auto& v = shape["streams"][0];
        EXPECT_EQ(v["codec_name"], "mjpeg");
        EXPECT_EQ(v["width"], 720);
        EXPECT_EQ(v["height"], 224);
        EXPECT_EQ(v["sample_aspect_ratio"], "1:2");
        EXPECT_EQ(v["display_aspect_ratio"], "45:28");
        EXPECT_EQ(v["field_order"], "progressive");

        // The file's date is its first picture's time, and time zero.
        const auto format = test::probeJson("-show_entries format_tags=creation_time", f);
        EXPECT_EQ(format["format"]["tags"]["creation_time"], isoUtc(written.front().time));
        EXPECT_EQ(written.front().time, t0);

        // Every picture once, at its recorded second, spread evenly inside it;
        // the gap between the recordings stays a gap.
        const auto video = test::mkvPackets(f, "v");
        EXPECT_EQ(test::ptsOf(video), test::expectedPts(written));
        EXPECT_EQ(video.size(), written.size());

        // The audio decodes to the samples the .avi holds.
        const std::string aviFile = disk.dir / ("cam_0" + std::to_string(want.channel) + ".avi");
        const std::string audio = test::decodedAudio(f);
        EXPECT_EQ(audio.size(), 2u * 4 * 8000 * 2);
        EXPECT_TRUE(audio == test::decodedAudio(aviFile)) << "audio differs";

        // One time text per second with pictures, for that second.
        std::set<int32_t> seconds;
        for (const auto& w : written)
            seconds.insert(w.time);
        const auto texts = test::mkvPackets(f, "s");
        ASSERT_EQ(texts.size(), seconds.size());
        std::string srt;
        size_t k = 0;
        for (int32_t s : seconds) {
            EXPECT_EQ(texts[k].pts, (s - t0) * 1000);
            EXPECT_EQ(texts[k].duration, 1000);
            ++k;
            srt += std::to_string(k) + "\n";
            auto clock = [](int64_t ms) {
                char b[32];
                std::snprintf(b, sizeof b, "00:00:%02lld,000", static_cast<long long>(ms / 1000));
                return std::string(b);
            };
            srt += clock((s - t0) * 1000) + " --> " + clock((s - t0) * 1000 + 1000) + "\n";
            srt += timeText(s) + "\n\n";
        }
        EXPECT_EQ(test::subripText(f), srt);

        // A chapter per event of the window that names the channel, in time order.
        const auto ch = test::probeJson("-show_chapters", f);
        ASSERT_TRUE(ch.contains("chapters"));
        ASSERT_EQ(ch["chapters"].size(), want.chapters.size()) << ch.dump();
        for (size_t i = 0; i < want.chapters.size(); ++i) {
            const auto& c = ch["chapters"][i];
            EXPECT_EQ(c["start"].get<int64_t>(), want.chapters[i].first * 1000000);
            EXPECT_EQ(c["tags"]["title"], want.chapters[i].second);
        }
    }
}

// A recording whose sound starts before its pictures: 8 s of audio, channel
// 1's pictures from its sixth second on, channel 2 without any.
struct SoundFirstDisk {
    TempDir dir;
    sample::DiskOptions options;
    std::vector<std::string> recordings;
    explicit SoundFirstDisk(int picturesFromSecond = 5) {
        options.recordings = {1, 0, 0};
        options.seconds = 8;
        options.fps = 2;
        options.channels = test::diskChannelsOf({1});
        options.picturesFromSecond = picturesFromSecond;
        recordings = sample::makeDisk(dir / "disk", options);
    }
    ExportRequest request(OutputKind kind, const std::string& name) {
        ExportRequest r;
        r.recordings = recordings;
        r.windowStart = options.startTime;
        r.windowEnd = options.startTime + 100;
        r.channels = test::channelsOf({1, 2});
        r.outputName = dir / name;
        r.kind = kind;
        return r;
    }
};

TEST(MkvExport, SoundBeforeThePicturesIsKeptFromItsFirstBlock) {
    SoundFirstDisk disk;
    const int32_t t0 = disk.options.startTime;
    NoteWatcher seen;
    const ExportResult r = runWatched(disk.request(OutputKind::Mkv, "cam.mkv"), seen);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    // Channel 2 has no picture: no file of sound alone.
    ASSERT_EQ(r.files, std::vector<std::string>{disk.dir / "cam_01.mkv"});
    EXPECT_EQ(r.audioBlocksWritten, 40);
    const std::string f = r.files.front();
    EXPECT_EQ(test::mkvDecodeMessages(f), "");
    EXPECT_EQ(test::mkvinfoProblems(f), "");

    // The audio plays from 0, the pictures and their time texts from 5 s.
    const auto texts = test::mkvPackets(f, "s");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts.front().pts, 5000);
    const auto audio = test::mkvPackets(f, "a");
    ASSERT_EQ(audio.size(), 40u);
    EXPECT_EQ(audio.front().pts, 0);
    EXPECT_EQ(audio.back().pts + audio.back().duration, 8000);
    const auto video = test::mkvPackets(f, "v");
    ASSERT_EQ(video.size(), 6u);
    EXPECT_EQ(video.front().pts, 5000);
    // The file's date is its first second, that of the sound.
    EXPECT_EQ(test::probeJson("-show_format", f)["format"]["tags"]["creation_time"], isoUtc(t0));

    // Every sample the .avi holds.
    NoteWatcher aviSeen;
    const ExportResult avi = runWatched(disk.request(OutputKind::Avi, "cam.avi"), aviSeen);
    ASSERT_EQ(avi.outcome, ExportOutcome::Done);
    const std::string decoded = test::decodedAudio(f);
    EXPECT_EQ(decoded.size(), 8u * 8000 * 2);
    EXPECT_TRUE(decoded == test::decodedAudio(disk.dir / "cam_01.avi")) << "audio differs";

    // GStreamer plays both tracks for the whole 8 s.
    if (std::system("command -v gst-discoverer-1.0 >/dev/null 2>&1") == 0) {
        const std::string found =
            test::runCommand("gst-discoverer-1.0 " + test::quoted(f) + " 2>&1");
        EXPECT_NE(found.find("Duration: 0:00:08.0"), std::string::npos) << found;
        EXPECT_NE(found.find("audio"), std::string::npos) << found;
        EXPECT_NE(found.find("video"), std::string::npos) << found;
    }
}

// A picture stamped before the second whose sound opened its channel's file
// (records out of time order) goes at the file's start, never before it.
TEST(MkvExport, APictureStampedBeforeTheSoundThatOpenedItsFileGoesAtTheStart) {
    TempDir dir;
    const int32_t t0 = 1110164700;
    std::string l;
    {
        sample::RecordingWriter w(dir / "disk/s", t0 - 1);
        w.addAudio(1, t0);
        w.addAudio(2, t0 + 1);
        w.addVideo(1, t0 + 1, 0);
        w.addVideo(2, t0 - 1, 0);  // its second was written already
        w.addAudio(3, t0 + 2);
        w.addVideo(2, t0 + 2, 0);
        w.finish();
        l = w.lPath();
    }
    ExportRequest req;
    req.recordings = {l};
    req.windowStart = t0 - 1;
    req.windowEnd = t0 + 100;
    req.channels = test::channelsOf({1, 2});
    req.outputName = dir / "cam.mkv";
    req.kind = OutputKind::Mkv;
    NoteWatcher seen;
    const ExportResult r = runWatched(req, seen);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    const std::string f = dir / "cam_02.mkv";
    ASSERT_TRUE(std::filesystem::exists(f));
    EXPECT_EQ(test::mkvDecodeMessages(f), "");
    EXPECT_EQ(test::mkvinfoProblems(f), "");
    EXPECT_EQ(test::ptsOf(test::mkvPackets(f, "v")), (std::vector<int64_t>{0, 2000}));
    EXPECT_EQ(test::ptsOf(test::mkvPackets(f, "a")), (std::vector<int64_t>{0, 1000, 2000}));
}

// Sound without a picture of the chosen channels writes nothing in any kind,
// and the reason names the sound it holds.
TEST(MkvExport, ARangeOfSoundOnlySaysWhyNothingWasWritten) {
    SoundFirstDisk disk(8);
    for (const OutputKindFacts& kind : outputKinds()) {
        SCOPED_TRACE(kind.extension);
        NoteWatcher seen;
        const ExportResult r =
            runWatched(disk.request(kind.kind, std::string("only") + kind.extension), seen);
        EXPECT_EQ(r.outcome, ExportOutcome::NothingToWrite);
        EXPECT_TRUE(r.files.empty());
        const std::string why = nothingWrittenWhy(r);
        EXPECT_NE(why.find("No picture of the chosen channels lies in the time range, only 40 "
                           "audio block(s) (8.0 s of sound)"),
                  std::string::npos)
            << why;
    }
    // A range with neither says so as before.
    ExportRequest none = disk.request(OutputKind::Mkv, "none.mkv");
    none.windowStart = none.windowEnd = disk.options.startTime + 50;
    NoteWatcher seen;
    EXPECT_EQ(nothingWrittenWhy(runWatched(none, seen)),
              "No record of the chosen channels lies in the time range; nothing was written.");
}

// Pictures as the recorder sometimes stores them: uneven counts per second,
// a gap, a repeat, one earlier than the one before, one whose second another
// channel has already closed, and payloads that cannot be read or used.
TEST(MkvExport, TimesInsideSecondsAndWhatIsLeftOut) {
    using test::kT0;
    test::Fixture f;
    auto& w = *f.rec;
    struct Kept {
        int channel;
        FrameRecord rec;
    };
    std::vector<Kept> kept;  // the pictures the files must hold, in order
    auto picture = [&](int channel, int32_t t, uint16_t seq, uint8_t level, bool keep = true) {
        const FrameRecord r = w.addVideoRecord(test::videoRecord(channel, t, seq, level), channel);
        if (keep)
            kept.push_back({channel, r});
        return r;
    };
    w.addRecord(test::audioRecord(1, kT0), test::pattern(1600, 1));
    picture(1, kT0, 1, 0);
    picture(1, kT0, 2, 5);
    w.addRecord(test::audioRecord(2, kT0), test::pattern(1600, 2));
    picture(1, kT0 + 1, 1, 10);
    picture(1, kT0 + 1, 1, 10, false);  // repeated
    picture(1, kT0 + 1, 2, 8);
    picture(1, kT0 + 1, 3, 8);
    w.addRecord(test::audioRecord(3, kT0 + 1), test::pattern(800, 3));
    picture(1, kT0 + 3, 1, 8);         // second 2 has no picture: a gap
    picture(2, kT0 + 2, 1, 8);         // channel 2 begins in a second already written
    picture(1, kT0 + 1, 9, 8, false);  // earlier than channel 1's picture before
    FrameRecord past = test::videoRecord(1, kT0 + 4, 1);
    past.dataOffset = 50 << 20;
    past.dataLength = 5000;
    w.addRecord(past, {}, true);                                   // payload past the i file's end
    const FrameRecord faulted = picture(1, kT0 + 4, 2, 8, false);  // its read fails
    picture(1, kT0 + 4, 3, 8);
    picture(1, kT0 + 4, 4, 11, false);  // a level no header exists for
    picture(2, kT0 + 4, 1, 3);
    const ExportRequest req = f.request(OutputKind::Mkv, "t.mkv", test::channelsOf({1, 2}));
    const std::string iPath = withKind(req.recordings[0], 'i');

    fault::Scope scope;
    fault::addReadFault({iPath, static_cast<uint64_t>(faulted.dataOffset) + 10,
                         static_cast<uint64_t>(faulted.dataOffset) + 11});
    NoteWatcher seen;
    const ExportResult r = runWatched(req, seen);
    ASSERT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << r.errorMessage;
    EXPECT_EQ(r.framesSkipped, 3);
    EXPECT_EQ(seen.skips[SkipReason::Repeated], 1);
    EXPECT_EQ(seen.skips[SkipReason::OutOfOrder], 1);
    EXPECT_EQ(seen.skips[SkipReason::PayloadUnreadable], 2);
    EXPECT_EQ(seen.skips[SkipReason::PayloadUnusable], 1);
    fault::clear();

    struct Want {
        int channel;
        std::vector<int64_t> video, text, audio;
    };
    const Want wants[] = {
        // Two pictures in the first second, three in the next, none in the
        // third; the audio at fifths of its seconds.
        {1, {0, 500, 1000, 1333, 1666, 3000, 4000}, {0, 1000, 3000, 4000}, {0, 200, 1000}},
        // Its first picture came after channel 1 had moved on, and after the
        // sound: the file starts with the sound's first second (time zero),
        // and holds all of it, as channel 1's does.
        {2, {2000, 4000}, {2000, 4000}, {0, 200, 1000}},
    };
    const auto iFile = test::fileBytes(iPath);
    for (const Want& want : wants) {
        const std::string file = f.dir / ("t_0" + std::to_string(want.channel) + ".mkv");
        SCOPED_TRACE(file);
        EXPECT_EQ(test::mkvDecodeMessages(file), "");
        EXPECT_EQ(test::mkvinfoProblems(file), "");
        EXPECT_EQ(test::ptsOf(test::mkvPackets(file, "v")), want.video);
        EXPECT_EQ(test::ptsOf(test::mkvPackets(file, "s")), want.text);
        EXPECT_EQ(test::ptsOf(test::mkvPackets(file, "a")), want.audio);

        // Each picture is the complete header of its level and the payload
        // exactly as stored.
        const std::string pictures = f.dir / ("pic" + std::to_string(want.channel));
        std::filesystem::create_directory(pictures);
        EXPECT_EQ(test::runCommand("ffmpeg -nostdin -v error -i " + test::quoted(file) +
                                   " -map 0:v -c copy -f image2 " +
                                   test::quoted(pictures + "/%03d.jpg") + " 2>&1"),
                  "");
        size_t n = 0;
        for (const Kept& k : kept) {
            if (k.channel != want.channel)
                continue;
            ++n;
            char name[16];
            std::snprintf(name, sizeof name, "/%03zu.jpg", n);
            std::vector<uint8_t> expect = sample::jpegHeader(k.rec.qualityLevel);
            const auto& dht = standardHuffmanSegment();
            expect.insert(expect.begin() + 159, dht.begin(), dht.end());
            expect.insert(expect.end(), iFile.begin() + k.rec.dataOffset,
                          iFile.begin() + k.rec.dataOffset + k.rec.dataLength);
            EXPECT_TRUE(test::fileBytes(pictures + name) == expect) << "picture " << n;
        }
        EXPECT_EQ(n, want.video.size());
        EXPECT_FALSE(std::filesystem::exists(pictures + "/" + std::to_string(n + 1) + ".jpg"));
    }
}

// More pictures in a second than it has milliseconds (a damaged disk stamps a
// whole recording with one second): every picture kept keeps a time of its
// own, strictly after the one before, those past the 1,000th are left out
// and counted, and the next second's pictures follow them; ffmpeg copies the
// file without a word on its times.
TEST(MkvExport, ACrowdedSecondKeepsTimesStrictlyIncreasing) {
    using test::kT0;
    test::Fixture f;
    constexpr int kCrowd = 1200;
    for (int k = 0; k < kCrowd; ++k) {
        f.rec->addRecord(test::videoRecord(1, kT0, static_cast<uint16_t>(k + 1)),
                         test::pattern(300, static_cast<uint8_t>(k)));
        if (k % 100 == 0)
            f.rec->addRecord(test::audioRecord(static_cast<uint8_t>(1 + k / 100), kT0),
                             test::pattern(1600, static_cast<uint8_t>(k)));
    }
    for (int k = 0; k < 3; ++k)
        f.rec->addRecord(test::videoRecord(1, kT0 + 1, static_cast<uint16_t>(k + 1)),
                         test::pattern(300, static_cast<uint8_t>(k)));
    const ExportRequest req = f.request(OutputKind::Mkv, "c.mkv", test::channelsOf({1}));
    JobControl control;
    const ExportResult r = runExport(req, control);
    ASSERT_EQ(r.outcome, ExportOutcome::DoneWithWarnings) << r.errorMessage;
    EXPECT_EQ(r.framesSkipped, kCrowd - 1000);
    ASSERT_EQ(r.files.size(), 1u);
    for (const char* kind : {"v", "a"}) {
        SCOPED_TRACE(kind);
        const auto pts = test::ptsOf(test::mkvPackets(r.files[0], kind));
        EXPECT_EQ(pts.size(), std::string(kind) == "v" ? size_t{1000 + 3} : size_t{12});
        for (size_t k = 1; k < pts.size(); ++k)
            ASSERT_LT(pts[k - 1], pts[k]) << "packet " << k;
    }
    // (The payloads are no real pictures: only what ffmpeg says of times counts.)
    const std::string copied =
        test::runCommand("ffmpeg -nostdin -v warning -i " + test::quoted(r.files[0]) +
                         " -map 0 -c copy -f matroska -y /dev/null 2>&1");
    EXPECT_EQ(copied.find("onoton"), std::string::npos) << copied;
}

// Cancelled at any point, every file the job made is finished: readers take
// it whole, and it holds every picture the job counted as written.
TEST(MkvExport, CancelLeavesEveryFileFinished) {
    MkvDisk disk;
    struct Canceller : ExportObserver {
        JobControl* control = nullptr;
        int64_t at = 0;
        void onProgress(int, int64_t processed, int64_t) override {
            if (processed == at)
                control->requestCancel();
        }
    };
    // Inside the first second, a few seconds in, inside the second recording
    // (of 112 records).
    for (int64_t at : {4, 40, 75}) {
        SCOPED_TRACE("cancel at record " + std::to_string(at));
        ExportRequest req = disk.request(OutputKind::Mkv, "c" + std::to_string(at) + ".mkv",
                                         test::channelsOf({1, 5}));
        JobControl control;
        Canceller cancel;
        cancel.control = &control;
        cancel.at = at;
        NoteWatcher seen;
        const ExportResult r = runWatched(req, seen, &control, &cancel);
        EXPECT_EQ(r.outcome, ExportOutcome::Cancelled);
        ASSERT_FALSE(r.files.empty());
        for (const auto& [path, complete] : seen.closed)
            EXPECT_TRUE(complete) << path;
        for (int c : {1, 5}) {
            const std::string file =
                disk.dir / ("c" + std::to_string(at) + "_0" + std::to_string(c) + ".mkv");
            SCOPED_TRACE(file);
            ASSERT_TRUE(std::filesystem::exists(file));
            EXPECT_EQ(test::mkvDecodeMessages(file), "");
            EXPECT_EQ(test::mkvinfoProblems(file), "");
            EXPECT_EQ(test::mkvPackets(file, "v").size(), seen.pictures[c].size());
        }
    }
}

// A write that fails (full disk, a write error at any point, also while the
// file is finished) fails the job with the file's error, and never leaves a
// file that holds no picture.
TEST(MkvExport, LostWriteFailsTheJob) {
    MkvDisk disk;
    struct Case {
        const char* name;
        std::optional<uint64_t> budget;  // all outputs together
        uint64_t limit;                  // channel 1's file (0: none)
    };
    const Case cases[] = {
        {"disk full at once", 0, 0},
        {"disk full after a few pictures", 300000, 0},
        {"write error in the header", std::nullopt, 100},
        {"write error as the file is finished", std::nullopt, 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        ExportRequest req = disk.request(OutputKind::Mkv, "x.mkv", test::channelsOf({1, 5}));
        req.outputName = out / "x.mkv";
        fault::Scope scope;
        if (c.budget)
            fault::setDiskBudget(*c.budget);
        if (c.limit)
            fault::addWriteFault({out / "x_01.mkv", c.limit});
        NoteWatcher seen;
        const ExportResult r = runWatched(req, seen);
        EXPECT_EQ(r.outcome, ExportOutcome::Failed);
        EXPECT_TRUE(r.statuses & kWriteError);
        EXPECT_NE(r.errorMessage.find("No space left"), std::string::npos) << r.errorMessage;
        fault::clear();
        for (const auto& file : r.files)
            EXPECT_TRUE(outputHoldsData(file, OutputKind::Mkv)) << file;
        for (const auto& e : std::filesystem::directory_iterator(out.path())) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".tarvel-tmp-"), std::string::npos) << name;
            EXPECT_TRUE(std::find(r.files.begin(), r.files.end(), e.path().string()) !=
                        r.files.end())
                << name << " left behind without data";
        }
    }
}

TEST(MkvExport, NamesKindAndEarlierExports) {
    struct NameCase {
        const char* save;
        int channel;
        const char* file;
    };
    for (const NameCase& c : std::initializer_list<NameCase>{{"out.mkv", 1, "out_01.mkv"},
                                                             {"out", 12, "out_12.mkv"},
                                                             {"out.avi", 3, "out.avi_03.mkv"},
                                                             {"d.mkv/out", 16, "d.mkv/out_16.mkv"}})
        EXPECT_EQ(mkvChannelName(c.save, c.channel), c.file);
    EXPECT_EQ(outputKindOf("a.mkv"), OutputKind::Mkv);
    EXPECT_EQ(outputKindOf("a.mkv.x"), OutputKind::Drv);
    EXPECT_EQ(outputKindOf("a.mkv", OutputKind::Avi), OutputKind::Avi);
    EXPECT_EQ(outputKindOf("a.drv", OutputKind::Mkv), OutputKind::Mkv);

    // An earlier export of the name: every channel's file (checked or not),
    // its manifest and a leftover temporary file are its own; one whose
    // number only looks alike is not.
    test::Fixture f;
    f.rec->addVideoRecord(test::videoRecord(1, test::kT0, 1), 1);
    f.rec->addVideoRecord(test::videoRecord(5, test::kT0, 1), 5);
    ExportRequest req = f.request(OutputKind::Mkv, "x.mkv", test::channelsOf({1, 5}));
    for (const char* name :
         {"x_01.mkv", "x_02.mkv", "x_21.mkv", "x.mkv.manifest.json", "x_05.mkv.tarvel-tmp-abc123"})
        std::ofstream(f.dir / name) << "earlier";
    const OutputPlan plan = planOutputs(req);
    EXPECT_EQ(plan.verdict, OutputVerdict::Exists);
    EXPECT_EQ(plan.firstNames, (std::vector<std::string>{f.dir / "x_01.mkv", f.dir / "x_05.mkv"}));
    EXPECT_EQ(plan.existing,
              (std::vector<std::string>{f.dir / "x_01.mkv", f.dir / "x.mkv.manifest.json",
                                        f.dir / "x_02.mkv", f.dir / "x_05.mkv.tarvel-tmp-abc123"}));
    NoteWatcher seen;
    EXPECT_EQ(runWatched(req, seen).outcome, ExportOutcome::Failed);
    req.overwrite = true;
    ManifestWatcher manifest;
    TimingWatcher timing;
    ExportWatcher* const watchers[] = {&manifest, &timing};
    JobControl control;
    const ExportResult r = runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "x_02.mkv"));
    EXPECT_EQ(test::fileBytes(f.dir / "x_21.mkv").size(), 7u);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "x_05.mkv.tarvel-tmp-abc123"));

    // The manifest covers the kind: its sums check out with sha256sum.
    const ManifestContext ctx{"tarvel-export", "test", "/disk", "normal", std::nullopt,
                              false,           false,  {},      {}};
    const ManifestWritten w = writeManifest(req, r, ctx, manifest, timing);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.manifestPath, f.dir / "x.mkv.manifest.json");
    EXPECT_EQ(w.sumsPath, f.dir / "x.mkv.sha256");
    EXPECT_EQ(w.reportPath, f.dir / "x.mkv.report.html");
    std::ifstream in(w.manifestPath);
    const auto j = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(j["selection"]["kind"], "mkv");
    ASSERT_EQ(j["files"].size(), 2u);
    EXPECT_EQ(j["files"][0]["path"], "x_01.mkv");
    int status = -1;
    const std::string out = test::runCommand(
        "cd " + test::quoted(f.dir.path()) + " && sha256sum -c x.mkv.sha256 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "x_01.mkv: OK\nx_05.mkv: OK\nx.mkv.report.html: OK\n");
}

// A write lost inside a file leaves what reached the disk cut back to whole
// clusters: the file under its name reads cleanly as far as it goes.
TEST(MkvExport, LostWriteLeavesWholeClusters) {
    TempDir dir;
    sample::DiskOptions options;
    options.recordings = {1, 0, 0};
    options.seconds = 20;
    options.fps = 12;
    options.channels = test::diskChannelsOf({1});
    const auto recordings = sample::makeDisk(dir / "disk", options);
    ExportRequest req;
    req.recordings = recordings;
    req.windowStart = options.startTime;
    req.windowEnd = options.startTime + 100;
    req.channels = test::channelsOf({1});
    req.outputName = dir / "whole.mkv";
    req.kind = OutputKind::Mkv;
    NoteWatcher whole;
    ASSERT_EQ(runWatched(req, whole).outcome, ExportOutcome::Done);
    const uint64_t size = std::filesystem::file_size(dir / "whole_01.mkv");
    // The disk fills after the first megabyte the output buffer sends, and
    // before the file's end.
    ASSERT_GT(size, (1u << 20) + 200000);
    const uint64_t kBudget = ((1u << 20) + size) / 2;
    req.outputName = dir / "x.mkv";
    fault::Scope scope;
    fault::setDiskBudget(kBudget);
    NoteWatcher seen;
    const ExportResult r = runWatched(req, seen);
    fault::clear();
    EXPECT_EQ(r.outcome, ExportOutcome::Failed);
    EXPECT_TRUE(r.statuses & kWriteError);
    ASSERT_EQ(r.files, std::vector<std::string>{dir / "x_01.mkv"});
    const std::string file = r.files[0];
    EXPECT_LE(std::filesystem::file_size(file), kBudget);
    EXPECT_EQ(test::mkvDecodeMessages(file), "");
    const auto video = test::mkvPackets(file, "v");
    EXPECT_GT(video.size(), 0u);
    EXPECT_LT(video.size(), seen.pictures[1].size());
}

}  // namespace
}  // namespace tarvel
