// The .mp4 working copy judged by independent readers: ffprobe and ffmpeg
// read and decode it without a message, its index lies before its data,
// GStreamer's discoverer plays it, tesseract reads the burned-in time off
// decoded pictures and the gap's card, and the pictures lie at the .mkv's
// times. The recorder's time is shown in a zone that is not UTC, named in
// every shown time, in the .mkv's texts and chapters as well.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "engine/export/export_job.h"
#include "engine/export/export_sink.h"
#include "engine/export/manifest.h"
#include "engine/export/mp4_file.h"
#include "engine/export/output_plan.h"
#include "engine/export/recorded_export.h"
#include "engine/formats/endian.h"
#include "engine/io/file_faults.h"
#include "engine/render/shown_time.h"
#include "fixture.h"
#include "mkv_readers.h"
#include "sample_disk/sample_disk.h"
#include "support/mosaic_payload.h"

namespace tarvel {
namespace {

using test::NoteWatcher;
using test::quoted;
using test::runCommand;
using test::TempDir;

// The shown zone for one test; the tests run in UTC otherwise.
struct ShownZone {
    explicit ShownZone(const std::string& zone) {
        std::string why;
        EXPECT_TRUE(setShownZone(zone, why)) << why;
    }
    ~ShownZone() {
        std::string why;
        setShownZone("UTC", why);
    }
};

ExportResult runWatched(const ExportRequest& req, NoteWatcher& w) {
    JobControl control;
    ExportWatcher* const watchers[] = {&w};
    return runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
}

// The top-level boxes of an MP4 file, in file order.
std::vector<std::string> topBoxes(const std::string& f) {
    const auto b = test::fileBytes(f);
    std::vector<std::string> out;
    for (size_t at = 0; at + 8 <= b.size();) {
        uint64_t n = getU32be(b.data() + at);
        if (n == 1 && at + 16 <= b.size())
            n = (uint64_t{getU32be(b.data() + at + 8)} << 32) | getU32be(b.data() + at + 12);
        out.emplace_back(reinterpret_cast<const char*>(b.data() + at + 4), 4);
        if (n < 8)
            break;
        at += n;
    }
    return out;
}

// Presentation times of a stream's packets in milliseconds, sorted.
std::vector<int64_t> timesMs(const std::string& f, const char* kind) {
    const auto j = test::probeJson(
        std::string("-select_streams ") + kind + " -show_entries packet=pts_time", f);
    std::vector<int64_t> out;
    for (const auto& p : j["packets"])
        out.push_back(std::llround(std::stod(p["pts_time"].get<std::string>()) * 1000));
    std::sort(out.begin(), out.end());
    return out;
}

// What tesseract reads off the picture shown at presentation index n.
std::string ocrFrame(const std::string& f, size_t n, const std::string& png) {
    runCommand("ffmpeg -nostdin -v error -y -i " + quoted(f) + " -vf 'select=eq(n\\," +
               std::to_string(n) + ")' -frames:v 1 " + quoted(png) + " 2>&1");
    return runCommand("tesseract " + quoted(png) + " - 2>/dev/null");
}

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Mp4Export, ReadersPlayItWithTheRecordersTimeOnEveryPicture) {
    for (const char* tool : {"ffprobe", "tesseract", "gst-discoverer-1.0"})
        if (!have(tool))
            GTEST_SKIP() << tool << " is not installed";
    ShownZone zone("Asia/Singapore");  // UTC+08:00 all year
    TempDir dir;
    sample::DiskOptions o;
    o.recordings = {2, 0, 0};
    o.seconds = 4;
    o.fps = 3;
    o.gapSeconds = 3;  // seconds 4, 5 and 6 have no pictures: a card
    o.channels = test::diskChannelsOf({1, 5});
    const auto recordings = sample::makeDisk(dir / "disk", o);
    const int32_t t0 = o.startTime;
    auto request = [&](OutputKind kind, const char* name) {
        ExportRequest r;
        r.recordings = recordings;
        r.windowStart = t0;
        r.windowEnd = t0 + 100;
        r.channels = test::channelsOf({1, 5});
        r.outputName = dir / name;
        r.kind = kind;
        r.events = {{t0 + 2, {0, 0x01, 0, 0, 0, 0}}};  // an alarm on channel 1
        return r;
    };
    NoteWatcher mp4Seen, mkvSeen;
    const ExportResult r = runWatched(request(OutputKind::Mp4, "cam.mp4"), mp4Seen);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    ASSERT_EQ(r.files, (std::vector<std::string>{dir / "cam_01.mp4", dir / "cam_05.mp4"}));
    ASSERT_EQ(runWatched(request(OutputKind::Mkv, "cam.mkv"), mkvSeen).outcome,
              ExportOutcome::Done);

    for (int channel : {1, 5}) {
        const std::string f = dir / ("cam_0" + std::to_string(channel) + ".mp4");
        const std::string mkv = dir / ("cam_0" + std::to_string(channel) + ".mkv");
        SCOPED_TRACE(f);
        const auto& written = mp4Seen.pictures[channel];
        ASSERT_EQ(written.size(), 2u * 4 * 3);

        // Read and decoded without a word, and played by GStreamer.
        EXPECT_EQ(runCommand("ffprobe -v error -show_streams -show_chapters " + quoted(f) +
                             " 2>&1 >/dev/null"),
                  "");
        EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -i " + quoted(f) +
                             " -map 0:v -map 0:a -f null - -map 0:s -f srt -y /dev/null 2>&1"),
                  "");
        int status = 0;
        const std::string gst = runCommand("gst-discoverer-1.0 " + quoted(f) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << gst;
        EXPECT_NE(gst.find("H.264"), std::string::npos) << gst;
        EXPECT_NE(gst.find("AAC"), std::string::npos) << gst;

        // The index in front of the data, so a player starts at once.
        const auto boxes = topBoxes(f);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
        EXPECT_LT(moov, mdat);

        const auto shape = test::probeJson(
            "-show_entries stream=codec_type,codec_name,width,height,sample_aspect_ratio,"
            "sample_rate",
            f);
        std::map<std::string, nlohmann::json> byType;
        for (const auto& s : shape["streams"])
            byType.emplace(s["codec_type"].get<std::string>(), s);
        EXPECT_EQ(byType["video"]["codec_name"], "h264");
        EXPECT_EQ(byType["video"]["width"], 720);
        EXPECT_EQ(byType["video"]["height"], 448);
        EXPECT_EQ(byType["audio"]["codec_name"], "aac");
        EXPECT_EQ(byType["audio"]["sample_rate"], "8000");
        EXPECT_EQ(byType["subtitle"]["codec_name"], "mov_text");

        // Every picture at the .mkv's time; one card more, where the gap
        // begins (the end of the last picture before it), held to the next.
        const auto mkvTimes = test::ptsOf(test::mkvPackets(mkv, "v"));
        const auto mp4Times = timesMs(f, "v");
        ASSERT_EQ(mp4Times.size(), mkvTimes.size() + 1);
        const int64_t card = 4000;  // the first recording's 4 s end there
        std::vector<int64_t> want = mkvTimes;
        want.push_back(card);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(mp4Times, want);
        const auto at = std::find(mp4Times.begin(), mp4Times.end(), card);
        ASSERT_TRUE(at != mp4Times.end() && at + 1 != mp4Times.end());
        EXPECT_EQ(*(at + 1) - card, 3000) << "the card lasts the gap";
        const size_t cardIndex = static_cast<size_t>(at - mp4Times.begin());

        // The burned-in time, read off decoded pictures: the first, the last
        // before the gap and the first after it; and the card's own words.
        const std::string png = dir / "frame.png";
        for (size_t n : {size_t{0}, cardIndex - 1, cardIndex + 1}) {
            const size_t picture = n < cardIndex ? n : n - 1;
            const std::string wantText = shownTime(written[picture].time);
            EXPECT_NE(ocrFrame(f, n, png).find(wantText), std::string::npos)
                << "picture " << n << " should show " << wantText;
        }
        EXPECT_EQ(shownTime(t0), "2005/03/07 11:05:00 UTC+08:00");
        const std::string cardText = ocrFrame(f, cardIndex, png);
        for (const std::string& part :
             {std::string("No recording ") + shownClock(t0 + 4), shownClock(t0 + 7),
              std::string("(3 s)"), shownTime(t0 + 4)})
            EXPECT_NE(cardText.find(part), std::string::npos) << cardText << " lacks " << part;

        // The audio runs the whole file, silence through the gap.
        const auto audio = timesMs(f, "a");
        ASSERT_FALSE(audio.empty());
        EXPECT_LE(audio.front(), 0);  // the encoder's priming samples come first
        EXPECT_NEAR(static_cast<double>(audio.back()), 11000.0, 300.0);

        // The time texts and chapter titles name the zone, in both kinds.
        for (const std::string& file : {f, mkv}) {
            const std::string srt = test::subripText(file);
            for (int32_t s : {t0, t0 + 3, t0 + 7, t0 + 10})
                EXPECT_NE(srt.find(shownTime(s) + (file == f ? "<" : "\n")), std::string::npos)
                    << srt;
            EXPECT_EQ(srt.find(shownTime(t0 + 5)), std::string::npos) << "no text in the gap";
            const auto ch = test::probeJson("-show_chapters", file);
            if (channel == 1) {
                ASSERT_EQ(ch["chapters"].size(), 1u) << file;
                EXPECT_EQ(ch["chapters"][0]["tags"]["title"],
                          "Alarm, channel 01, 2005/03/07 11:05:02 UTC+08:00");
            } else {
                EXPECT_TRUE(ch["chapters"].empty()) << file;
            }
        }
    }
}

