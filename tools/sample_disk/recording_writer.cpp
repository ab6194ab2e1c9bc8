// One recording on a sample disk: l file of 64-byte records, i file of payloads,
// x file of 22-byte event records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include "engine/io/file_io.h"
#include "sample_disk/internal.h"
#include "sample_disk/sample_disk.h"

namespace tarvel::sample {
namespace {

// Pads with zeros, so 42 becomes 0000000042 and names sort in time order. The largest int32_t has
// ten digits, so the result is never longer.
std::string tenDigits(int32_t t) {
    if (t < 0)
        throw std::invalid_argument("negative time has no ten-digit name");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%010d", t);
    return buf;
}

// Folder "d", start 42, suffix 3 and kind 'l' give "d/0000000042.l03". An empty folder gives a
// path relative to the current directory.
std::string recordingPath(const std::string& folder, int32_t start, int suffix, char kind) {
    if (suffix < 0 || suffix > 99)
        throw std::invalid_argument("suffix must be 0..99");
    char tail[8];
    std::snprintf(tail, sizeof tail, ".%c%02d", kind, suffix);
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + tenDigits(start) + tail;
}

// Bytes the export passes through untouched get a recognisable pattern, so a test
// can see that they travel unchanged.
void fillSpareBytes(FrameRecord& r) {
    // Reads frameTime, frameSeq and channelTag, so callers set these first; they make the pattern
    // differ from record to record.
    const uint32_t base = static_cast<uint32_t>(r.frameTime) * 31u + r.frameSeq * 7u + r.channelTag;
    auto put = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            r.raw[i] = static_cast<uint8_t>(base + i * 29u);
    };
    // Each range excludes its end. Bytes 44, 48, 49 and 51 lie between the ranges and keep what
    // they held.
    put(12, 44);
    put(45, 48);
    put(50, 51);
    put(52, 56);
}

void checkClosed(OutputFile& f) {
    if (!f.close())
        throw std::runtime_error(f.error() ? f.error()->message() : "close failed");
}

}  // namespace

// Read as a big-endian 16-bit number, bit c - 1 stands for channel c: {1, 10} gives bytes 0x02,
// 0x01. Duplicates change nothing and an empty list gives two zero bytes.
std::array<uint8_t, 2> maskOf(const std::vector<int>& channels) {
    std::array<uint8_t, 2> m{};
    for (int c : channels) {
        if (c < 1 || c > 16)
            throw std::invalid_argument("channel must be 1..16");
        if (c <= 8)
            m[1] |= static_cast<uint8_t>(1u << (c - 1));
        else
            m[0] |= static_cast<uint8_t>(1u << (c - 9));
    }
    return m;
}

std::array<uint8_t, 2> maskOf(std::initializer_list<int> channels) {
    return maskOf(std::vector<int>(channels));
}

// The masks are stored as raw bytes in the order A, M, V, followed by comma-separated text and a
// newline. A negative time throws from tenDigits.
std::array<uint8_t, 22> encodeXRecord(const XEvent& e) {
    std::array<uint8_t, 22> r{};
    r[0] = e.maskA[0];
    r[1] = e.maskA[1];
    r[2] = e.maskM[0];
    r[3] = e.maskM[1];
    r[4] = e.maskV[0];
    r[5] = e.maskV[1];
    r[6] = ',';
    const std::string t = tenDigits(e.time);
    if (t.size() != 10)
        throw std::invalid_argument("event time has more than ten digits");
    // Fills bytes 7 to 16 exactly, just short of the comma at 17.
    std::copy(t.begin(), t.end(), r.begin() + 7);
    r[17] = ',';
    r[18] = static_cast<uint8_t>(e.entryFlag);
    r[19] = ',';
    r[20] = static_cast<uint8_t>(e.kind);
    r[21] = '\n';
    return r;
}

// Has the same 22-byte size as an event record but consists of digits only: a count of 7 gives
// nineteen zeros, then 07. Counts above 99 are written as 99, since only two digits are kept for
// them.
std::array<uint8_t, 22> xTrailer(int count) {
    std::array<uint8_t, 22> r{};
    std::fill(r.begin(), r.begin() + 19, '0');
    count = std::clamp(count, 0, 99);
    r[19] = static_cast<uint8_t>('0' + count / 10);
    r[20] = static_cast<uint8_t>('0' + count % 10);
    r[21] = '\n';
    return r;
}

