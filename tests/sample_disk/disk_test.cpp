// Generated disks: layout, record fields, x files, determinism and the awkward
// inputs the other tests rely on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "engine/formats/endian.h"
#include "sample_disk/sample_disk.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/jpeg_decode.h"
#include "support/subprocess.h"

namespace tarvel::sample {
namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as empty, not as an error, so callers notice it
// through their size or count checks.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Steps through the l file in whole 64-byte records and drops a shorter tail: 258 bytes give four
// records and the last two bytes are ignored. Tests that care about the tail look at the size from
// readBytes instead.
std::vector<FrameRecord> readRecords(const std::string& lPath) {
    const auto bytes = readBytes(lPath);
    std::vector<FrameRecord> v;
    for (size_t off = 0; off + 64 <= bytes.size(); off += 64)
        v.push_back(decodeFrameRecord(&bytes[off]));
    return v;
}

// Swaps the third character from the end, which is the kind letter only while the name ends in a
// two-digit suffix: "1110164700.l00" with 'x' becomes "1110164700.x00". Folder and suffix stay as
// they are.
std::string withKind(std::string lPath, char kind) {
    lPath[lPath.size() - 3] = kind;
    return lPath;
}

using TempDir = test_support::TempFolder;

// The smallest useful disk: one recording in folder s, five seconds at one frame per second, so
// its records run from second 1110164700 to 1110164704. Several tests below hard-code times and
// counts that follow from these values.
DiskOptions small() {
    DiskOptions o;
    o.recordings = {1, 0, 0};
    o.seconds = 5;
    o.fps = 1;
    o.channels.fill(false);
    // The array counts from 0, so these are channels 1 and 5.
    o.channels[0] = o.channels[4] = true;
    o.eventsPerRecording = 1;
    return o;
}

// An x file split into its 22-byte entries. Entry 0 of the records is the recording's own one, so
// events start at index 1.
struct XFile {
    std::vector<std::array<uint8_t, 22>> records;  // trailer excluded
    std::optional<std::array<uint8_t, 22>> trailer;
    size_t stray = 0;  // bytes after the last whole record
};

// Collects entries until the trailer or until fewer than 22 bytes are left. A file without a
// trailer is no error here: the optional simply stays empty.
XFile readX(const std::string& path) {
    const auto b = readBytes(path);
    XFile x;
    size_t off = 0;
    for (; off + 22 <= b.size(); off += 22) {
        std::array<uint8_t, 22> r;
        std::copy(b.begin() + off, b.begin() + off + 22, r.begin());
        // Ordinary entries have commas at bytes 6 and 17, around the time, where the trailer has
        // the digit '0'. Bytes 0 to 5 can't tell them apart, because they hold binary masks that
        // may take any value.
        if (r[6] == '0' && r[17] == '0') {
            x.trailer = r;
            off += 22;
            break;
        }
        x.records.push_back(r);
    }
    // With a trailer found, off already points behind it, so whole entries that follow a trailer
    // count as stray too. The loop keeps off within the size, so the subtraction can't wrap.
    x.stray = b.size() - off;
    return x;
}

// The time is ten decimal digits in bytes 7 to 16. std::stoi throws if no number starts there or
// if it doesn't fit an int, which fails the running test.
int32_t xTime(const std::array<uint8_t, 22>& r) {
    return std::stoi(std::string(r.begin() + 7, r.begin() + 17));
}

// Every property a reader of a default disk relies on, checked record by record.
TEST(MakeDisk, DefaultDiskIsWellFormed) {
    TempDir dir;
    DiskOptions o;
    const auto paths = makeDisk(dir.path(), o);
    ASSERT_EQ(paths.size(), 4u);
    // Planning with the same folder and options must name the same recordings in the same order as
    // writing them, so plan[k] can be compared with paths[k] below.
    const auto plan = planDisk(dir.path(), o);
    ASSERT_EQ(plan.size(), 4u);
    // Starting from a std::string makes each + append a character; adding the plain chars would
    // sum their codes. The order is by start time, so the folders take turns instead of being
    // filled one after the other.
    EXPECT_EQ(std::string(1, plan[0].folder) + plan[1].folder + plan[2].folder + plan[3].folder,
              "sdes");
    // Recordings are told apart by their content, not only by their names.
    std::set<std::vector<uint8_t>> iFiles;
    // Equal contents collapse into one set element, so the set is as large as the list of paths
    // only if no two i files are the same.
    for (const auto& p : paths)
        iFiles.insert(readBytes(withKind(p, 'i')));
    EXPECT_EQ(iFiles.size(), paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        EXPECT_EQ(paths[k], plan[k].lPath);
        const std::string name = fs::path(paths[k]).filename().string();
        ASSERT_EQ(name.size(), 14u);
        EXPECT_EQ(name.substr(10), ".l00");
        const int32_t start = std::stoi(name.substr(0, 10));
        // Each recording starts one recording length plus one gap after the one before it, across
        // all folders.
        EXPECT_EQ(start, o.startTime + static_cast<int32_t>(k) * (o.seconds + o.gapSeconds));

        const auto l = readBytes(paths[k]);
        EXPECT_EQ(l.size() % 64, 0u);
        const auto i = readBytes(withKind(paths[k], 'i'));
        const auto recs = readRecords(paths[k]);
        // Each second holds one frame per channel and frame step, for 16 channels, plus five audio
        // blocks. At 2 frames per second that makes 37 records.
        const size_t perSecond = 16 * o.fps + 5;
        ASSERT_EQ(recs.size(), perSecond * o.seconds);

        // Running end of the payloads seen so far. Each record must start exactly there, and after
        // the last record it must equal the size of the i file, so there are no gaps, overlaps or
        // unused bytes.
        int64_t nextOffset = 0;
        int32_t lastTime = start;
        // A missing key starts at 0, so the first frame of a channel in each second must have
        // number 0. After the loop the values are frame counts, which are checked against the
        // frame rate.
        std::map<std::pair<int, int32_t>, int> nextSeq;  // (channel, second) -> seq
        std::optional<uint8_t> lastAudioTag;
        std::set<int> levels;
        int masked = 0, audio = 0;
        for (const FrameRecord& r : recs) {
            EXPECT_EQ(r.checkByte, 0);
            // The range covers 32 bytes, so a count below 32 means that at least one of them is
            // not zero, whichever it is.
            EXPECT_LT(std::count(r.raw.begin() + 12, r.raw.begin() + 44, 0), 32);
            // Equal times are fine, as all records of one second share theirs. Because lastTime
            // begins at the start time, this also keeps the first record from lying before the
            // recording.
            EXPECT_GE(r.frameTime, lastTime);
            lastTime = r.frameTime;
            EXPECT_LT(r.frameTime, start + o.seconds);
            // Payloads follow one another through the i file.
            EXPECT_EQ(r.dataOffset, nextOffset);
            // Stops the test instead of going on, since the checks below index the payload with
            // this offset and length and would read outside the buffer. The sum is taken in 64
            // bits because two large 32-bit values could overflow.
            ASSERT_GT(r.dataLength, 0);
            ASSERT_LE(int64_t{r.dataOffset} + r.dataLength, static_cast<int64_t>(i.size()));
            nextOffset += r.dataLength;
            const uint8_t* p = &i[static_cast<size_t>(r.dataOffset)];
            if (r.frameKind == kFrameKindVideo) {
                auto ch = channelOfTag(r.channelTag);
                ASSERT_TRUE(ch.has_value()) << int(r.channelTag);
                EXPECT_EQ(r.frameSeq, nextSeq[std::pair(*ch, r.frameTime)]++);
                levels.insert(r.qualityLevel);
                // The stored payload is not a complete JPEG: EveryFrameDecodes has to put a header
                // in front of it. 0xD9 is the second byte of the JPEG end-of-image marker, so the
                // picture is stored to its end.
                EXPECT_EQ(p[0], 0x3F);
                EXPECT_EQ(p[r.dataLength - 1], 0xD9);
                if (r.eventMaskA != std::array<uint8_t, 2>{} ||
                    r.eventMaskM != std::array<uint8_t, 2>{} ||
                    r.eventMaskV != std::array<uint8_t, 2>{})
                    ++masked;
            } else {
                ASSERT_EQ(r.frameKind, kFrameKindAudio);
                ++audio;
                EXPECT_EQ(r.dataLength, 1600);
                EXPECT_NE(r.channelTag, 0);
                // Neighbouring audio blocks must have different tags. The first block of a
                // recording has no predecessor, hence the optional.
                if (lastAudioTag) {
                    EXPECT_NE(r.channelTag, *lastAudioTag);
                }
                lastAudioTag = r.channelTag;
                // One byte is one sample. The limits lie 38 below and 38 above the middle value
                // 128, and a block of one constant value can't pass both, whatever that value is.
                const auto [lo, hi] = std::minmax_element(p, p + r.dataLength);
                EXPECT_LT(*lo, 90);  // a tone, not silence
                EXPECT_GT(*hi, 166);
            }
        }
        EXPECT_EQ(nextOffset, static_cast<int64_t>(i.size()));
        EXPECT_EQ(audio, 5 * o.seconds);
        for (const auto& [key, count] : nextSeq)
            EXPECT_EQ(count, o.fps);
        // One entry per channel and second: together with the counts above this shows that no
        // channel misses a second.
        EXPECT_EQ(nextSeq.size(), 16u * o.seconds);
        EXPECT_GE(levels.size(), 2u);
        EXPECT_TRUE(
            std::all_of(levels.begin(), levels.end(), [](int q) { return q >= 4 && q <= 10; }));
        EXPECT_GT(masked, 0);

        const XFile x = readX(withKind(paths[k], 'x'));
        // The recording's own entry comes first, marked '0' at byte 18 and '2' at byte 20, then
        // one entry per event, marked '1' and '0' in those places.
        ASSERT_EQ(x.records.size(), 1u + o.eventsPerRecording);
        EXPECT_EQ(x.records[0][18], '0');
        EXPECT_EQ(x.records[0][20], '2');
        EXPECT_EQ(xTime(x.records[0]), start);
        for (size_t e = 1; e < x.records.size(); ++e) {
            const auto& r = x.records[e];
            EXPECT_EQ(r[6], ',');
            EXPECT_EQ(r[17], ',');
            EXPECT_EQ(r[18], '1');
            EXPECT_EQ(r[19], ',');
            EXPECT_EQ(r[20], '0');
            EXPECT_EQ(r[21], '\n');
            EXPECT_GE(xTime(r), start);
            EXPECT_LT(xTime(r), start + o.seconds);
            // Bytes 0 to 5 are the A, M and V masks, two bytes each. An event with all six zero
            // would name no channel.
            EXPECT_TRUE(std::any_of(r.begin(), r.begin() + 6, [](uint8_t b) { return b != 0; }));
        }
        ASSERT_TRUE(x.trailer.has_value());
        EXPECT_EQ(std::string(x.trailer->begin(), x.trailer->end()), std::string(19, '0') + "02\n");
        EXPECT_EQ(x.stray, 0u);
    }
}

// Records of an event's channels carry its mask while the event lasts.
TEST(MakeDisk, RecordMasksMatchTheEvents) {
    TempDir dir;
    DiskOptions o = small();
    // All channels are switched on so that whichever channels an event names also have frames to
    // check. Three events are needed to see each of the masks A, M and V once.
    o.channels.fill(true);
    o.eventsPerRecording = 3;
    const auto paths = makeDisk(dir.path(), o);
    const XFile x = readX(withKind(paths[0], 'x'));
    ASSERT_EQ(x.records.size(), 4u);
    for (size_t e = 1; e < 4; ++e) {
        const auto& ev = x.records[e];
        // Events 1, 2 and 3 give fields 0, 1 and 2, and the mask of a field sits at bytes 2 *
        // field and 2 * field + 1 of the entry.
        const int field = static_cast<int>(e - 1) % 3;  // A, M, V in turn
        const std::array<uint8_t, 2> mask{ev[2 * field], ev[2 * field + 1]};
        int marked = 0;
        // Looks only at video frames from the very second in which the event starts.
        for (const FrameRecord& r : readRecords(paths[0])) {
            if (r.frameKind != kFrameKindVideo || r.frameTime != xTime(ev))
                continue;
            const int ch = *channelOfTag(r.channelTag);
            // The second mask byte holds channels 1 to 8 and the first holds 9 to 16, lowest
            // channel in the lowest bit. Channel 3 is bit 2 of mask[1], channel 16 is bit 7 of
            // mask[0].
            const bool named = ch <= 8 ? (mask[1] >> (ch - 1)) & 1 : (mask[0] >> (ch - 9)) & 1;
            const auto& got = field == 0 ? r.eventMaskA : field == 1 ? r.eventMaskM : r.eventMaskV;
            if (named) {
                // Asks only that the event's bits are contained in the record's mask; further bits
                // may be set as well.
                EXPECT_EQ(got[0] & mask[0], mask[0]);
                EXPECT_EQ(got[1] & mask[1], mask[1]);
                ++marked;
            }
        }
        // Without this the test would pass even if no frame had matched the event's time and
        // channels.
        EXPECT_GT(marked, 0);
    }
}

// Every video frame of a recording, put behind the header of its level, decodes:
// with libjpeg one by one, and with ffmpeg as one Motion-JPEG stream.
TEST(MakeDisk, EveryFrameDecodes) {
    TempDir dir;
    DiskOptions o;
    o.recordings = {1, 0, 0};
    o.seconds = 8;  // levels 4..10 all occur across channels
    // Adds a frame of level 11, which the other options don't produce, so that its header is
    // decoded too.
    o.quality11 = true;
    const auto paths = makeDisk(dir.path(), o);
    const auto i = readBytes(withKind(paths[0], 'i'));
    std::vector<uint8_t> stream;
    std::set<int> levels;
    int frames = 0;
    for (const FrameRecord& r : readRecords(paths[0])) {
        if (r.frameKind != kFrameKindVideo)
            continue;
        // The header has to be the one for the record's own quality level, because the payload
        // doesn't bring one along.
        std::vector<uint8_t> jpeg = jpegHeader(r.qualityLevel);
        jpeg.insert(jpeg.end(), i.begin() + r.dataOffset, i.begin() + r.dataOffset + r.dataLength);
        const test::Decoded d = test::decode(jpeg);
        ASSERT_TRUE(d.ok) << d.error << " at record time " << r.frameTime;
        EXPECT_EQ(d.warnings, 0);
        levels.insert(r.qualityLevel);
        stream.insert(stream.end(), jpeg.begin(), jpeg.end());
        ++frames;
    }
    EXPECT_EQ(levels, (std::set<int>{4, 5, 6, 7, 8, 9, 10, 11}));
    const std::string file = dir.path() + "/frames.mjpeg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    // At this log level ffmpeg prints errors only and the decoded pictures are thrown away, so
    // empty output means the whole stream decoded without an error message.
    EXPECT_EQ(test::run("ffmpeg -nostdin -v error -f mjpeg -i '" + file + "' -f null -"), "");
    // With -count_frames ffprobe reads the stream through and reports the frames it really found;
    // the csv options leave a bare number. Text that is no number becomes 0 in atoi and fails the
    // comparison.
    const std::string counted = test::run(
        "ffprobe -v error -f mjpeg -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 '" +
        file + "'");
    EXPECT_EQ(std::atoi(counted.c_str()), frames);
}

// Maps paths relative to the root to file contents, so two disks in different folders compare
// equal when their trees do. Directories are left out, so an extra empty folder would go
// unnoticed.
std::map<std::string, std::vector<uint8_t>> diskFiles(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = readBytes(e.path().string());
    return files;
}

TEST(MakeDisk, SameSeedSameBytes) {
    TempDir a, b, c;
    DiskOptions o = small();
    o.recordings = {1, 1, 1};
    makeDisk(a.path(), o);
    makeDisk(b.path(), o);
    const auto fa = diskFiles(a.path());
    // Three recordings with an l, an i and an x file each.
    EXPECT_EQ(fa.size(), 9u);
    EXPECT_TRUE(fa == diskFiles(b.path()));
    // Another seed must change the content but not the names: at() throws if the file of the same
    // name is missing.
    o.seed = 2;
    makeDisk(c.path(), o);
    const auto fc = diskFiles(c.path());
    EXPECT_NE(fa.at("s/1110164700.i00"), fc.at("s/1110164700.i00"));
}

TEST(MakeDisk, TargetSizeGrowsTheRecordings) {
    TempDir dir;
    DiskOptions o;
    // 24 << 20 is 25165824 bytes. The size is reached through longer recordings, and the sum over
    // all files on the disk may miss it by a tenth, about 2.5 million bytes, either way.
    o.targetBytes = 24 << 20;
    const int seconds = plannedSeconds(o);
    EXPECT_GT(seconds, o.seconds);
    makeDisk(dir.path(), o);
    uint64_t total = 0;
    for (const auto& [name, bytes] : diskFiles(dir.path()))
        total += bytes.size();
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(o.targetBytes),
                0.1 * static_cast<double>(o.targetBytes));
}

