#include "engine/export/avi_sink.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/export/picture_rules.h"
#include "engine/export/record_walker.h"
#include "engine/formats/recorder_signal.h"

namespace tarvel {

namespace {

// The audio track: 8 kHz, each 8-bit sample b written as the 16-bit sample b * 256.
constexpr uint32_t kAudioBytesPerSecond = kAudioSamplesPerSecond * 2;  // 16-bit in the .avi
constexpr size_t kBytesPerSample = 2;
// One second of blocks of the longest accepted length: never overrun.
constexpr size_t kAudioBufferBytes = kAudioBlocksPerSecond * kAudioMaxBlock * kBytesPerSample;
// Index entries a picture may add to its part: its video and time chunks and
// the audio chunk a split before it may flush.
constexpr size_t kEntriesPerPicture = 3;
// A part is timed by its audio only when its chunks take more than this many
// bytes behind the header (a single picture's chunks and one audio flush fit
// below it); a shorter part keeps the header's timing.
constexpr uint64_t kAviTimedChunkBytes = 1742;
constexpr double kMicrosecondsPerSecond = 1000000.0;
constexpr double kMaxMicrosecondsPerFrame = 4294967295.0;  // the header field is 32 bits

}  // namespace

AviSink::AviSink(const std::string& saveName, const ChannelSet& channels,
                 const ExportLimits& limits, JobReport& report, AviForesight* counting)
    : saveName_(saveName),
      limits_(limits),
      report_(report),
      checked_(channels),
      counting_(counting),
      header_(buildAviHeader()),
      audioBuf_(kAudioBufferBytes, 0) {
    for (int c = 0; c < 16; ++c) {
        channels_.emplace_back(counting ? AviWriter::Mode::Counting : AviWriter::Mode::Writing);
        channels_[c].checked = channels.hasIndex(static_cast<size_t>(c));
    }
}

std::unique_ptr<ExportSink> AviSink::countingTwin(JobReport& report) {
    foresight_ = {};
    return std::make_unique<AviSink>(saveName_, checked_, limits_, report, &foresight_);
}

// Opens channel c's part ch.part, with the header the twin foresaw for it.
bool AviSink::openPart(int c) {
    Channel& ch = channels_[c];
    const std::string name = aviChannelName(saveName_, c + 1, ch.part);
    const auto& foreseen = foresight_.parts[static_cast<size_t>(c)];
    const AviHeader* header = static_cast<size_t>(ch.part) < foreseen.size()
                                  ? &foreseen[static_cast<size_t>(ch.part)]
                                  : nullptr;
    if (!ch.writer.open(name, header_, header)) {
        report_.openFailed(ch.writer.file());
        return false;
    }
    report_.fileOpened(name, c + 1);
    return true;
}

void AviSink::begin() {
    if (report_.observer())
        report_.observer()->onWritingStarted(OutputKind::Avi);
    for (int c = 0; c < 16; ++c) {
        if (!channels_[c].checked || !openPart(c))
            continue;  // the other channels go on
        report_.count(c, kAviHeaderBytes);
    }
}

void AviSink::picture(const Picture& p) {
    if (!p.inWindow)
        return;
    const int32_t length = p.payload.length;
    if (length == 0)
        return;  // carries nothing
    const int c = p.channel - 1;
    Channel& ch = channels_[c];
    if (!ch.writer.isOpen())
        return;
    if (const auto refused = payloadRefusal(p)) {
        report_.skipped(*refused, p.channel, p.time);
        return;
    }
    if (ch.writer.entries() + kEntriesPerPicture > limits_.aviIndexEntries) {
        split(c);
        if (report_.stopped() || !ch.writer.isOpen())
            return;
    }
    if (!ch.writer.videoChunk(prefixes_.prefix(p.qualityLevel), *p.payload.file,
                              static_cast<uint64_t>(p.payload.offset),
                              static_cast<uint32_t>(length))) {
        if (!ch.writer.ok()) {
            report_.outputLost(ch.writer.file());
            return;
        }
        report_.skipped(SkipReason::PayloadUnreadable, p.channel, p.time);
        return;
    }
    report_.pictureWritten(p);
    const uint32_t videoBytes =
        static_cast<uint32_t>(kJpegPrefixBytes) + static_cast<uint32_t>(length);
    report_.count(c, videoBytes);
    ch.partBytes += videoBytes;
    if (ch.partBytes >= limits_.aviPartBytes) {
        split(c);
        if (report_.stopped() || !ch.writer.isOpen())
            return;
    }
    ch.writer.timeChunk(p.time);
    constexpr uint32_t kTimeBytes = kAviChunkHeaderBytes + kAviTimeTextBytes;
    report_.count(c, kTimeBytes);
    ch.partBytes += kTimeBytes;
    ch.chunksEnd = ch.writer.dataEnd();
    ch.frames += 1;
    if (!ch.writer.ok())
        report_.outputLost(ch.writer.file());
    else
        settled(c);
}

void AviSink::audio(const AudioBlock& b) {
    uint8_t* dst = audioBuf_.data() + audioFill_;
    for (size_t k = 0; k < b.samples.size(); ++k) {  // 8-bit sample b -> 16-bit b * 256
        dst[kBytesPerSample * k] = 0;
        dst[kBytesPerSample * k + 1] = b.samples[k];
    }
    audioFill_ += kBytesPerSample * b.samples.size();
    ++audioBlocks_;
    if (audioBlocks_ == kAudioBlocksPerSecond)
        flushPending(true);
}

// Writes the collected audio to every checked channel: after a second's
// blocks (each part counts one second), or at job end and at a split (each
// part counts the bytes it received).
void AviSink::flushPending(bool fullSecond) {
    const uint32_t fill = static_cast<uint32_t>(audioFill_);
    for (int c = 0; c < 16; ++c) {
        Channel& ch = channels_[c];
        if (!ch.checked || !ch.writer.isOpen())
            continue;
        audioTo(c);
        if (!ch.writer.isOpen())
            continue;
        if (fullSecond) {
            report_.count(c, uint64_t{fill} + kAviChunkHeaderBytes);
            ch.partBytes += fill + kAviChunkHeaderBytes;
            ch.audioBytes += static_cast<int32_t>(kAudioBytesPerSecond);
        } else {
            report_.count(c, fill);
            ch.partBytes += fill;
            ch.audioBytes += static_cast<int32_t>(fill);
        }
        ch.chunksEnd = ch.writer.dataEnd();
        if (!ch.writer.ok())
            report_.outputLost(ch.writer.file());
        else
            settled(c);
    }
    audioBlocks_ = 0;
    audioFill_ = 0;
}

void AviSink::audioTo(int c) {
    Channel& ch = channels_[c];
    if (ch.writer.entries() + 1 > limits_.aviIndexEntries)
        reopen(c);
    if (ch.writer.isOpen())
        ch.writer.audioChunk(audioBuf_.data(), static_cast<uint32_t>(audioFill_));
}

void AviSink::split(int c) {
    // Pending audio belongs to every channel's file, not to the one splitting.
    if (audioBlocks_ > 0)
        flushPending(false);
    if (channels_[c].writer.isOpen())
        reopen(c);
}

// Closes channel c's part with its timing and opens the next one.
void AviSink::reopen(int c) {
    Channel& ch = channels_[c];
    closeTimed(c);
    ch.partBytes = 0;
    ch.frames = 0;
    ch.audioBytes = 0;
    ch.chunksEnd = 0;
    ch.part += 1;
    if (!openPart(c))
        return;
    ch.partBytes += kAviHeaderBytes;
}

void AviSink::closeTimed(int c) {
    Channel& ch = channels_[c];
    std::optional<AviTiming> timing;
    const int32_t seconds = ch.audioBytes / static_cast<int32_t>(kAudioBytesPerSecond);
    // Without counted audio there is nothing to time the frames by; the part
    // keeps the header's frame time.
    if (ch.frames > 0 && ch.chunksEnd > kAviHeaderBytes + kAviTimedChunkBytes && seconds > 0) {
        double us = std::floor(static_cast<double>(seconds) * kMicrosecondsPerSecond / ch.frames);
        us = std::min(us, kMaxMicrosecondsPerFrame);
        timing = AviTiming{static_cast<uint32_t>(us), static_cast<uint32_t>(ch.frames)};
    }
    const uint64_t indexBytes = ch.writer.indexBytes();
    const std::string name = ch.writer.path();
    const bool ok = ch.writer.close(timing);
    if (counting_)
        counting_->parts[static_cast<size_t>(c)].push_back(ch.writer.closedHeader());
    if (ch.writer.headerRewritten())
        report_.fileRewritten(name, c + 1);
    report_.count(c, indexBytes);
    report_.fileClosed(name, c + 1, ok);
    if (!ok)
        report_.outputLost(ch.writer.file());
}

// Job end, also after a cancel: pending audio to every channel, then close.
void AviSink::finish() {
    if (audioBlocks_ > 0)
        flushPending(false);
    for (int c = 0; c < 16; ++c)
        if (channels_[c].checked && channels_[c].writer.isOpen())
            closeTimed(c);
}

}  // namespace tarvel
