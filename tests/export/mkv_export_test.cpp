// The .mkv output judged by independent readers: ffmpeg decodes every picture
// and the audio without a message, ffprobe finds the recorded times, the .avi's
// audio samples, the time texts and the chapters, and mkvinfo reads every
// element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "engine/export/avi_writer.h"
#include "engine/export/export_job.h"
#include "engine/export/export_sink.h"
#include "engine/export/output_plan.h"
#include "engine/formats/jpeg_picture.h"
#include "engine/io/file_io.h"
#include "fixture.h"
#include "mkv_readers.h"
#include "sample_disk/sample_disk.h"

namespace tarvel {
namespace {

using test::NoteWatcher;
using test::TempDir;

ExportResult run_watched(const ExportRequest& req, NoteWatcher& w, JobControl* control = nullptr,
                         ExportObserver* observer = nullptr) {
    JobControl own;
    ExportWatcher* const watchers[] = {&w};
    return run_export(req, control ? *control : own, observer, nullptr, ExportLimits{}, watchers);
}

std::string time_text(int32_t t) {
    const auto a = avi_time_text(t);
    return std::string(reinterpret_cast<const char*>(a.data()));
}

std::string iso_utc(int32_t t) {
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
        options.gap_seconds = 3;
        options.channels = test::channels_of({1, 2, 5});
        recordings = sample::make_disk(dir / "disk", options);
    }
    ExportRequest request(OutputKind kind, const std::string& name, std::array<bool, 16> channels) {
        ExportRequest r;
        r.recordings = recordings;
        r.windowStart = options.start_time;
        r.windowEnd = options.start_time + 100;
        r.channels = channels;
        r.outputName = dir / name;
        r.kind = kind;
        return r;
    }
};

std::array<uint8_t, 6> masks(std::initializer_list<int> a, std::initializer_list<int> m,
                             std::initializer_list<int> v) {
    const auto ma = sample::mask_of(a), mm = sample::mask_of(m), mv = sample::mask_of(v);
    return {ma[0], ma[1], mm[0], mm[1], mv[0], mv[1]};
}

TEST(MkvExport, ReadersAgreeWithTheRecording) {
    MkvDisk disk;
    const int32_t t0 = disk.options.start_time;
    ExportRequest mkv = disk.request(OutputKind::Mkv, "cam.mkv", test::channels_of({1, 5}));
    // Events: inside the window for one, both or neither channel, one twice,
    // one with two kinds, one before the window.
    mkv.events = {
        {t0 + 2, masks({1}, {}, {})},      {t0 + 1, masks({}, {5}, {})},
        {t0 + 2, masks({1}, {}, {})},      {t0 + 8, masks({5}, {1, 5}, {})},
        {t0 + 9, masks({}, {}, {2})},      {t0 - 5, masks({1, 5}, {}, {})},
        {t0 + 10, masks({}, {}, {1, 12})},
    };
    NoteWatcher seen;
    const ExportResult r = run_watched(mkv, seen);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    ASSERT_EQ(r.files,
              (std::vector<std::string>{disk.dir / "cam_01.mkv", disk.dir / "cam_05.mkv"}));
    for (const auto& [path, complete] : seen.closed)
        EXPECT_TRUE(complete) << path;

    // The same choice as .avi files: their audio is what the .mkv must carry.
    ExportRequest avi = disk.request(OutputKind::Avi, "cam.avi", test::channels_of({1, 5}));
    NoteWatcher avi_seen;
    ASSERT_EQ(run_watched(avi, avi_seen).outcome, ExportOutcome::Done);

    struct Want {
        int channel;
        std::vector<std::pair<int64_t, std::string>> chapters;  // start ms, title
    };
    const Want wants[] = {
        {1,
         {{2000, "Alarm, channel 01, 2005/ 3/07 03:05:02"},
          {8000, "Motion, channel 01, 2005/ 3/07 03:05:08"},
          {10000, "Video loss, channel 01, 2005/ 3/07 03:05:10"}}},
        {5,
         {{1000, "Motion, channel 05, 2005/ 3/07 03:05:01"},
          {8000, "Alarm + Motion, channel 05, 2005/ 3/07 03:05:08"}}},
    };
    for (const Want& want : wants) {
        const std::string f = disk.dir / ("cam_0" + std::to_string(want.channel) + ".mkv");
        SCOPED_TRACE(f);
        const auto& written = seen.pictures[want.channel];
        ASSERT_EQ(written.size(), 2u * 4 * 3);  // two recordings of 4 s at 3 a second
        EXPECT_EQ(written.size(), avi_seen.pictures[want.channel].size());

        EXPECT_EQ(test::mkv_decode_messages(f), "");
        EXPECT_EQ(test::mkvinfo_problems(f), "");

        const auto shape = test::probe_json(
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
        const auto format = test::probe_json("-show_entries format_tags=creation_time", f);
        EXPECT_EQ(format["format"]["tags"]["creation_time"], iso_utc(written.front().time));
        EXPECT_EQ(written.front().time, t0);

        // Every picture once, at its recorded second, spread evenly inside it;
        // the gap between the recordings stays a gap.
        const auto video = test::mkv_packets(f, "v");
        EXPECT_EQ(test::pts_of(video), test::expected_pts(written));
        EXPECT_EQ(video.size(), written.size());

        // The audio decodes to the samples the .avi holds.
        const std::string avi_file = disk.dir / ("cam_0" + std::to_string(want.channel) + ".avi");
        const std::string audio = test::decoded_audio(f);
        EXPECT_EQ(audio.size(), 2u * 4 * 8000 * 2);
        EXPECT_TRUE(audio == test::decoded_audio(avi_file)) << "audio differs";

        // One time text per second with pictures, for that second.
        std::set<int32_t> seconds;
        for (const auto& w : written)
            seconds.insert(w.time);
        const auto texts = test::mkv_packets(f, "s");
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
            srt += time_text(s) + "\n\n";
        }
        EXPECT_EQ(test::subrip_text(f), srt);

        // A chapter per event of the window that names the channel, in time order.
        const auto ch = test::probe_json("-show_chapters", f);
        ASSERT_TRUE(ch.contains("chapters"));
        ASSERT_EQ(ch["chapters"].size(), want.chapters.size()) << ch.dump();
        for (size_t i = 0; i < want.chapters.size(); ++i) {
            const auto& c = ch["chapters"][i];
            EXPECT_EQ(c["start"].get<int64_t>(), want.chapters[i].first * 1000000);
            EXPECT_EQ(c["tags"]["title"], want.chapters[i].second);
        }
    }
}

}  // namespace
}  // namespace tarvel