// Sound recorded before the pictures: the sound plays from the file's start,
// and the picture track holds a card until the first picture, as it holds a gap.
TEST(Mp4Export, SoundBeforeThePicturesPlaysUnderACardFromTheStart) {
    for (const char* tool : {"ffprobe", "gst-discoverer-1.0"})
        if (!have(tool))
            GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    sample::DiskOptions o;
    o.recordings = {1, 0, 0};
    o.seconds = 8;
    o.fps = 2;
    o.channels = test::diskChannelsOf({1});
    o.picturesFromSecond = 5;  // sound from 0 s, pictures from 5 s
    const auto recordings = sample::makeDisk(dir / "disk", o);
    const int32_t t0 = o.startTime;
    ExportRequest req;
    req.recordings = recordings;
    req.windowStart = t0;
    req.windowEnd = t0 + 100;
    req.channels = test::channelsOf({1, 2});
    req.outputName = dir / "cam.mp4";
    req.kind = OutputKind::Mp4;
    NoteWatcher seen;
    const ExportResult r = runWatched(req, seen);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    // Channel 2 has no picture: no file of sound alone.
    ASSERT_EQ(r.files, std::vector<std::string>{dir / "cam_01.mp4"});
    const std::string f = r.files.front();
    EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -i " + quoted(f) +
                         " -map 0:v -map 0:a -f null - 2>&1"),
              "");
    int status = 0;
    const std::string gst = runCommand("gst-discoverer-1.0 " + quoted(f) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << gst;
    EXPECT_NE(gst.find("Duration: 0:00:08.0"), std::string::npos) << gst;

    // The card at 0 until the first picture at 5 s, then the six pictures.
    EXPECT_EQ(timesMs(f, "v"), (std::vector<int64_t>{0, 5000, 5500, 6000, 6500, 7000, 7500}));
    // Eight seconds of sound from the start.
    const auto audio = timesMs(f, "a");
    ASSERT_FALSE(audio.empty());
    EXPECT_LE(audio.front(), 0);
    EXPECT_NEAR(static_cast<double>(audio.back()), 8000.0, 300.0);
    const std::string pcm =
        runCommand("ffmpeg -nostdin -v error -i " + quoted(f) + " -map 0:a -f s16le - 2>/dev/null");
    EXPECT_NEAR(static_cast<double>(pcm.size()) / 2, 8.0 * 8000, 2048.0);
    EXPECT_EQ(test::probeJson("-show_format", f)["format"]["tags"]["creation_time"],
              "2005-03-07T03:05:00.000000Z");

    if (have("tesseract")) {
        const std::string cardText = ocrFrame(f, 0, dir / "card.png");
        for (const std::string& part : {std::string("No picture ") + shownClock(t0),
                                        shownClock(t0 + 5), std::string("(5 s)")})
            EXPECT_NE(cardText.find(part), std::string::npos) << cardText << " lacks " << part;
    }
}