// The tone repeats every 96000 samples (the sine every 8000, the loudness
// steps every 1600 in a cycle of twelve), so a block is known by where it
// starts in that period: each is computed once, however many recordings a
// disk holds.
namespace {
// Reduces the start to its place in the period, so sample 100000 shares the block of sample 4000.
// The cache is per thread and needs no lock. The returned reference holds until a later call on
// the same thread clears the map, so use it before asking for another block.
const std::vector<uint8_t>& sharedTone(uint64_t firstSample, int samples) {
    constexpr uint64_t kPeriod = 12 * kAudioSamplesPerSecond;
    thread_local std::map<std::pair<uint64_t, int>, std::vector<uint8_t>> blocks;
    const std::pair<uint64_t, int> key{firstSample % kPeriod, samples};
    if (auto it = blocks.find(key); it != blocks.end())
        return it->second;
    if (blocks.size() >= 512)
        blocks.clear();  // odd starting points (hand-made fixtures) stay bounded
    return blocks.emplace(key, toneSamples(key.first, samples)).first->second;
}
}  // namespace

// Produces unsigned 8-bit samples centred on 128. The amplitude runs from 40 to 62, so values stay
// within 66..190 and the cast cannot overflow. A negative count gives an empty block.
std::vector<uint8_t> toneSamples(uint64_t firstSample, int samples) {
    // 440 Hz divides 8000 samples evenly over one second: one table serves all.
    static const std::vector<double> kSecond = [] {
        std::vector<double> s(kAudioSamplesPerSecond);
        const double pi = std::acos(-1.0);
        for (int i = 0; i < kAudioSamplesPerSecond; ++i)
            s[i] = std::sin(2 * pi * 440 * i / kAudioSamplesPerSecond);
        return s;
    }();
    std::vector<uint8_t> out(static_cast<size_t>(std::max(0, samples)));
    for (size_t k = 0; k < out.size(); ++k) {
        const uint64_t n = firstSample + k;
        // Works from the absolute sample number, so consecutive blocks join without a break. With
        // 1600-sample blocks, n = 3200 is in block 2 and gets amplitude 44.
        const double amplitude = 40.0 + 2.0 * static_cast<double>((n / kAudioBlockSamples) % 12);
        out[k] = static_cast<uint8_t>(
            std::lround(128.0 + amplitude * kSecond[n % kAudioSamplesPerSecond]));
    }
    return out;
}

struct RecordingWriter::Impl {
    std::string lPath, iPath, xPath;
    int32_t startTime;
    // Buffers big enough to keep writes few, small enough that a disk of a
    // million short recordings does not spend its time preparing them.
    OutputFile l{1 << 16}, i{1 << 18};
    // Also the offset at which the next payload will start.
    int64_t iSize = 0;
    // Counts only what passes through writeRecord; raw bytes from addLBytes are left out.
    int64_t records = 0;
    int64_t lBytes = 0, xBytes = 0;
    std::vector<XEvent> events;
    // Next picture number per channel, indexed by channel - 1.
    std::array<int, 16> picturesShown{};
    // One position for all audio tags: each block continues the tone where the previous one ended,
    // whatever its tag.
    uint64_t audioSamples = 0;
    // audioSeq numbers the blocks that share this time; the starting value stands for no audio
    // yet.
    int32_t audioSecond = std::numeric_limits<int32_t>::min();
    uint16_t audioSeq = 0;
    int width = 720, height = 224;
    uint32_t seed = 1;
    bool finished = false;

    void writeRecord(const FrameRecord& r) {
        const auto bytes = encodeFrameRecord(r);
        l.write(bytes.data(), bytes.size());
        lBytes += static_cast<int64_t>(bytes.size());
        ++records;
    }
    // Returns where the payload begins, for the record's dataOffset. An empty payload writes
    // nothing and gets the current end of the file.
    int32_t appendPayload(const std::vector<uint8_t>& p) {
        // Checked before writing, so a refused payload leaves the i file and iSize unchanged. The
        // limit also keeps offsets and lengths within the record's 32-bit fields.
        if (iSize + static_cast<int64_t>(p.size()) > std::numeric_limits<int32_t>::max())
            throw std::runtime_error("i file would pass 2 GiB: " + iPath);
        const auto offset = static_cast<int32_t>(iSize);
        if (p.empty())
            return offset;  // OutputFile::write must not see a null pointer
        i.write(p.data(), p.size());
        iSize += static_cast<int64_t>(p.size());
        return offset;
    }
    std::shared_ptr<const std::vector<uint8_t>> picture(int channel, int quality) {
        if (channel < 1 || channel > 16)
            throw std::invalid_argument("channel must be 1..16");
        // Advances the channel's own counter, so its ninth picture is the first again and comes
        // from the cache.
        const int frame = picturesShown[channel - 1]++ % kPictureCycle;
        return sharedJpegPayload(quality, width, height, seed, channel, frame);
    }
};

