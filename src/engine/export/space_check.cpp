#include "engine/export/space_check.h"

#include <algorithm>
#include <cstdio>

#include "engine/export/export_sink.h"
#include "engine/export/mp4_file.h"
#include "engine/export/output_kind_table.h"
#include "engine/formats/avi_layout.h"
#include "engine/formats/drv_format.h"
#include "engine/formats/jpeg_picture.h"
#include "engine/formats/jpeg_prefix.h"
#include "engine/formats/recorder_signal.h"
#include "engine/io/free_space.h"
#include "engine/io/path_names.h"

namespace tarvel {

namespace {

uint64_t atLeastOne(uint64_t n) {
    return std::max<uint64_t>(n, 1);
}

// What each part of a split kind holds besides its blocks: the bytes of a
// part with nothing in it.
uint64_t partHeaderBytes(OutputKind kind) {
    return outputKindFacts(kind).headerBytes.value_or(0);
}

// The manifest's JSON, generously: its fixed fields and the source root (a
// path, escaped); per source file (l and i of every listed recording) its
// path escaped six bytes to one and its size, time, sum or error; per channel
// its tallies and per gap of its timing report two times; per output file its
// name escaped, size and sum. The sums file holds a line per output file.
constexpr uint64_t kManifestFixedBytes = 32 << 10;
constexpr uint64_t kEscapedBytesPerByte = 6;
constexpr uint64_t kSourceEntryBytes = 512;
constexpr uint64_t kChannelEntryBytes = 2048;
constexpr uint64_t kGapEntryBytes = 192;
constexpr uint64_t kFileEntryBytes = 384;
constexpr uint64_t kSumsLineBytes = 64 + 3;
// The report's page: its style, headings and tables without rows (some 60 KB).
constexpr uint64_t kReportPageBytes = 128 << 10;
// The longest file name a job of this save name writes: a far part's name.
constexpr uint64_t kPartNameExtraBytes = 16;
// Matroska's framing, generously: per block its element head, track, time and
// flags, a share of a cluster head with its CRC, and a cue point; per file the
// headers, track entries, tags, seek head and the space the muxer reserves.
constexpr uint64_t kMkvFixedBytes = 16 << 10;
constexpr uint64_t kMkvBlockBytes = 96;
constexpr uint64_t kMkvTextBlockBytes = 128;  // a time text with its duration
constexpr uint64_t kMkvChapterBytes = 256;
// A gap is longer than two seconds and gaps do not overlap.
constexpr int64_t kShortestGapSeconds = 3;
// The .mp4: the encoder's rate cap bounds the pictures of a second by the
// cap's rate and those of a run of seconds with pictures by that and its
// buffer (a time without pictures refills the buffer, at most whole), an
// eighth on top for the encoder's own estimate; each picture's framing and
// index entry a kilobyte. Audio: an AAC frame of 1,024
// samples takes at most 768 bytes (the format's most for one channel) and its
// index entry; silence filling a time without audio, a few bytes a frame,
// for at most the first ten seconds of each time without audio, then a
// frame every two days. A gap's card: its first (key) picture and a repeat
// every two hours.
constexpr uint64_t kStillExifBytes = 1024;
constexpr uint64_t kStillViewBytes =
    kPictureWidth * kPictureHeight * 3 + kPictureHeight + (64 << 10);
constexpr uint64_t kMp4FixedBytes = 64 << 10;
constexpr uint64_t kMp4PictureBytes = 1024;
constexpr uint64_t kMp4RateBytesPerSecond = Mp4File::kMaxRateBits / 8;
constexpr uint64_t kMp4BufferBytes = Mp4File::kBufferBits / 8;
constexpr uint64_t kMp4AudioFrameBytes = 768 + 16;
constexpr uint64_t kMp4SilenceBytesPerSecond = 8 * 32;
constexpr uint64_t kMp4CardBytes = 64 << 10;
constexpr uint64_t kMp4CardRepeatBytes = 512;
constexpr uint64_t kMp4TextBytes = 64;
constexpr uint64_t kMp4SilenceFilledSeconds = 10;
constexpr uint64_t kMp4SilenceStepSeconds = 2 * 24 * 3600;
constexpr uint64_t kMp4CardRepeatSeconds = 2 * 3600;

std::string mbText(uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
    return buf;
}

}  // namespace

SpaceBound drvSpaceBound(const RunTally& tally, const ExportLimits& limits) {
    SpaceBound b;
    const uint64_t pictures = static_cast<uint64_t>(tally.pictureCount());
    uint64_t blocks = pictures * kDrvBlockOverhead;
    for (uint64_t n : tally.pictureBytes)
        blocks += n;
    // A part ends when the next block would carry it past the limit: each
    // part but the last holds more than the limit less the largest block.
    // Blocks above the limit: two parts with blocks in a row hold more than
    // the limit, and the first part may end with its header alone.
    const uint64_t limit = atLeastOne(limits.drvPartBytes);
    const uint64_t largest = kDrvBlockOverhead + tally.largestPicture;
    uint64_t parts = 1;
    if (blocks > limit)
        parts = largest < limit ? blocks / (limit - largest) + 1
                                : std::min(pictures + 1, 2 * blocks / limit + 2);
    b.bytes = blocks + parts * partHeaderBytes(OutputKind::Drv);
    b.files = parts;
    return b;
}

SpaceBound aviSpaceBound(const RunTally& tally, const ChannelSet& channels,
                         const ExportLimits& limits) {
    SpaceBound b;
    // Every audio flush takes at least one block and goes to every channel.
    const uint64_t flushes = static_cast<uint64_t>(tally.audioBlocks);
    const uint64_t audio =
        flushes * kAviChunkHeaderBytes + 2 * tally.audioSamples;  // samples become 16-bit
    constexpr uint64_t kTimeChunk = kAviChunkHeaderBytes + kAviTimeTextBytes;
    for (size_t c = 0; c < 16; ++c) {
        if (!channels.hasIndex(c))
            continue;
        const uint64_t pictures = static_cast<uint64_t>(tally.pictures[c]);
        // Chunk bytes as the writer counts them towards a part's size (a
        // video chunk is never longer than its prefix and payload).
        const uint64_t data =
            pictures * (kJpegPrefixBytes + kTimeChunk) + tally.pictureBytes[c] + audio;
        const uint64_t entries = 2 * pictures + flushes;
        // A part ends when its counted bytes (header included) reach the
        // part size, or when its index could not take a picture's entries.
        const uint64_t parts =
            1 +
            data / atLeastOne(limits.aviPartBytes > kAviHeaderBytes
                                  ? limits.aviPartBytes - kAviHeaderBytes
                                  : 1) +
            entries / atLeastOne(limits.aviIndexEntries > 2 ? limits.aviIndexEntries - 2 : 1);
        b.bytes += parts * partHeaderBytes(OutputKind::Avi) + data + entries * kAviIndexEntryBytes;
        b.files += parts;
    }
    return b;
}

SpaceBound mkvSpaceBound(const RunTally& tally, const ExportRequest& request) {
    SpaceBound b;
    // Every channel's file carries the whole audio, a byte a sample, a time
    // text per second in which it has a picture (so no more texts than
    // pictures, nor than seconds in the window: a wide window over a few
    // recordings costs nothing) and every event as a chapter.
    const uint64_t audio =
        static_cast<uint64_t>(tally.audioBlocks) * kMkvBlockBytes + tally.audioSamples;
    const int64_t span = static_cast<int64_t>(request.windowEnd) - request.windowStart + 1;
    const uint64_t seconds = static_cast<uint64_t>(std::max<int64_t>(span, 0));
    const uint64_t chapters = request.events.size() * kMkvChapterBytes;
    for (size_t c = 0; c < 16; ++c) {
        if (!request.channels.hasIndex(c))
            continue;
        const uint64_t pictures = static_cast<uint64_t>(tally.pictures[c]);
        const uint64_t texts = std::min(pictures, seconds) * kMkvTextBlockBytes;
        b.bytes += kMkvFixedBytes + pictures * (kJpegCompleteHeaderBytes + kMkvBlockBytes) +
                   tally.pictureBytes[c] + audio + texts + chapters;
        b.files += 1;
    }
    return b;
}

SpaceBound mp4SpaceBound(const RunTally& tally, const ExportRequest& request) {
    SpaceBound b;
    const uint64_t audioFrames = tally.audioSamples / 1024 + tally.audioBlocks + 2;
    const int64_t span = static_cast<int64_t>(request.windowEnd) - request.windowStart + 1;
    const uint64_t seconds = static_cast<uint64_t>(std::max<int64_t>(span, 0));
    // Each time without audio lies before a block or at the file's end.
    const uint64_t silences = static_cast<uint64_t>(tally.audioBlocks) + 1;
    const uint64_t silenceSeconds = std::min(seconds, silences * kMp4SilenceFilledSeconds);
    const uint64_t silenceSteps = seconds / kMp4SilenceStepSeconds + 2 * silences;
    const uint64_t audio = audioFrames * kMp4AudioFrameBytes +
                           silenceSeconds * kMp4SilenceBytesPerSecond +
                           silenceSteps * kMp4AudioFrameBytes;
    const uint64_t chapters = request.events.size() * kMkvChapterBytes;
    for (size_t c = 0; c < 16; ++c) {
        if (!request.channels.hasIndex(c))
            continue;
        const uint64_t pictures = static_cast<uint64_t>(tally.pictures[c]);
        const uint64_t pictureSeconds =
            std::min({pictures, seconds, static_cast<uint64_t>(tally.pictureSeconds[c])});
        const uint64_t texts = pictureSeconds * kMp4TextBytes;
        const uint64_t gaps = std::min(pictures, seconds / kShortestGapSeconds + 1);
        // Runs of seconds with pictures: each but the last ends before a
        // second without.
        const uint64_t runs = std::min(pictureSeconds, (seconds + 1) / 2 + 1);
        const uint64_t video =
            (kMp4RateBytesPerSecond * pictureSeconds + kMp4BufferBytes * (runs + 1)) * 9 / 8;
        const uint64_t cards =
            gaps * kMp4CardBytes + (seconds / kMp4CardRepeatSeconds + gaps) * kMp4CardRepeatBytes;
        b.bytes +=
            kMp4FixedBytes + pictures * kMp4PictureBytes + video + audio + texts + chapters + cards;
        b.files += 1;
    }
    return b;
}

SpaceBound stillSpaceBound(const RunTally& tally, const ChannelSet& channels) {
    SpaceBound b;
    for (size_t c = 0; c < 16; ++c) {
        if (!channels.hasIndex(c) || tally.pictures[c] == 0)
            continue;
        // The picture with its EXIF block, and its view as a PNG (at most
        // the raw pixels, a filter byte a row and the format's blocks).
        b.bytes +=
            kJpegCompleteHeaderBytes + kStillExifBytes + tally.largestPicture + kStillViewBytes;
        b.files += 2;
    }
    return b;
}

SpaceBound outputSpaceBound(const ExportRequest& request, const RunTally& tally,
                            const ExportLimits& limits) {
    switch (request.kind) {
        case OutputKind::Drv:
            return drvSpaceBound(tally, limits);
        case OutputKind::Avi:
            return aviSpaceBound(tally, request.channels, limits);
        case OutputKind::Mkv:
            return mkvSpaceBound(tally, request);
        case OutputKind::Still:
            return stillSpaceBound(tally, request.channels);
        case OutputKind::Mp4:
            return mp4SpaceBound(tally, request);
    }
    return {};
}

SpaceBound manifestSpaceBound(const ExportRequest& request, const RunTally& tally,
                              uint64_t outputs) {
    SpaceBound b;
    b.files = 2;
    b.bytes = kManifestFixedBytes;
    for (const std::string& l : request.recordings)
        b.bytes += 2 * (kEscapedBytesPerByte * l.size() + kSourceEntryBytes);
    const int64_t span = static_cast<int64_t>(request.windowEnd) - request.windowStart;
    const uint64_t gapsInWindow =
        static_cast<uint64_t>(std::max<int64_t>(span, 0)) / kShortestGapSeconds + 1;
    for (size_t c = 0; c < 16; ++c) {
        if (!request.channels.hasIndex(c) && tally.pictures[c] == 0)
            continue;
        const uint64_t gaps = std::min(static_cast<uint64_t>(tally.pictures[c]), gapsInWindow);
        b.bytes += kChannelEntryBytes + gaps * kGapEntryBytes;
    }
    const uint64_t name = baseOf(request.outputName).size() + kPartNameExtraBytes;
    b.bytes += outputs * ((kEscapedBytesPerByte + 1) * name + kFileEntryBytes + kSumsLineBytes);
    return b;
}

SpaceBound recordSpaceBound(const ExportRequest& request, const RunTally& tally, uint64_t outputs) {
    // The report holds what the manifest holds, as rows, and its page.
    SpaceBound b = manifestSpaceBound(request, tally, outputs);
    b.bytes += b.bytes + kReportPageBytes;
    b.files += 1;
    return b;
}

SpaceBound exportSpaceBound(const ExportRequest& request, const RunTally& tally,
                            const ExportLimits& limits) {
    SpaceBound need = outputSpaceBound(request, tally, limits);
    need += recordSpaceBound(request, tally, need.files);
    return need;
}

SpaceCheck checkSpace(const ExportRequest& request, const RunTally& tally,
                      const ExportLimits& limits, uint64_t replaced) {
    SpaceCheck check;
    check.folder = folderOf(request.outputName);
    check.replacedBytes = replaced;
    const SpaceBound outputs = outputSpaceBound(request, tally, limits);
    const SpaceBound record = recordSpaceBound(request, tally, outputs.files);
    uint64_t blockBytes = 4096;
    if (const auto free = folderFreeSpace(check.folder)) {
        blockBytes = free->blockBytes;
        check.availableBytes = free->availableBytes;
    }
    check.recordBytes = record.bytes + record.files * blockBytes;
    check.neededBytes = outputs.bytes + outputs.files * blockBytes + check.recordBytes;
    check.checked = true;
    return check;
}

SpaceCheck estimateSpace(const ExportRequest& request, JobControl& control,
                         const ExportLimits& limits) {
    const ChannelTags tags(request.channels);
    if (!tags.any())
        return {};
    ChannelCounters counters;
    JobReport report(nullptr, counters, {});
    LFileReader lfile(1 << 20);
    const bool audio = outputKindFacts(request.kind).audioTrack;
    const RecordRun run =
        locateRun(request, tags, audio, lfile, control, report, request.kind == OutputKind::Still);
    if (!run.found || control.cancelRequested())
        return {};
    SpaceCheck check = checkSpace(request, run.tally, limits);
    if (request.outputName.empty())
        check.availableBytes.reset();
    return check;
}

std::string describe(const SpaceCheck& check) {
    if (!check.checked || check.fits())
        return {};
    return "Not enough free space in " + check.folder + ": the export needs up to " +
           mbText(check.neededBytes) + " MB (" + std::to_string(check.neededBytes) + " bytes), " +
           mbText(*check.availableBytes) + " MB (" + std::to_string(*check.availableBytes) +
           " bytes) are free" +
           (check.replacedBytes == 0
                ? std::string()
                : " and the files it replaces hold " + mbText(check.replacedBytes) + " MB (" +
                      std::to_string(check.replacedBytes) + " bytes)") +
           ".";
}

}  // namespace tarvel