// A lost write fails the job; an .mp4 without its index plays nowhere, so
// none is left, nor any temporary file; a file kept is whole.
TEST(Mp4Export, LostWriteFailsTheJobAndLeavesNoBrokenFile) {
    TempDir dir;
    sample::DiskOptions o;
    o.recordings = {1, 0, 0};
    o.seconds = 4;
    o.fps = 3;
    o.channels = test::diskChannelsOf({1, 5});
    const auto recordings = sample::makeDisk(dir / "disk", o);
    struct Case {
        const char* name;
        std::optional<uint64_t> budget;  // all outputs together
        uint64_t limit;                  // channel 1's file (0: none)
    };
    const Case cases[] = {
        {"disk full at once", 0, 0},
        {"disk full after a few pictures", 60000, 0},
        {"write error in the header", std::nullopt, 100},
        {"write error as the index moves to the front", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        ExportRequest req;
        req.recordings = recordings;
        req.windowStart = o.startTime;
        req.windowEnd = o.startTime + 100;
        req.channels = test::channelsOf({1, 5});
        req.outputName = out / "x.mp4";
        req.kind = OutputKind::Mp4;
        req.checkSpace = false;  // the write itself must fail
        uint64_t limit = c.limit;
        if (!c.budget && limit == 0) {
            // Just past the data: the pictures fit, moving them behind the index does not.
            NoteWatcher first;
            const ExportResult whole = runWatched(req, first);
            ASSERT_EQ(whole.outcome, ExportOutcome::Done) << whole.errorMessage;
            const auto boxes = test::fileBytes(out / "x_01.mp4");
            limit = boxes.size() - 2000;
            std::filesystem::remove_all(out.path());
            std::filesystem::create_directories(out.path());
        }
        fault::Scope scope;
        if (c.budget)
            fault::setDiskBudget(*c.budget);
        if (limit)
            fault::addWriteFault({out / "x_01.mp4", limit});
        NoteWatcher seen;
        const ExportResult r = runWatched(req, seen);
        EXPECT_EQ(r.outcome, ExportOutcome::Failed);
        EXPECT_TRUE(r.statuses & kWriteError);
        EXPECT_NE(r.errorMessage.find("No space left"), std::string::npos) << r.errorMessage;
        fault::clear();
        for (const auto& file : r.files) {
            EXPECT_TRUE(outputHoldsData(file, OutputKind::Mp4)) << file;
            EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -i " + quoted(file) + " -f null - 2>&1"),
                      "");
        }
        for (const auto& e : std::filesystem::directory_iterator(out.path())) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".tarvel-tmp-"), std::string::npos) << name;
            EXPECT_TRUE(std::find(r.files.begin(), r.files.end(), e.path().string()) !=
                        r.files.end())
                << name << " left behind without its index";
        }
    }
}