// Each awkward option puts exactly what it promises into the oldest recording.
TEST(MakeDisk, AwkwardInputs) {
    const DiskOptions base = small();
    const int32_t t0 = base.startTime;
    // Both lambdas are stored as plain function pointers, so they can't capture base or t0. That
    // is why the checks spell out times such as 1110164701, and why they must change along with
    // small() or the default start time.
    struct Case {
        const char* name;
        void (*set)(DiskOptions&);
        void (*check)(const std::string& root, const std::vector<std::string>& paths);
    };
    const Case cases[] = {
        {"partial_tail", [](DiskOptions& o) { o.partialTail = true; },
         [](const std::string&, const std::vector<std::string>& p) {
             // The tail is 40 bytes of a 64-byte record, which readRecords would silently drop, so
             // the raw size is checked.
             EXPECT_EQ(readBytes(p[0]).size() % 64, 40u);
         }},
        {"out_of_order", [](DiskOptions& o) { o.outOfOrder = true; },
         [](const std::string&, const std::vector<std::string>& p) {
             const auto r = readRecords(p[0]);
             // The late record is the very last one and goes back to second 1 of the recording,
             // while the record before it is already in second 4. Its number 100 is far outside
             // the numbers a one-frame second uses.
             EXPECT_EQ(r.back().frameTime, 1110164701);
             EXPECT_EQ(r.back().frameSeq, 100);
             EXPECT_EQ(r[r.size() - 2].frameTime, 1110164704);
         }},
        {"repeats", [](DiskOptions& o) { o.repeats = true; },
         [](const std::string&, const std::vector<std::string>& p) {
             int pairs = 0;
             const auto r = readRecords(p[0]);
             // Starts at 1 because each record is compared with the one before it, so a repeat
             // counts only if it directly follows its original.
             for (size_t k = 1; k < r.size(); ++k)
                 if (r[k].frameKind == 0 && r[k].channelTag == r[k - 1].channelTag &&
                     r[k].frameTime == r[k - 1].frameTime && r[k].frameSeq == r[k - 1].frameSeq) {
                     EXPECT_EQ(r[k].frameTime, 1110164702);
                     ++pairs;
                 }
             EXPECT_EQ(pairs, 2);  // channels 1 and 5, one frame each
         }},
        {"odd_tags", [](DiskOptions& o) { o.oddTags = true; },
         [](const std::string&, const std::vector<std::string>& p) {
             int tag0 = 0, tag241 = 0, silent = 0;
             for (const auto& r : readRecords(p[0])) {
                 if (r.frameKind == 0 && r.channelTag == 0)
                     ++tag0;
                 if (r.frameKind == 0 && r.channelTag == 241)
                     ++tag241;
                 // A length of -1 is harmless here because only the l file is read. Code that
                 // slices the i file by such a record must check the length first.
                 if (r.frameKind == 1 && r.channelTag == 0 && r.dataLength == -1)
                     ++silent;
             }
             EXPECT_EQ(tag0, 1);
             EXPECT_EQ(tag241, 1);
             EXPECT_EQ(silent, 1);
         }},
        {"quality11", [](DiskOptions& o) { o.quality11 = true; },
         [](const std::string&, const std::vector<std::string>& p) {
             int n = 0;
             for (const auto& r : readRecords(p[0]))
                 if (r.qualityLevel == 11) {
                     EXPECT_EQ(r.channelTag, 240);
                     EXPECT_EQ(r.frameTime, 1110164703);
                     ++n;
                 }
             EXPECT_EQ(n, 1);
         }},
        {"payload_past_end", [](DiskOptions& o) { o.payloadPastEnd = true; },
         [](const std::string&, const std::vector<std::string>& p) {
             const auto last = readRecords(p[0]).back();
             const auto isize = static_cast<int64_t>(readBytes(withKind(p[0], 'i')).size());
             // The last payload begins inside the i file but ends 1000 bytes behind its end, so a
             // reader finds its first part and then runs out of data.
             EXPECT_EQ(int64_t{last.dataOffset} + last.dataLength, isize + 1000);
             EXPECT_LT(last.dataOffset, isize);
         }},
        {"oldest_suffix", [](DiskOptions& o) { o.oldestSuffix = 1; },
         [](const std::string&, const std::vector<std::string>& p) {
             EXPECT_EQ(fs::path(p[0]).filename().string(), "1110164700.l01");
             EXPECT_TRUE(fs::exists(withKind(p[0], 'x')));
             // The first video record carries the mask of the event at the start.
             const auto recs = readRecords(p[0]);
             // With this option the event starts in the recording's first second, so the first
             // video frame must already carry a mask. It is mask A, since the first event uses the
             // first field.
             const auto first = *std::find_if(
                 recs.begin(), recs.end(), [](const FrameRecord& r) { return r.frameKind == 0; });
             EXPECT_NE(first.eventMaskA, (std::array<uint8_t, 2>{}));
             EXPECT_EQ(xTime(readX(withKind(p[0], 'x')).records[1]), 1110164700);
         }},
        {"no_trailer", [](DiskOptions& o) { o.noTrailer = true; },
         [](const std::string&, const std::vector<std::string>& p) {
             const XFile x = readX(withKind(p[0], 'x'));
             EXPECT_FALSE(x.trailer.has_value());
             // The recording's own entry and the single event; nothing else takes the trailer's
             // place.
             EXPECT_EQ(x.records.size(), 2u);
             EXPECT_EQ(x.stray, 0u);
         }},
        {"missing_x", [](DiskOptions& o) { o.missingX = true; },
         [](const std::string& root, const std::vector<std::string>& p) {
             // The recording without an x file is an additional one that the returned list doesn't
             // contain. It starts at 1110164710, five seconds of recording and five of gap after
             // the first.
             EXPECT_EQ(p.size(), 1u);
             EXPECT_TRUE(fs::exists(root + "/s/1110164710.l00"));
             EXPECT_TRUE(fs::exists(root + "/s/1110164710.i00"));
             EXPECT_FALSE(fs::exists(root + "/s/1110164710.x00"));
         }},
        {"junk", [](DiskOptions& o) { o.junk = true; },
         [](const std::string& root, const std::vector<std::string>&) {
             // Folders d and e get the junk files too, although small() puts no recording there.
             for (const char* f : {"s", "d", "e"}) {
                 EXPECT_TRUE(fs::is_regular_file(root + "/" + f + "/Thumbs.db"));
                 EXPECT_TRUE(fs::is_regular_file(root + "/" + f + "/desktop.ini"));
             }
             EXPECT_TRUE(fs::is_directory(root + "/s/sub"));
         }},
        {"kind1_event", [](DiskOptions& o) { o.kind1Event = true; },
         [](const std::string&, const std::vector<std::string>& p) {
             const XFile x = readX(withKind(p[0], 'x'));
             // The additional event comes after the ordinary one and differs from it at byte 20,
             // '1' instead of '0'. The trailer still ends in "02".
             ASSERT_EQ(x.records.size(), 3u);
             EXPECT_EQ(x.records[2][20], '1');
             EXPECT_EQ(std::string(x.trailer->begin() + 19, x.trailer->end()), "02\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Every case starts from a fresh copy and an empty folder, so options never add up from
        // one case to the next.
        DiskOptions o = base;
        c.set(o);
        const auto paths = makeDisk(dir.path(), o);
        // The checks use paths[0] without looking, so an empty list has to stop the test here.
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(fs::path(paths[0]).filename().string().substr(0, 10), std::to_string(t0));
        c.check(dir.path(), paths);
    }
}

TEST(RecordingWriter, NamesAndHandMadeRecords) {
    TempDir dir;
    {
        // The writer lives in its own block, so it is finished and destroyed before the files are
        // read back. The 2 becomes the two-digit suffix.
        RecordingWriter w(dir.path() + "/e", 1110164700, 2);
        EXPECT_EQ(w.lPath(), dir.path() + "/e/1110164700.l02");
        EXPECT_EQ(w.xPath(), dir.path() + "/e/1110164700.x02");
        w.addVideo(3, 1110164700, 0, 8);
        w.addAudio(7, 1110164700);
        w.addAudio(8, 1110164700, 400);
        // A hand-made record may contradict its payload: it claims 9 bytes at offset 5 while only
        // three bytes are handed over. Tests can build damaged recordings this way.
        FrameRecord raw;
        raw.frameTime = 1110164701;
        raw.channelTag = channelTag(3);
        raw.dataOffset = 5;
        raw.dataLength = 9;
        w.addRecord(raw, {1, 2, 3}, true);
        // Raw bytes behind the last record make the l file 258 bytes long, but they don't count as
        // a record.
        w.addLBytes({0xEE, 0xEE});
        XEvent ev;
        ev.maskV = maskOf({3, 16});
        ev.time = 1110164700;
        w.addEvent(ev);
        EXPECT_EQ(w.recordCount(), 4);
        w.finish(true, false);
    }
    const auto recs = readRecords(dir.path() + "/e/1110164700.l02");
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(readBytes(dir.path() + "/e/1110164700.l02").size(), 4u * 64 + 2);
    EXPECT_EQ(recs[0].channelTag, 210);
    EXPECT_EQ(recs[0].qualityLevel, 8);
    EXPECT_EQ(recs[1].dataOffset, recs[0].dataLength);
    EXPECT_EQ(recs[1].frameSeq, 0);
    EXPECT_EQ(recs[2].frameSeq, 1);  // audio blocks of one second are counted
    EXPECT_EQ(recs[2].dataLength, 400);
    EXPECT_EQ(recs[3].dataOffset, 5);  // kept as given
    EXPECT_EQ(recs[3].dataLength, 9);
    const auto i = readBytes(dir.path() + "/e/1110164700.i02");
    // The hand-made record adds the three bytes it was given, not the nine its length field
    // claims.
    EXPECT_EQ(i.size(), static_cast<size_t>(recs[0].dataLength) + 1600 + 400 + 3);
    // The second audio block continues the tone where the first stopped.
    EXPECT_EQ(
        std::vector<uint8_t>(i.begin() + recs[2].dataOffset, i.begin() + recs[2].dataOffset + 400),
        toneSamples(1600, 400));
    const auto x = readBytes(dir.path() + "/e/1110164700.x02");
    ASSERT_EQ(x.size(), 44u);  // own record and the event, no trailer
    EXPECT_EQ(std::string(x.begin() + 6, x.begin() + 22), ",1110164700,0,2\n");
    // The event is the second entry and starts at byte 22. Its V mask is at bytes 4 and 5 of the
    // entry, so at 26 and 27 of the file.
    EXPECT_EQ(x[26], 0x80);  // channel 16: bit 7 of the first V byte
    EXPECT_EQ(x[27], 0x04);  // channel 3: bit 2 of the second V byte
    EXPECT_EQ(std::string(x.begin() + 28, x.begin() + 44), ",1110164700,1,0\n");
}

// Audio blocks are computed once per place in the tone's period and reused:
// blocks far along the tone, starting between block boundaries and running
// past a whole period, still hold the tone at their own running position.
TEST(RecordingWriter, AudioBlocksFollowTheToneOverManyPeriods) {
    TempDir dir;
    // This is 673234, a multiple of neither 1600 nor 1000, so the first block doesn't begin on a
    // block boundary.
    const uint64_t start = 96000 * 7 + 1234;
    std::vector<std::vector<uint8_t>> expected;
    {
        RecordingWriter w(dir.path() + "/s", 1110164700);
        w.setAudioPosition(start);
        uint64_t at = start;
        for (int k = 0; k < 130; ++k) {
            // Mixing two lengths keeps shifting where blocks begin. The 130 blocks hold 44 * 1600
            // + 86 * 1000 = 156400 samples in all.
            const int samples = k % 3 == 0 ? 1600 : 1000;
            w.addAudio(1, 1110164700 + k / 5, samples);
            expected.push_back(toneSamples(at, samples));
            at += static_cast<uint64_t>(samples);
        }
        w.finish();
    }
    const auto recs = readRecords(dir.path() + "/s/1110164700.l00");
    const auto i = readBytes(dir.path() + "/s/1110164700.i00");
    // The loop indexes expected by record number, so the counts must agree before it runs.
    ASSERT_EQ(recs.size(), expected.size());
    for (size_t k = 0; k < recs.size(); ++k)
        ASSERT_EQ(std::vector<uint8_t>(i.begin() + recs[k].dataOffset,
                                       i.begin() + recs[k].dataOffset + recs[k].dataLength),
                  expected[k])
            << "block " << k;
}

// A disk may hold up to a million recordings in all, in any one folder too.
TEST(MakeDisk, AMillionRecordingsInAllAndNoMore) {
    DiskOptions o = small();
    o.recordings = {0, 1000000, 0};
    // Planning writes nothing, so the folder needn't exist and a million entries stay cheap.
    const auto plan = planDisk("/nowhere", o);
    ASSERT_EQ(plan.size(), 1000000u);
    EXPECT_EQ(plan.back().folder, 'd');
    // At ten seconds from start to start the last recording begins at 1120164690, still well
    // within a 32-bit time.
    EXPECT_GT(plan.back().startTime, plan.front().startTime);
    // Each folder alone is below the limit, but the sum is 1000001, so it must be the total that
    // is refused.
    o.recordings = {400000, 400000, 200001};
    EXPECT_THROW(planDisk("/nowhere", o), std::invalid_argument);

    // More than the thousand a folder once allowed, written.
    TempDir dir;
    o = small();
    o.recordings = {1200, 0, 0};
    o.seconds = 1;
    o.audio = false;
    EXPECT_EQ(makeDisk(dir.path(), o).size(), 1200u);
    // Three files for each of the 1200 recordings.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() + "/s"), fs::directory_iterator()),
              3600);
}

TEST(MakeSampleDiskProgram, HelpRunAndRefusal) {
    const std::string prog = std::string(TARVEL_BINARY_DIR) + "/make-sample-disk";
    if (!fs::exists(prog))
        GTEST_SKIP() << "make-sample-disk not built";
    TempDir dir;
    auto run = [](const std::string& cmd) {
        // Error output is merged into the normal output, so that the refusal text can be searched
        // in the same string.
        const test_support::ProcessResult r = test_support::runShell(cmd + " 2>&1");
        return std::pair{r.status, r.out};
    };
    auto [rc, help] = run(prog + " --help");
    EXPECT_EQ(rc, 0);
    for (const char* opt : {"--recordings",
                            "--seconds",
                            "--size-mb",
                            "--fps",
                            "--channels",
                            "--quality",
                            "--no-audio",
                            "--events",
                            "--start",
                            "--gap",
                            "--picture",
                            "--seed",
                            "--kind1-event",
                            "--partial-tail",
                            "--out-of-order",
                            "--repeats",
                            "--odd-tags",
                            "--quality11",
                            "--payload-past-end",
                            "--oldest-suffix",
                            "--no-trailer",
                            "--missing-x",
                            "--junk",
                            "--force"})
        EXPECT_NE(help.find(opt), std::string::npos) << opt;

    const std::string args =
        " --recordings 1,0,1 --seconds 2 --channels 2,16 --quality 10 --no-audio";
    auto [rc1, out1] = run(prog + " " + dir.path() + args);
    EXPECT_EQ(rc1, 0) << out1;
    const auto recs = readRecords(dir.path() + "/s/1110164700.l00");
    ASSERT_EQ(recs.size(), 8u);  // 2 s x 2 fps x 2 channels
    for (const auto& r : recs) {
        EXPECT_TRUE(r.channelTag == channelTag(2) || r.channelTag == channelTag(16));
        EXPECT_EQ(r.qualityLevel, 10);
    }
    // The second recording starts two seconds of recording and five of gap after 1110164700.
    EXPECT_TRUE(fs::exists(dir.path() + "/e/1110164707.x00"));
    // A second run would mix recordings: refused unless forced.
    auto [rc2, out2] = run(prog + " " + dir.path() + args);
    EXPECT_NE(rc2, 0);
    EXPECT_NE(out2.find("--force"), std::string::npos);
    auto [rc3, out3] = run(prog + " " + dir.path() + args + " --force");
    EXPECT_EQ(rc3, 0) << out3;
    auto [rc4, out4] = run(prog + " " + dir.path() + " --fps 0");
    EXPECT_NE(rc4, 0);
}

// Each refusal names what was wrong, exits 2 and writes nothing; the first bad
// argument from the left is the one reported.
TEST(MakeSampleDiskProgram, ArgumentMessages) {
    const std::string prog = std::string(TARVEL_BINARY_DIR) + "/make-sample-disk";
    if (!fs::exists(prog))
        GTEST_SKIP() << "make-sample-disk not built";
    TempDir dir;
    // A folder that doesn't exist yet: if it is still missing after all the refusals, none of them
    // wrote anything.
    const std::string d = dir.path() + "/disk";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A value is taken as it stands even if it looks like an option, so --fps swallows --seconds.
    // 4294967296 is one more than 32 bits can hold, and 500000 + 2 + 499999 is one recording over
    // the total limit though each number is allowed.
    for (const Case& c : std::vector<Case>{
             {{}, "no DIR given"},
             {{d, "other"}, "more than one DIR given"},
             {{d, "--bogus"}, "unknown option --bogus"},
             {{d, "-x"}, "unknown option -x"},
             {{d, "--junk=1"}, "unknown option --junk=1"},
             {{d, "--fps"}, "--fps needs a value"},
             {{d, "--fps", "--seconds", "3"},
              "--fps: expected a number from 1 to 30, got '--seconds'"},
             {{d, "--fps", "0", "--bogus"}, "--fps: expected a number from 1 to 30, got '0'"},
             {{d, "--seed", "4294967296"},
              "--seed: expected a number from 0 to 4294967295, got '4294967296'"},
             {{d, "--recordings", "1,2"}, "--recordings: expected S,D,E such as 2,1,1"},
             {{d, "--recordings", "1000001,0,0"},
              "--recordings: expected a number from 0 to 1000000, got '1000001'"},
             {{d, "--recordings", "500000,2,499999"},
              "--recordings: at most 1000000 recordings in all"},
             {{d, "--channels", "1,17"}, "--channels: expected a number from 1 to 16, got '17'"},
             {{d, "--picture", "720"}, "--picture: expected WxH such as 720x224"},
         }) {
        const auto r = test_support::runProgram(prog, c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        // The whole error text is compared, so a second message or a changed hint fails as well.
        EXPECT_EQ(r.err, std::string("make-sample-disk: ") + c.message +
                             "\nTry 'make-sample-disk --help'.\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(d));

    // A repeated option: the last value counts, as does "--opt=value".
    const auto r = test_support::runProgram(
        prog, {d, "--recordings", "2,2,2", "--recordings=1,0,0", "--seconds", "9", "--seconds", "1",
               "--channels", "3", "--no-audio"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readRecords(d + "/s/1110164700.l00").size(), 2u);  // 1 s x 2 fps x 1 channel
    // With 2,2,2 and one-second recordings, folder d would get its first recording at 1110164706.
    // Its absence shows that the later 1,0,0 replaced the earlier value.
    EXPECT_FALSE(fs::exists(d + "/d/1110164706.l00"));
}

}  // namespace
}  // namespace tarvel::sample
