#include "engine/export/mkv_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/export/mkv_file.h"
#include "engine/export/mp4_file.h"
#include "engine/export/picture_rules.h"
#include "engine/export/record_walker.h"
#include "engine/formats/recorder_signal.h"
#include "engine/render/shown_time.h"

namespace tarvel {

namespace {

constexpr int64_t kSecond = 1000;  // ms
// The recorder's 8-bit samples stay 8 bits: as unsigned PCM, the form the
// container has for 8-bit audio, a player decodes each stored sample b to the
// same 16-bit value b * 256 the .avi holds, at half the .avi's audio bytes.
constexpr size_t kBytesPerSample = 1;

std::string twoDigits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Whether mask pair `kind` (0 alarm, 1 motion, 2 video loss) names channel c (0..15).
bool maskHas(const std::array<uint8_t, 6>& m, int kind, int c) {
    const uint8_t byte = c < 8 ? m[2 * kind + 1] : m[2 * kind];
    return (byte >> (c % 8)) & 1u;
}

}  // namespace

MkvSink::MkvSink(const ExportRequest& request, JobReport& report, MkvForesight* counting)
    : request_(request), report_(report), counting_(counting), channels_(16) {
    for (int c = 0; c < 16; ++c)
        channels_[c].checked = request.channels.hasIndex(static_cast<size_t>(c));
    // Five blocks of the longest length, and room for a few more in a second.
    audioBytes_.reserve(2 * kAudioBlocksPerSecond * static_cast<size_t>(kAudioMaxBlock) *
                        kBytesPerSample);
    audio_.reserve(2 * kAudioBlocksPerSecond);
}

std::unique_ptr<ExportSink> MkvSink::countingTwin(JobReport& report) {
    // An encoder's output cannot be foreseen without encoding twice: the
    // .mp4's twin counts into .mkv files and only tells which channels have
    // a picture; the .mp4 is hashed after it closes.
    foresight_ = {};
    return std::make_unique<MkvSink>(request_, report, &foresight_);
}

void MkvSink::settled(int c) {
    if (channels_[c].file->finalAsWritten())
        report_.fileSettled(channels_[c].file->file(), c + 1);
}

void MkvSink::begin() {
    // A channel's file is created with its first picture.
    if (report_.observer())
        report_.observer()->onWritingStarted(request_.kind);
}

void MkvSink::picture(const Picture& p) {
    if (!p.inWindow)
        return;
    const int32_t length = p.payload.length;
    if (length == 0)
        return;  // carries nothing
    const int c = p.channel - 1;
    Channel& ch = channels_[c];
    if (!ch.checked || ch.dead)
        return;
    if (const auto refused = orderRefusal(p, ch.lastTime, ch.lastSeq)) {
        report_.leftOut(*refused, p.channel, p.time);
        return;
    }
    ch.lastTime = p.time;
    ch.lastSeq = p.seq;
    if (const auto refused = payloadRefusal(p)) {
        report_.skipped(*refused, p.channel, p.time);
        return;
    }
    advance(p.time);
    if (ch.dead)
        return;  // closing the second lost this channel's file
    if (p.time >= *open_) {
        if (ch.takenSecond != p.time) {
            ch.takenSecond = p.time;
            ch.taken = 0;
        }
        if (ch.taken >= kHeldPicturesMax) {
            report_.skipped(SkipReason::CrowdedSecond, p.channel, p.time);
            return;
        }
        ++ch.taken;
    }

    // The picture goes whole into the arena: header of its level, then the payload.
    const auto header = headers_.header(p.qualityLevel);
    const size_t offset = ch.arena.size();
    const size_t size = header.size() + static_cast<size_t>(length);
    ch.arena.resize(offset + size);
    std::memcpy(ch.arena.data() + offset, header.data(), header.size());
    // A counting twin muxes the picture's size only: its bytes change nothing
    // the file's head holds.
    const size_t got = counting_ ? static_cast<size_t>(length)
                                 : p.payload.file->readAt(static_cast<uint64_t>(p.payload.offset),
                                                          ch.arena.data() + offset + header.size(),
                                                          static_cast<size_t>(length));
    if (got != static_cast<size_t>(length)) {
        ch.arena.resize(offset);
        report_.skipped(SkipReason::PayloadUnreadable, p.channel, p.time);
        return;
    }
    Held h;
    h.offset = offset;
    h.size = size;
    h.picture = p;
    h.picture.payload.file = nullptr;  // the i file may be another by the time it is told
    std::memcpy(h.record.data(), p.record, kFrameRecordSize);
    if (p.time < *open_) {
        // Its second was written already (another channel moved on first).
        writeLate(c, h);
        ch.arena.resize(offset);
        return;
    }
    ch.held.push_back(h);
    if (ch.held.size() >= kHeldPicturesMax || ch.arena.size() >= kHeldBytesMax)
        flushCrowded();
}

void MkvSink::audio(const AudioBlock& b) {
    advance(b.time);
    HeldAudio a;
    a.offset = audioBytes_.size();
    a.size = kBytesPerSample * b.samples.size();
    const size_t k = audioTaken_++;
    // A block after the fifth of its second (or one whose second is over)
    // follows the one before it.
    a.atMs = k < static_cast<size_t>(kAudioBlocksPerSecond) && b.time == *open_
                 ? static_cast<int64_t>(k) * kSecond / kAudioBlocksPerSecond
                 : (k == 0 ? 0 : audioEnd_);
    a.durationMs = (static_cast<int64_t>(b.samples.size()) * kSecond + kAudioSamplesPerSecond / 2) /
                   kAudioSamplesPerSecond;
    audioEnd_ = a.atMs + a.durationMs;
    audioBytes_.resize(a.offset + a.size);
    uint8_t* dst = audioBytes_.data() + a.offset;
    for (size_t k2 = 0; k2 < b.samples.size(); ++k2)  // signed b -> unsigned b + 128
        dst[k2] = static_cast<uint8_t>(b.samples[k2] ^ 0x80u);
    audio_.push_back(a);
    if (audioBytes_.size() >= kHeldAudioBytesMax)
        flushCrowded();
}

void MkvSink::advance(int32_t t) {
    if (!open_) {
        open_ = t;
        return;
    }
    if (t <= *open_)
        return;
    closeSecond();
    open_ = t;
}

bool MkvSink::openChannel(int c, int32_t second) {
    Channel& ch = channels_[c];
    const bool mp4 = request_.kind == OutputKind::Mp4;
    const std::string name = mp4 ? mp4ChannelName(request_.outputName, c + 1)
                                 : mkvChannelName(request_.outputName, c + 1);
    bool created = false;
    if (mp4 && !counting_) {
        if (!ch.file) {
            auto file = std::make_unique<Mp4File>();
            file->heed([this] { return report_.goOn(); });
            ch.file = std::move(file);
        }
        created = ch.file->create(name);
    } else {
        if (!ch.file)
            ch.file = std::make_unique<MkvFile>(counting_ ? MkvFile::Mode::Counting
                                                          : MkvFile::Mode::Writing);
        const auto& head = foresight_.heads[static_cast<size_t>(c)];
        created = static_cast<MkvFile&>(*ch.file).create(name, head.empty() ? nullptr : &head);
    }
    if (!created) {
        report_.openFailed(ch.file->file());
        ch.dead = true;
        return false;
    }
    ch.opened = true;
    ch.origin = second;
    report_.fileOpened(name, c + 1);
    if (!ch.file->start(second, "Channel " + twoDigits(c + 1))) {
        lose(c);
        return false;
    }
    return true;
}

void MkvSink::textFor(int c, int32_t second) {
    Channel& ch = channels_[c];
    if (ch.lastText && *ch.lastText >= second)
        return;
    const int64_t at = (static_cast<int64_t>(second) - ch.origin) * kSecond;
    ch.file->text(at, kSecond, shownTime(second));
    ch.lastText = second;
    ch.endMs = std::max(ch.endMs, at + kSecond);
}

// Tells the watchers of the pictures written from the arena.
void MkvSink::reportHeld(Channel& ch, size_t written) {
    for (size_t k = 0; k < written; ++k) {
        Held& h = ch.held[k];
        h.picture.record = h.record.data();
        h.picture.complete = {ch.arena.data() + h.offset, h.size};
        report_.pictureWritten(h.picture);
    }
}

void MkvSink::writeSecond(int c, int32_t second) {
    Channel& ch = channels_[c];
    MediaFile& f = *ch.file;
    const int64_t base = (static_cast<int64_t>(second) - ch.origin) * kSecond;
    if (!ch.held.empty())
        textFor(c, second);
    const size_t n = ch.held.size();
    // A crowded second's pictures follow each other a millisecond apart, from
    // the one its batch before ended with.
    const int64_t share = static_cast<int64_t>(crowded_ ? kHeldPicturesMax : n);
    const int64_t first = crowded_ ? nextVideoTime(ch, base) : base;
    size_t a = 0;
    size_t written = 0;
    for (size_t k = 0; k <= n && f.ok(); ++k) {
        // A crowded second encodes up to a thousand pictures a channel:
        // pause and cancel are heard between any two of them (a file opened
        // for the second still gets its first).
        if (k > 0 && k < n && !report_.goOn())
            break;
        const int64_t at = k < n ? first + static_cast<int64_t>(k) * kSecond / share : INT64_MAX;
        // Audio first where both fall on the same moment.
        for (; a < audio_.size() && base + audio_[a].atMs <= at && f.ok(); ++a) {
            const HeldAudio& h = audio_[a];
            if (h.size == 0)
                continue;  // a block stored without samples still takes its place
            const int64_t pts = std::max(base + h.atMs, ch.lastAudioMs);
            f.audio(pts, h.durationMs, audioBytes_.data() + h.offset, h.size);
            ch.lastAudioMs = pts;
            ch.endMs = std::max(ch.endMs, pts + h.durationMs);
        }
        if (k == n)
            break;
        const Held& h = ch.held[k];
        const int64_t duration = kSecond / share;
        const int64_t pts = nextVideoTime(ch, at);
        f.video(pts, duration, ch.arena.data() + h.offset, h.size, h.picture.time);
        if (f.heldBack())
            break;
        if (f.pictureDamaged())
            report_.pictureDamaged(c + 1, h.picture.time);
        ch.lastVideoMs = pts;
        ch.anyVideo = true;
        ch.endMs = std::max(ch.endMs, pts + duration);
        written = k + 1;
    }
    if (!f.ok() || !f.endUnit()) {
        lose(c);
        return;
    }
    reportHeld(ch, written);
    count(c);
    settled(c);
}

void MkvSink::writeLate(int c, const Held& h) {
    Channel& ch = channels_[c];
    const int32_t second = h.picture.time;
    if (!ch.opened && !openChannel(c, second))
        return;
    if (ch.dead)
        return;
    // A picture stamped before the file's first second (its sound came
    // first) goes at the start, without a time text of its own.
    if (second >= ch.origin)
        textFor(c, second);
    const int64_t pts = nextVideoTime(
        ch, std::max<int64_t>(0, (static_cast<int64_t>(second) - ch.origin) * kSecond));
    ch.file->video(pts, kSecond, ch.arena.data() + h.offset, h.size, second);
    if (ch.file->heldBack())
        return;
    if (ch.file->pictureDamaged())
        report_.pictureDamaged(c + 1, second);
    ch.lastVideoMs = pts;
    ch.anyVideo = true;
    ch.endMs = std::max(ch.endMs, pts + kSecond);
    if (!ch.file->ok() || !ch.file->endUnit()) {
        lose(c);
        return;
    }
    Held told = h;
    told.picture.record = told.record.data();
    told.picture.complete = {ch.arena.data() + h.offset, h.size};
    report_.pictureWritten(told.picture);
    count(c);
    settled(c);
}

// A picture's time: where it falls, or just after the picture before it.
int64_t MkvSink::nextVideoTime(const Channel& ch, int64_t at) const {
    return ch.anyVideo && at <= ch.lastVideoMs ? ch.lastVideoMs + 1 : at;
}

void MkvSink::flushCrowded() {
    crowded_ = true;
    writeHeld(*open_);
    audio_.clear();
    audioBytes_.clear();
}

void MkvSink::closeSecond() {
    writeHeld(*open_);
    audio_.clear();
    audioBytes_.clear();
    audioTaken_ = 0;
    audioEnd_ = 0;
    crowded_ = false;
}

// Every channel's held pictures of `second` go out with the audio held.
void MkvSink::writeHeld(int32_t second) {
    for (int c = 0; c < 16; ++c) {
        Channel& ch = channels_[c];
        if (!ch.checked || ch.dead || report_.stopped()) {
            ch.held.clear();
            ch.arena.clear();
            continue;
        }
        if (!ch.opened && (!ch.held.empty() || opensOnAudio(c)))
            openChannel(c, second);
        if (ch.opened && !ch.dead)
            writeSecond(c, second);
        ch.held.clear();
        ch.arena.clear();
    }
}

bool MkvSink::opensOnAudio(int c) const {
    // A twin cannot know yet whether a picture follows: it opens every
    // channel on audio and tells afterwards which got one.
    if (!counting_ && !foresight_.pictured[static_cast<size_t>(c)])
        return false;
    return std::any_of(audio_.begin(), audio_.end(), [](const HeldAudio& a) { return a.size > 0; });
}

void MkvSink::count(int c) {
    Channel& ch = channels_[c];
    const uint64_t pos = ch.file->position();
    if (pos > ch.countedBytes) {
        report_.count(c, pos - ch.countedBytes);
        ch.countedBytes = pos;
    }
}

void MkvSink::lose(int c) {
    Channel& ch = channels_[c];
    ch.dead = true;
    if (!ch.file->file().ok() || ch.file->file().lostError())
        report_.outputLost(ch.file->file());
    else
        report_.outputFailed(ch.file->file().path(), ch.file->errorText());
}

// One chapter per recorded event of the window that names the channel,
// titled with its kinds, the channel and its time.
void MkvSink::addChapters(int c) {
    Channel& ch = channels_[c];
    std::vector<EventMark> marks;
    for (const EventMark& e : request_.events) {
        if (e.time < request_.windowStart || e.time > request_.windowEnd)
            continue;
        if (maskHas(e.masks, 0, c) || maskHas(e.masks, 1, c) || maskHas(e.masks, 2, c))
            marks.push_back(e);
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const EventMark& a, const EventMark& b) { return a.time < b.time; });
    marks.erase(std::unique(marks.begin(), marks.end(),
                            [](const EventMark& a, const EventMark& b) {
                                return a.time == b.time && a.masks == b.masks;
                            }),
                marks.end());
    static constexpr const char* kKinds[3] = {"Alarm", "Motion", "Video loss"};
    std::vector<int64_t> starts;
    for (const EventMark& e : marks)
        starts.push_back(
            std::clamp<int64_t>((static_cast<int64_t>(e.time) - ch.origin) * kSecond, 0, ch.endMs));
    for (size_t i = 0; i < marks.size(); ++i) {
        std::string title;
        for (int kind = 0; kind < 3; ++kind)
            if (maskHas(marks[i].masks, kind, c))
                title += (title.empty() ? "" : " + ") + std::string(kKinds[kind]);
        title += ", channel " + twoDigits(c + 1) + ", " + shownTime(marks[i].time);
        const int64_t end = i + 1 < marks.size() ? starts[i + 1] : ch.endMs;
        ch.file->addChapter(starts[i], std::max(starts[i], end), title);
    }
}

// Job end, also after a cancel or a loss: the open second goes out, then
// every file gets its chapters and index and is closed.
void MkvSink::finish() {
    if (open_ && !report_.stopped())
        closeSecond();
    for (int c = 0; c < 16; ++c) {
        Channel& ch = channels_[c];
        if (!ch.opened)
            continue;
        if (!ch.dead)
            addChapters(c);
        const std::string name = ch.file->file().path();
        const bool ok = ch.file->finish();
        if (counting_ && ok)
            counting_->heads[static_cast<size_t>(c)] = static_cast<MkvFile&>(*ch.file).head();
        if (counting_)
            counting_->pictured[static_cast<size_t>(c)] = ch.anyVideo;
        if (ch.file->rewritten())
            report_.fileRewritten(name, c + 1);
        if (ok)
            count(c);
        report_.fileClosed(name, c + 1, ok && !ch.dead);
        if (!ok && !ch.dead)
            lose(c);
    }
}

}  // namespace tarvel