std::string textOf(const std::string& path) {
    const auto b = test::fileBytes(path);
    return std::string(b.begin(), b.end());
}

// A real small file system that fills while the files are written (root
// only: mounts a tmpfs). Pictures that decode to detailed mosaics, as in the
// disk that beat the old bound: whichever channel meets the full disk is
// lost and removed, the others are finished under their names, and the
// record, whose room the job held while it wrote, is written whole and says
// what was lost; the job fails. The same for every kind that writes a file
// per channel.
TEST(Mp4Export, AFullDiskKeepsTheFinishedFilesAndTheirRecord) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    TempDir dir;
    test::Fixture f;
    constexpr int kSeconds = 4;
    for (int s = 0; s < kSeconds; ++s) {
        for (int k = 0; k < 25; ++k)
            for (int c : {1, 2, 3})
                f.rec->addRecord(
                    test::videoRecord(c, test::kT0 + s, static_cast<uint16_t>(k + 1), 0),
                    test_support::mosaicPayload(static_cast<uint32_t>(100 * s + 3 * k + c), 3));
        for (int b = 0; b < 5; ++b)
            f.rec->addAudio(0, test::kT0 + s);
    }
    f.finish();
    const ManifestContext ctx{"tarvel-export", "test", "/disk", "normal", std::nullopt,
                              false,           false,  {},      {}};
    for (OutputKind kind : {OutputKind::Mp4, OutputKind::Mkv, OutputKind::Avi}) {
        const std::string ext = outputExtension(kind);
        SCOPED_TRACE(ext);
        ExportRequest req;
        req.recordings = f.list;
        req.windowStart = test::kT0;
        req.windowEnd = test::kT0 + kSeconds - 1;
        req.channels = test::channelsOf({1, 2, 3});
        req.kind = kind;
        req.checkSpace = false;  // the disk must fill while the job writes
        // The whole job's bytes where there is room.
        const std::string roomy = dir.path() + "/roomy" + ext.substr(1);
        std::filesystem::create_directory(roomy);
        req.outputName = roomy + "/x" + ext;
        JobControl control;
        const RecordedExport whole = runRecordedExport(req, ctx, control);
        ASSERT_EQ(whole.result.outcome, ExportOutcome::Done) << whole.result.errorMessage;
        ASSERT_EQ(whole.result.files.size(), 3u);
        uint64_t total = 0, files = 0;
        for (const auto& e : std::filesystem::directory_iterator(roomy)) {
            const uint64_t blocks = (std::filesystem::file_size(e.path()) + 4095) / 4096 * 4096;
            total += blocks;
            if (e.path().extension() == ext)
                files += blocks;
        }
        // Room for two of the three files and a half, and the record; room
        // for the files but not for their record (which a job that did not
        // hold its record's room loses whole).
        for (const uint64_t room : {total - files / 6, files + 8192}) {
            SCOPED_TRACE(room);
            const std::string mnt = dir.path() + "/mnt" + ext.substr(1) + std::to_string(room);
            std::filesystem::create_directory(mnt);
            const std::string size = "size=" + std::to_string(room / 4096 * 4096);
            if (::mount("tmpfs", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
                GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
            req.outputName = mnt + "/x" + ext;
            const RecordedExport job = runRecordedExport(req, ctx, control);
            EXPECT_EQ(job.result.outcome, ExportOutcome::Failed);
            EXPECT_TRUE(job.result.statuses & kWriteError);
            EXPECT_NE(job.result.errorMessage.find("No space left"), std::string::npos)
                << job.result.errorMessage;
            ASSERT_TRUE(job.manifest && job.manifest->ok)
                << (job.manifest ? job.manifest->error : "");
            // The record's sums prove every file it lists, and it lists every file left.
            EXPECT_EQ(runCommand("cd " + quoted(mnt) + " && sha256sum --quiet -c x" + ext +
                                 ".sha256 2>&1"),
                      "");
            const auto m = nlohmann::json::parse(textOf(manifestPathOf(req.outputName, kind)));
            EXPECT_EQ(m["complete"], false);
            std::set<std::string> named, lost;
            for (const auto& file : m["files"])
                named.insert(file["path"].get<std::string>());
            for (const auto& file : m["filesLost"])
                lost.insert(file["path"].get<std::string>());
            EXPECT_FALSE(named.empty());
            EXPECT_FALSE(lost.empty());
            if (!lost.empty()) {
                EXPECT_NE(m["filesLostError"].get<std::string>().find("No space left"),
                          std::string::npos);
            }
            const std::string report = textOf(reportPathOf(req.outputName, kind));
            for (const auto& name : lost)
                EXPECT_NE(report.find(name), std::string::npos) << name;
            for (const auto& e : std::filesystem::directory_iterator(mnt)) {
                const std::string name = e.path().filename().string();
                EXPECT_EQ(name.find(kTemporaryMark), std::string::npos) << name;
                EXPECT_FALSE(lost.contains(name)) << name << " lost, yet left";
                if (name.ends_with(ext)) {
                    EXPECT_TRUE(named.contains(name)) << name << " left without its record";
                    if (kind != OutputKind::Avi) {
                        EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -i " +
                                             quoted(e.path().string()) + " -f null - 2>&1"),
                                  "")
                            << name;
                    }
                }
            }
            ::umount2(mnt.c_str(), MNT_DETACH);
        }
    }
}