RecordingWriter::RecordingWriter(const std::string& folder, int32_t startTime, int suffix)
    : impl_(new Impl) {
    impl_->startTime = startTime;
    impl_->lPath = recordingPath(folder, startTime, suffix, 'l');
    impl_->iPath = recordingPath(folder, startTime, suffix, 'i');
    impl_->xPath = recordingPath(folder, startTime, suffix, 'x');
    std::error_code ec;
    // The error code is ignored on purpose: if the folder is unusable, the create calls below fail
    // and report it.
    std::filesystem::create_directories(folder, ec);
    if (!impl_->l.create(impl_->lPath) || !impl_->i.create(impl_->iPath)) {
        const auto& err = impl_->l.error() ? impl_->l.error() : impl_->i.error();
        // Copied out before impl_ is deleted, because err may refer to an object inside it.
        std::string msg = err ? err->message() : "cannot create recording in " + folder;
        // The destructor does not run when a constructor throws, so the memory is released here.
        delete impl_;
        throw std::runtime_error(msg);
    }
}

// Finishes a recording the caller left open. Exceptions are swallowed, since one leaving a
// destructor would end the program; a caller who wants to hear of failures must call finish
// itself.
RecordingWriter::~RecordingWriter() {
    if (!impl_->finished) {
        try {
            finish();
        } catch (...) {
        }
    }
    delete impl_;
}

// Affects later pictures only and restarts all sixteen channels at the same picture. The size is
// not checked until sharedJpegPayload is next called.
void RecordingWriter::setPicture(int width, int height, uint32_t seed, int firstPicture) {
    impl_->width = width;
    impl_->height = height;
    impl_->seed = seed;
    // The second remainder brings negative numbers into 0..7: -1 becomes 7, and 10 becomes 2.
    impl_->picturesShown.fill(((firstPicture % kPictureCycle) + kPictureCycle) % kPictureCycle);
}

// Moves the tone only; the block numbering within a second goes on as before.
void RecordingWriter::setAudioPosition(uint64_t sample) {
    impl_->audioSamples = sample;
}

void RecordingWriter::addVideo(int channel, int32_t time, uint16_t seq, int quality) {
    addVideo(channel, time, seq, quality, {}, {}, {});
}

void RecordingWriter::addVideo(int channel, int32_t time, uint16_t seq, int quality,
                               const std::array<uint8_t, 2>& maskA,
                               const std::array<uint8_t, 2>& maskV,
                               const std::array<uint8_t, 2>& maskM) {
    if (channel < 1 || channel > 16)
        throw std::invalid_argument("channel must be 1..16");
    FrameRecord r;
    r.frameTime = time;
    r.frameSeq = seq;
    r.channelTag = channelTag(channel);
    r.eventMaskA = maskA;
    r.eventMaskV = maskV;
    r.eventMaskM = maskM;
    r.qualityLevel = static_cast<uint8_t>(quality);
    r.frameKind = kFrameKindVideo;
    // Comes after time, sequence and tag are set, as the pattern is computed from them.
    fillSpareBytes(r);
    const auto payload = impl_->picture(channel, quality);
    // The payload goes first, so if it is refused no record is written that points to missing
    // data.
    r.dataOffset = impl_->appendPayload(*payload);
    r.dataLength = static_cast<int32_t>(payload->size());
    impl_->writeRecord(r);
}

// Keeps the caller's record apart from offset and length, and returns it as written so a test can
// compare. pictureChannel only chooses the picture and may differ from the record's own tag.
FrameRecord RecordingWriter::addVideoRecord(FrameRecord rec, int pictureChannel) {
    const auto payload = impl_->picture(pictureChannel, rec.qualityLevel);
    rec.dataOffset = impl_->appendPayload(*payload);
    rec.dataLength = static_cast<int32_t>(payload->size());
    impl_->writeRecord(rec);
    return rec;
}

