// Whole exports of generated sample disks, judged by ffprobe/ffmpeg (.avi) and
// by reading the .drv container back block by block.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "engine/formats/drv_format.h"
#include "engine/formats/drv_reader.h"
#include "engine/formats/frame_record.h"
#include "engine/formats/recording_names.h"
#include "sample_disk/sample_disk.h"
#include "support/export_test_util.h"

namespace tarvel {
namespace {

using test::allChannels;
using test::channelsOf;
using test::runCommand;
using test::TempDir;

// A small disk: 2 recordings in s, 1 each in d and e, 6 s each, 16 channels at
// 2 fps with audio.
struct SmallDisk {
    TempDir dir;
    std::vector<std::string> recordings;
    sample::DiskOptions options;
    SmallDisk(int seconds = 6, int fps = 2) {
        options.seconds = seconds;
        options.fps = fps;
        options.recordings = {2, 1, 1};
        options.gapSeconds = 2;
        recordings = sample::makeDisk(dir / "disk", options);
    }
};

// Every record of the recordings, in list order, with what the export should see.
std::vector<std::array<uint8_t, 64>> allRecords(const std::vector<std::string>& list) {
    // Records stay raw, and callers read them by offset: time in the first four bytes, channel tag
    // in byte 6, check byte in byte 7, and byte 51 is 0 for video.
    std::vector<std::array<uint8_t, 64>> out;
    for (const auto& l : list) {
        LFileReader r;
        if (!r.open(l))
            continue;
        std::array<uint8_t, 64> rec;
        while (r.nextRaw(rec.data()))
            out.push_back(rec);
    }
    return out;
}

struct ProbeStreams {
    // In the two counts, -1 means that ffprobe printed nothing for the stream, which keeps a
    // missing stream apart from one with 0 packets.
    int videoFrames = -1;
    double audioSeconds = -1;
    int textPackets = -1;
};

ProbeStreams probe(const std::string& path) {
    ProbeStreams p;
    auto count = [&](const char* sel) {
        std::string out = runCommand("ffprobe -v error -select_streams " + std::string(sel) +
                                     " -count_packets -show_entries stream=nb_read_packets "
                                     "-of csv=p=0 '" +
                                     path + "' 2>/dev/null");
        return out.empty() ? -1 : std::atoi(out.c_str());
    };
    p.videoFrames = count("v:0");
    // The time chunks may show up as a subtitle or as a data stream, so the data stream is asked
    // when there is no subtitle one.
    p.textPackets = count("s:0") >= 0 ? count("s:0") : count("d:0");
    std::string dur =
        runCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" +
                   path + "' 2>/dev/null");
    long bytes = 0;
    // One packet size per line. When the last line has no newline, substr runs to the end of the
    // text and the loop stops there.
    for (size_t at = 0; at < dur.size();) {
        size_t nl = dur.find('\n', at);
        bytes += std::atol(dur.substr(at, nl - at).c_str());
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    // Audio length is worked out from bytes at 16000 a second: 80000 bytes of packets make 5 s.
    p.audioSeconds = bytes / 16000.0;
    return p;
}

// Walks the movi chunks of an .avi part, checks them against idx1 and returns
// the video chunks' contents (each a JPEG picture) as one Motion-JPEG stream.
struct AviWalk {
    // Set only after the last check. While it is false, problem names the first mismatch and the
    // counts cover just the chunks walked until then.
    bool ok = false;
    std::string problem;
    int video = 0, audio = 0, text = 0;
    uint64_t audioBytes = 0;
    std::string mjpeg;
};

AviWalk walkAvi(const std::string& path) {
    AviWalk w;
    auto b = test::fileBytes(path);
    // 424 bytes is the least a whole file can have here: chunks start at 416, and an empty movi
    // list is still followed by the 8-byte idx1 header.
    if (b.size() < 424) {
        w.problem = "short";
        return w;
    }
    // The size at 408 counts from the word movi at 412, so the list ends at 412 + size; 64 bits
    // keep the sum from wrapping.
    const uint64_t moviEnd = 412 + uint64_t{test::u32At(b, 408)};
    std::vector<std::array<uint32_t, 2>> chunks;  // offset - 412, size
    uint64_t at = 416;
    while (at < moviEnd) {
        if (at + 8 > b.size()) {
            w.problem = "chunk header past end";
            return w;
        }
        std::string id(b.begin() + at, b.begin() + at + 4);
        uint32_t size = test::u32At(b, at + 4);
        if (at + 8 + size > moviEnd) {
            w.problem = "chunk past movi";
            return w;
        }
        chunks.push_back({static_cast<uint32_t>(at - 412), size});
        if (id == "00dc") {
            ++w.video;
            w.mjpeg.append(reinterpret_cast<const char*>(b.data() + at + 8), size);
        } else if (id == "01wb") {
            ++w.audio;
            w.audioBytes += size;
        } else if (id == "02dc") {
            ++w.text;
        } else {
            w.problem = "unknown chunk " + id;
            return w;
        }
        // The next chunk is expected right behind this one, with no pad byte, so RIFF needs the
        // sizes to be even. Pictures meet that: dropping (length + 2) mod 4 bytes turns 101 into
        // 98 and leaves 102 as it is.
        at += 8 + size;
    }
    // The index has to follow movi at once, hold 16 bytes for each chunk and end the file, so
    // bytes left over after a cancel would show up here.
    if (at != moviEnd || std::string(b.begin() + at, b.begin() + at + 4) != "idx1" ||
        test::u32At(b, at + 4) != 16 * chunks.size() || at + 8 + 16 * chunks.size() != b.size()) {
        w.problem = "idx1 missing or wrong size";
        return w;
    }
    for (size_t k = 0; k < chunks.size(); ++k) {
        size_t e = at + 8 + 16 * k;
        // An entry is id, flags, offset and size, four bytes each. Flag 0x10 marks a key frame and
        // is expected on audio and text chunks as well as on pictures.
        if (test::u32At(b, e + 4) != 0x10 || test::u32At(b, e + 8) != chunks[k][0] ||
            test::u32At(b, e + 12) != chunks[k][1]) {
            w.problem = "idx1 entry " + std::to_string(k);
            return w;
        }
    }
    if (test::u32At(b, 4) != b.size() - 8) {
        w.problem = "RIFF size";
        return w;
    }
    w.ok = true;
    return w;
}

// The pictures are single 224-line fields in a 448-line stream (the "AVI1"
// header says so), so ffmpeg's field pairing complains "No JPEG data found in
// image" on every second packet of a whole-file decode. Each picture on its own
// must decode cleanly; the rest of the file must demux and decode cleanly.
std::string decodeErrors(const std::string& path) {
    // An empty result means no errors. The structure is checked first because the picture stream
    // handed to ffmpeg comes from that walk.
    std::string errors;
    AviWalk w = walkAvi(path);
    if (!w.ok)
        return "structure: " + w.problem;
    std::string pictures = path + ".mjpeg";
    {
        // The inner block closes the stream, so the pictures are flushed before ffmpeg opens them.
        std::ofstream out(pictures, std::ios::binary);
        out.write(w.mjpeg.data(), static_cast<std::streamsize>(w.mjpeg.size()));
    }
    if (w.video > 0) {
        errors +=
            runCommand("ffmpeg -nostdin -v error -f mjpeg -i '" + pictures + "' -f null - 2>&1");
        // framecrc prints one line per decoded frame, beginning with the stream number 0, so
        // counting those lines finds pictures that were dropped without a message.
        std::string frames = runCommand("ffmpeg -nostdin -v error -f mjpeg -i '" + pictures +
                                        "' -f framecrc - 2>/dev/null | grep -c '^0,'");
        if (std::atoi(frames.c_str()) != w.video)
            errors += "decoded " + frames + " of " + std::to_string(w.video) + " pictures\n";
    }
    std::filesystem::remove(pictures);
    // Here the audio is decoded to PCM while pictures and time chunks are only copied, since the
    // pictures were decoded one by one above.
    std::string all = runCommand("ffmpeg -nostdin -v error -i '" + path +
                                 "' -map 0 -c:v copy -c:s copy -c:a pcm_s16le -f null - 2>&1");
    for (size_t at = 0; at < all.size();) {
        size_t nl = all.find('\n', at);
        std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (line.find("No JPEG data found in image") == std::string::npos && !line.empty())
            errors += line + "\n";
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return errors;
}

TEST(ExportEndToEnd, AviEveryPartDecodesAndMatchesTheRecords) {
    SmallDisk disk;
    // With 6 s recordings and a gap of 2 s the window runs from second 2 to second 14: the last 4
    // s of one recording, the gap, and the next recording.
    const int32_t start = disk.options.startTime + 2;
    const int32_t end = start + 12;  // spans two recordings
    TempDir out;
    ExportRequest req;
    req.recordings = disk.recordings;
    req.windowStart = start;
    req.windowEnd = end;
    req.channels = channelsOf({1, 3, 12});
    req.outputName = out / "cam.avi";
    req.kind = OutputKind::Avi;
    JobControl control;
    ChannelCounters counters;
    ExportResult r = runExport(req, control, nullptr, &counters);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files[0], out / "cam_01.avi");
    EXPECT_EQ(r.files[2], out / "cam_12.avi");

    // What the files should hold: the run's video frames per channel, audio
    // blocks (five per second) and one time chunk per frame.
    auto records = allRecords(disk.recordings);
    // Expected counts come from the raw records, not from the exporter. No repeat check is made,
    // so they hold as long as the sample disk makes no repeated or backward frames.
    std::map<int, int> frames;
    for (const auto& rec : records) {
        int32_t t = getI32le(rec.data());
        if (t < start || t > end || rec[51] != 0)
            continue;
        auto ch = channelOfTag(rec[6]);
        if (ch && req.channels.hasChannel(*ch))
            frames[*ch]++;
    }
    for (int ch : {1, 3, 12}) {
        std::string path = aviChannelName(req.outputName, ch, 0);
        SCOPED_TRACE(path);
        EXPECT_EQ(decodeErrors(path), "");
        ProbeStreams p = probe(path);
        EXPECT_EQ(p.videoFrames, frames[ch]);
        EXPECT_GT(frames[ch], 0);
        // Audio in the window: the gap between the recordings holds none.
        EXPECT_GT(p.audioSeconds, 5);
        auto bytes = test::fileBytes(path);
        EXPECT_EQ(test::u32At(bytes, 4), bytes.size() - 8);
        // The counter adds 198 + payload length per picture; the chunk drops the
        // payload's last (length + 2) mod 4 bytes.
        EXPECT_GE(counters.bytes[ch - 1].load(), bytes.size());
        // At most 3 bytes are dropped per picture, which bounds the difference: a payload of 101
        // bytes adds 299 to the counter and loses 103 mod 4 = 3.
        EXPECT_LE(counters.bytes[ch - 1].load(), bytes.size() + 3 * frames[ch]);
        // Time chunks, one per video frame.
        int textChunks = 0;
        for (size_t at = 416; at + 8 <= bytes.size();) {
            std::string id(bytes.begin() + at, bytes.begin() + at + 4);
            if (id == "idx1")
                break;
            if (id == "02dc")
                ++textChunks;
            at += 8 + test::u32At(bytes, at + 4);
        }
        EXPECT_EQ(textChunks, frames[ch]);
    }
    // Slot n - 1 belongs to channel n in an .avi export, so slot 1 is channel 2, which was not
    // chosen.
    EXPECT_EQ(counters.bytes[1].load(), 0u);
}

TEST(ExportEndToEnd, DrvHoldsExactlyTheChosenFramesWithTheirCheckBytes) {
    SmallDisk disk;
    const int32_t start = disk.options.startTime + 3;
    const int32_t end = start + 4;
    TempDir out;
    ExportRequest req;
    req.recordings = disk.recordings;
    req.windowStart = start;
    req.windowEnd = end;
    req.channels = channelsOf({2, 16});
    req.outputName = out / "run";
    req.kind = OutputKind::Drv;
    JobControl control;
    ChannelCounters counters;
    ExportResult r = runExport(req, control, nullptr, &counters);
    ASSERT_EQ(r.outcome, ExportOutcome::Done) << r.errorMessage;
    ASSERT_EQ(r.files, std::vector<std::string>{out / "run.drv"});

    std::vector<std::array<uint8_t, 64>> want;
    for (auto rec : allRecords(disk.recordings)) {
        int32_t t = getI32le(rec.data());
        if (t < start || t > end || rec[51] != 0)
            continue;
        auto ch = channelOfTag(rec[6]);
        if (!ch || !req.channels.hasChannel(*ch))
            continue;
        // Computed while the old check byte is still in place, since the writer xors it in too.
        // rec is a copy, so the byte can be replaced.
        rec[7] = recordXor(rec.data());
        want.push_back(rec);
    }
    DrvReader reader;
    ASSERT_TRUE(reader.open(out / "run.drv")) << reader.error();
    DrvBlock block;
    size_t k = 0;
    uint64_t bytes = kDrvHeaderBytes;
    while (reader.next(block)) {
        ASSERT_LT(k, want.size());
        EXPECT_EQ(block.record, want[k]) << k;
        EXPECT_TRUE(block.hasPayload);
        // Payload equals the i-file bytes it points to.
        auto fields = decodeFrameRecord(block.record.data());
        EXPECT_EQ(block.payload.size(), static_cast<size_t>(fields.dataLength));
        bytes += block.payload.size() + 70;
        ++k;
    }
    EXPECT_TRUE(reader.atEnd()) << reader.error();
    EXPECT_EQ(k, want.size());
    // One part, one header: here the counter equals the file size, which it does not once a .drv
    // splits.
    EXPECT_EQ(counters.bytes[0].load(), bytes);
    EXPECT_EQ(std::filesystem::file_size(out / "run.drv"), bytes);
}

// Pause, resume and cancel at random points: whatever is on disk afterwards is
// complete (whole .drv blocks; every .avi part closed with its index).
TEST(ExportEndToEnd, CancelAtRandomPointsLeavesCompleteFiles) {
    // 16 channels at 4 fps for 8 s give 512 video records per recording, 2048 in the four, which
    // is more than the highest cancel point of 1500.
    SmallDisk disk(8, 4);
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round) {
        const bool avi = round % 2 == 1;
        TempDir out;
        ExportRequest req;
        req.recordings = disk.recordings;
        req.windowStart = disk.options.startTime;
        req.windowEnd = disk.options.startTime + 1000;
        req.channels = allChannels();
        req.outputName = out / (avi ? "c.avi" : "c.drv");
        req.kind = avi ? OutputKind::Avi : OutputKind::Drv;

        struct Stopper : ExportObserver {
            JobControl* control;
            int64_t cancelAt, pauseAt;
            std::thread resumer;
            void onProgress(int, int64_t processed, int64_t) override {
                if (processed == pauseAt) {
                    control->pause();
                    // The callback runs inside the export, so a paused export could not resume
                    // itself and another thread has to do it.
                    resumer = std::thread([c = control] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        c->resume();
                    });
                }
                if (processed == cancelAt)
                    control->requestCancel();
            }
        } stopper;
        JobControl control;
        stopper.control = &control;
        stopper.pauseAt = std::uniform_int_distribution<int64_t>(1, 400)(rng);
        stopper.cancelAt = std::uniform_int_distribution<int64_t>(1, 1500)(rng);
        ExportResult r = runExport(req, control, &stopper);
        // Destroying a joinable std::thread ends the program, and the thread uses control, so it
        // is joined before either goes out of scope.
        if (stopper.resumer.joinable())
            stopper.resumer.join();
        SCOPED_TRACE(round);
        EXPECT_EQ(r.outcome, ExportOutcome::Cancelled);
        // The export stops right after the record whose progress call asked for the cancel, with
        // no further record processed.
        EXPECT_EQ(r.recordsProcessed, stopper.cancelAt);
        ASSERT_FALSE(r.files.empty());
        for (const auto& f : r.files) {
            if (avi) {
                AviWalk w = walkAvi(f);
                EXPECT_TRUE(w.ok) << f << ": " << w.problem;
                // Each .avi part is walked, but only the first goes through the ffmpeg runs.
                if (f == r.files.front()) {
                    EXPECT_EQ(decodeErrors(f), "") << f;
                }
                auto b = test::fileBytes(f);
                ASSERT_GE(b.size(), 424u);
                EXPECT_EQ(test::u32At(b, 4), b.size() - 8);
                uint32_t movi = test::u32At(b, 408);
                EXPECT_EQ(std::string(b.begin() + 412 + movi, b.begin() + 416 + movi), "idx1");
            } else {
                DrvReader reader;
                ASSERT_TRUE(reader.open(f));
                DrvBlock block;
                // Reads through to the end; a block cut off by the cancel would leave atEnd()
                // false.
                while (reader.next(block)) {
                }
                EXPECT_TRUE(reader.atEnd()) << reader.error();
            }
        }
    }
}

TEST(ExportEndToEnd, EmptyWindowWritesNothing) {
    SmallDisk disk;
    TempDir out;
    ExportRequest req;
    req.recordings = disk.recordings;
    req.windowStart = 100;
    req.windowEnd = 200;
    req.channels = allChannels();
    req.outputName = out / "x.avi";
    req.kind = OutputKind::Avi;
    JobControl control;
    ExportResult r = runExport(req, control);
    EXPECT_EQ(r.outcome, ExportOutcome::NothingToWrite);
    EXPECT_TRUE(r.files.empty());
    // Looks at the folder and not only at r.files, so a leftover file that the result does not
    // list is found too.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

}  // namespace
}  // namespace tarvel