// 5,000 pictures stamped with one second (a damaged disk's), then four
// ordinary seconds: the crowded second holds the 1,000 its millisecond track
// can, the rest are left out and counted, and the next seconds' pictures and
// time texts start on time, in both kinds that share the sink.
TEST(Mp4Export, ACrowdedSecondNeverPushesTheSecondsAfterIt) {
    test::Fixture f;
    const int32_t t0 = test::kT0;
    for (int k = 0; k < 5000; ++k)
        f.rec->addVideo(1, t0, static_cast<uint16_t>(k + 1), 0);
    for (int s = 1; s <= 4; ++s)
        for (int k = 0; k < 2; ++k)
            f.rec->addVideo(1, t0 + s, static_cast<uint16_t>(k + 1), 0);
    for (OutputKind kind : {OutputKind::Mp4, OutputKind::Mkv}) {
        const std::string ext = outputExtension(kind);
        SCOPED_TRACE(ext);
        const ExportRequest req = f.request(kind, "crowd" + ext, test::channelsOf({1}), t0, t0 + 4);
        JobControl control;
        const RecordedExport job = runRecordedExport(req, ManifestContext{}, control);
        ASSERT_EQ(job.result.outcome, ExportOutcome::DoneWithWarnings) << job.result.errorMessage;
        EXPECT_EQ(job.result.framesSkipped, 4000);
        ASSERT_EQ(job.result.files.size(), 1u);
        const std::string file = job.result.files[0];
        const auto video = timesMs(file, "v");
        ASSERT_EQ(video.size(), 1000u + 8u);
        EXPECT_EQ(video[999], 999);
        for (int s = 1; s <= 4; ++s) {
            EXPECT_EQ(video[998 + 2 * s], 1000 * s) << s;
            EXPECT_EQ(video[999 + 2 * s], 1000 * s + 500) << s;
        }
        // (A reader may show the empty end of each text as a sample of its own.)
        const auto textTimes = timesMs(file, "s");
        const std::set<int64_t> texts(textTimes.begin(), textTimes.end());
        EXPECT_EQ(texts, (std::set<int64_t>{0, 1000, 2000, 3000, 4000}));
        ASSERT_TRUE(job.manifest && job.manifest->ok);
        const auto m = nlohmann::json::parse(textOf(job.manifest->manifestPath));
        EXPECT_EQ(m["channels"][0]["leftOut"]["crowdedSecond"], 4000);
        EXPECT_EQ(m["complete"], false);
    }
}