void RecordingWriter::addAudio(uint8_t tag, int32_t time, int samples) {
    if (samples < 0)
        throw std::invalid_argument("negative sample count");
    Impl& m = *impl_;
    // Blocks at times 100, 100, 101 are numbered 0, 1, 0. Only the previous time is remembered, so
    // going back to an earlier one also starts at 0.
    if (time != m.audioSecond) {
        m.audioSecond = time;
        m.audioSeq = 0;
    }
    FrameRecord r;
    r.frameTime = time;
    r.frameSeq = m.audioSeq++;
    r.channelTag = tag;
    r.frameKind = kFrameKindAudio;
    fillSpareBytes(r);
    const auto& block = sharedTone(m.audioSamples, samples);
    m.audioSamples += static_cast<uint64_t>(samples);
    r.dataOffset = m.appendPayload(block);
    // One byte per sample, so the sample count is the byte length too.
    r.dataLength = samples;
    m.writeRecord(r);
}

// With keepOffsets the record's own offset and length are written unchanged, even if they do not
// describe this payload, which is still appended.
void RecordingWriter::addRecord(FrameRecord rec, const std::vector<uint8_t>& payload,
                                bool keepOffsets) {
    const int32_t offset = impl_->appendPayload(payload);
    if (!keepOffsets) {
        rec.dataOffset = offset;
        rec.dataLength = static_cast<int32_t>(payload.size());
    }
    impl_->writeRecord(rec);
}

// Puts raw bytes between records, for instance a partial one. They count in bytesWritten but not
// in recordCount.
void RecordingWriter::addLBytes(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) {
        impl_->l.write(bytes.data(), bytes.size());
        impl_->lBytes += static_cast<int64_t>(bytes.size());
    }
}

// Adds bytes that no record refers to; later payloads start after them, and the size limit applies
// as well.
void RecordingWriter::addIBytes(const std::vector<uint8_t>& bytes) {
    impl_->appendPayload(bytes);
}

// Events wait in memory until finish writes them in the order added, so an invalid time shows up
// only there.
void RecordingWriter::addEvent(const XEvent& e) {
    impl_->events.push_back(e);
}

// Only the first call has an effect: after finish with writeX false, a second call cannot add the
// x file.
void RecordingWriter::finish(bool writeX, bool writeTrailer) {
    Impl& m = *impl_;
    if (m.finished)
        return;
    // Set before anything can fail, so the destructor does not try again after an exception.
    m.finished = true;
    // Both files are closed before either result is checked, so a failure in one does not leave
    // the other open.
    const bool lOk = m.l.close();
    const bool iOk = m.i.close();
    if (!lOk || !iOk) {
        const auto& err = !lOk ? m.l.error() : m.i.error();
        throw std::runtime_error(err ? err->message() : "recording not written");
    }
    if (!writeX)
        return;
    OutputFile x(4096);
    if (!x.create(m.xPath))
        throw std::runtime_error(x.error() ? x.error()->message() : "cannot create " + m.xPath);
    // An entry with flag '0' stands for the recording itself. If the caller supplied none, one
    // with the start time is written ahead of the events.
    const bool hasOwn = std::any_of(m.events.begin(), m.events.end(),
                                    [](const XEvent& e) { return e.entryFlag == '0'; });
    if (!hasOwn) {
        XEvent own;
        own.time = m.startTime;
        own.entryFlag = '0';
        own.kind = '2';
        const auto rec = encodeXRecord(own);
        x.write(rec.data(), rec.size());
        m.xBytes += static_cast<int64_t>(rec.size());
    }
    int count = 0;
    for (const XEvent& e : m.events) {
        const auto rec = encodeXRecord(e);
        x.write(rec.data(), rec.size());
        m.xBytes += static_cast<int64_t>(rec.size());
        // The trailer counts events without the recording's own entry. Two events flagged '1' give
        // four records with the trailer, 88 bytes, and a count of 02.
        if (e.entryFlag != '0')
            ++count;
    }
    if (writeTrailer) {
        const auto rec = xTrailer(count);
        x.write(rec.data(), rec.size());
        m.xBytes += static_cast<int64_t>(rec.size());
    }
    checkClosed(x);
}

std::string RecordingWriter::lPath() const {
    return impl_->lPath;
}
std::string RecordingWriter::iPath() const {
    return impl_->iPath;
}
std::string RecordingWriter::xPath() const {
    return impl_->xPath;
}
int64_t RecordingWriter::iSize() const {
    return impl_->iSize;
}
// Counts bytes as they are handed over, including raw ones; the x file adds nothing until finish
// writes it.
int64_t RecordingWriter::bytesWritten() const {
    return impl_->lBytes + impl_->iSize + impl_->xBytes;
}
int64_t RecordingWriter::recordCount() const {
    return impl_->records;
}

}  // namespace tarvel::sample