// A crowded second is written as one batch of up to a thousand pictures a
// channel; a cancel given once its file is open is heard after the first of
// them, not after the thousandth, and what was written is whole.
TEST(Mp4Export, ACancelInsideACrowdedSecondIsHeardBetweenTwoPictures) {
    test::Fixture f;
    const int32_t t0 = test::kT0;
    for (int k = 0; k < 5000; ++k)
        f.rec->addVideo(1, t0, static_cast<uint16_t>(k + 1), 0);
    struct CancelAtOpen : ExportWatcher {
        JobControl* control = nullptr;
        void onFileOpened(const std::string&, int) override { control->requestCancel(); }
    };
    for (OutputKind kind : {OutputKind::Mp4, OutputKind::Mkv}) {
        const std::string ext = outputExtension(kind);
        SCOPED_TRACE(ext);
        const ExportRequest req = f.request(kind, "stop" + ext, test::channelsOf({1}), t0, t0);
        JobControl control;
        CancelAtOpen cancel;
        cancel.control = &control;
        ExportWatcher* const watchers[] = {&cancel};
        const ExportResult r = runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
        EXPECT_EQ(r.outcome, ExportOutcome::Cancelled) << r.errorMessage;
        EXPECT_EQ(r.videoFramesWritten, 1);
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(timesMs(r.files[0], "v").size(), 1u);
    }
}

// A cancel given while a month's gap is still to be written is heard between
// two repeats of its card: the file ends whole with the card, not after the
// 360 repeats the whole gap holds and the picture after them.
TEST(Mp4Export, ACancelBeforeALongGapIsHeardInsideIt) {
    test::Fixture f;
    const int32_t t0 = test::kT0;
    constexpr int32_t kGapSeconds = 30 * 24 * 3600;
    for (int32_t at : {t0, t0 + kGapSeconds})
        for (int k = 0; k < 2; ++k)
            f.rec->addVideo(1, at, static_cast<uint16_t>(k + 1), 0);
    // The pictures before the gap are told once written, when the first
    // picture after it is held: the gap is then written by the job's end.
    struct CancelAtFirstPicture : ExportWatcher {
        JobControl* control = nullptr;
        void onPicture(const Picture&) override { control->requestCancel(); }
    };
    const ExportRequest req =
        f.request(OutputKind::Mp4, "gap.mp4", test::channelsOf({1}), t0, t0 + kGapSeconds);
    JobControl control;
    CancelAtFirstPicture cancel;
    cancel.control = &control;
    ExportWatcher* const watchers[] = {&cancel};
    const ExportResult r = runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
    EXPECT_EQ(r.outcome, ExportOutcome::Cancelled) << r.errorMessage;
    ASSERT_EQ(r.files.size(), 1u);
    const auto video = timesMs(r.files[0], "v");
    // The two pictures before the gap and its first card.
    EXPECT_EQ(video.size(), 3u);
    EXPECT_EQ(r.videoFramesWritten, 2);
}

// A gap costs a few cards, however long: 30 days between two recordings
// (past the longest time one sample may last) add a held card, repeated
// every two hours, and a handful of silent audio frames, not a picture and an
// audio frame for every few seconds of it. The card and the silence hold the
// gap's whole length for a player; and a cancel given once the gap is
// written is answered, the file whole. The watchdog only keeps a fault from
// hanging the suite; the judgement is by bytes and counts.
TEST(Mp4Export, ALongGapCostsItsCardsAndCancelIsAnswered) {
    TempDir dir;
    constexpr int32_t kGapSeconds = 30 * 24 * 3600;
    sample::DiskOptions o;
    o.recordings = {2, 0, 0};
    o.seconds = 3;
    o.fps = 2;
    o.channels = test::diskChannelsOf({1});
    o.gapSeconds = 2;
    const auto near = sample::makeDisk(dir / "near", o);
    o.gapSeconds = kGapSeconds;
    const auto far = sample::makeDisk(dir / "far", o);
    auto request = [&](const std::vector<std::string>& recordings, const char* name) {
        ExportRequest r;
        r.recordings = recordings;
        r.windowStart = o.startTime;
        r.windowEnd = o.startTime + 2 * o.seconds + kGapSeconds + 10;
        r.channels = test::channelsOf({1});
        r.outputName = dir / name;
        r.kind = OutputKind::Mp4;
        return r;
    };
    // Cancels once a picture after the gap is written, from the job's thread.
    struct CancelAfterGap : ExportWatcher {
        JobControl* control = nullptr;
        int32_t after = 0;
        void onPicture(const Picture& p) override {
            if (p.time >= after)
                control->requestCancel();
        }
    };
    auto run = [&](const ExportRequest& req, int32_t cancelAfter) {
        JobControl control;
        CancelAfterGap cancel;
        cancel.control = &control;
        cancel.after = cancelAfter;
        auto job = std::async(std::launch::async, [&] {
            ExportWatcher* const watchers[] = {&cancel};
            return runExport(req, control, nullptr, nullptr, ExportLimits{}, watchers);
        });
        if (job.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
            control.requestCancel();
            if (job.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
                std::fprintf(stderr, "the .mp4 across a long gap never answered cancel\n");
                std::abort();
            }
            ADD_FAILURE() << "the .mp4 across a long gap took minutes";
        }
        return job.get();
    };

    const ExportResult nearResult = run(request(near, "near.mp4"), INT32_MAX);
    ASSERT_EQ(nearResult.outcome, ExportOutcome::Done) << nearResult.errorMessage;
    const ExportResult farResult = run(request(far, "far.mp4"), INT32_MAX);
    ASSERT_EQ(farResult.outcome, ExportOutcome::Done) << farResult.errorMessage;
    const std::string nearFile = dir / "near_01.mp4", farFile = dir / "far_01.mp4";
    const auto nearBytes = std::filesystem::file_size(nearFile);
    const auto farBytes = std::filesystem::file_size(farFile);
    EXPECT_LT(farBytes, nearBytes + (256 << 10)) << "the gap costs more than a few cards";

    EXPECT_EQ(runCommand("ffprobe -v error -show_streams " + quoted(farFile) + " 2>&1 >/dev/null"),
              "");
    EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -i " + quoted(farFile) +
                         " -map 0:v -map 0:a -f framemd5 -y /dev/null 2>&1"),
              "");
    const auto video = timesMs(farFile, "v");
    const int64_t pictures = 2 * o.seconds * o.fps;
    const int64_t gapStart = int64_t{o.seconds} * 1000;
    const int64_t gapEnd = (int64_t{o.seconds} + kGapSeconds) * 1000;
    const int64_t cards = (gapEnd - gapStart + Mp4File::kCardHoldMs - 1) / Mp4File::kCardHoldMs;
    const auto card = std::find(video.begin(), video.end(), gapStart);
    ASSERT_TRUE(card != video.end());
    ASSERT_EQ(video.end() - card, cards + pictures / 2) << "a card every two hours";
    for (int64_t k = 0; k < cards; ++k)
        EXPECT_EQ(card[k], gapStart + k * Mp4File::kCardHoldMs);
    EXPECT_EQ(card[cards], gapEnd) << "held to the next picture";
    // Every picture decoded and shown: a reader that finds display offsets
    // out of its range drops them, and the last pictures with them.
    const auto frames = test::probeJson("-select_streams v -show_entries frame=pts_time", farFile);
    EXPECT_EQ(frames["frames"].size(), video.size());
    const auto audio = timesMs(farFile, "a");
    const auto nearAudio = timesMs(nearFile, "a");
    EXPECT_LT(audio.size(), nearAudio.size() + 200) << "the silence costs a few frames";
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(static_cast<double>(audio.back()), static_cast<double>(gapEnd + 3000), 300.0)
        << "the audio runs to the file's end";
    const std::string srt = test::subripText(farFile);
    EXPECT_NE(srt.find(shownTime(o.startTime + o.seconds + kGapSeconds)), std::string::npos);

    // Cancel once the gap is behind: answered, the file whole and playable.
    const ExportResult cancelled =
        run(request(far, "cancel.mp4"), o.startTime + o.seconds + kGapSeconds);
    EXPECT_EQ(cancelled.outcome, ExportOutcome::Cancelled) << cancelled.errorMessage;
    ASSERT_EQ(cancelled.files.size(), 1u);
    EXPECT_LT(std::filesystem::file_size(cancelled.files[0]), nearBytes + (256 << 10));
    EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -i " + quoted(cancelled.files[0]) +
                         " -map 0:v -map 0:a -f framemd5 -y /dev/null 2>&1"),
              "");
}

// The encoder and its settings, as the manifest records them.
TEST(Mp4Export, EncodingNamesTheEncoderAndItsSettings) {
    const Mp4Encoding& e = mp4Encoding();
    EXPECT_EQ(e.videoEncoder, "libx264");
    EXPECT_EQ(e.x264.rfind("core ", 0), 0u) << e.x264;
    EXPECT_NE(e.x264Options.find("crf=18.0"), std::string::npos) << e.x264Options;
    EXPECT_NE(e.x264Options.find("keyint=100"), std::string::npos) << e.x264Options;
    // The rate cap the space bound is taken from, as the encoder applies it.
    EXPECT_NE(e.x264Options.find("vbv_maxrate=6400 vbv_bufsize=3200"), std::string::npos)
        << e.x264Options;
    EXPECT_EQ(e.maxRateBits, 6400000);
    EXPECT_EQ(e.bufferBits, 3200000);
    EXPECT_EQ(e.audioEncoder, "aac");
    EXPECT_FALSE(e.libavcodec.empty());
}

TEST(ShownTime, NamesTheZoneOfEachMoment) {
    const int32_t winter = 1110164700;  // 2005/03/07 03:05:00 UTC
    const int32_t summer = 1120000000;  // 2005/06/28 23:06:40 UTC
    struct Case {
        const char* zone;
        int32_t t;
        const char* shown;
    };
    const Case cases[] = {
        {"UTC", winter, "2005/03/07 03:05:00 UTC+00:00"},
        {"Asia/Singapore", winter, "2005/03/07 11:05:00 UTC+08:00"},
        {"America/St_Johns", winter, "2005/03/06 23:35:00 UTC-03:30"},
        {"Europe/Berlin", winter, "2005/03/07 04:05:00 UTC+01:00"},
        {"Europe/Berlin", summer, "2005/06/29 01:06:40 UTC+02:00"},
    };
    for (const Case& c : cases) {
        ShownZone zone(c.zone);
        EXPECT_EQ(shownTime(c.t), c.shown) << c.zone;
    }
    // A name the zone database lacks would show as UTC without a word: refused.
    std::string why;
    for (const char* bad : {"Mars/Olympus", "../etc/passwd", "", "/etc/localtime"})
        EXPECT_FALSE(setShownZone(bad, why)) << bad;
    EXPECT_NE(why.find("Unknown time zone"), std::string::npos);
}

}  // namespace
}  // namespace tarvel
