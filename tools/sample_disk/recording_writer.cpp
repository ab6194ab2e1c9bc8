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

std::string ten_digits(int32_t t) {
    if (t < 0)
        throw std::invalid_argument("negative time has no ten-digit name");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%010d", t);
    return buf;
}

std::string recording_path(const std::string& folder, int32_t start, int suffix, char kind) {
    if (suffix < 0 || suffix > 99)
        throw std::invalid_argument("suffix must be 0..99");
    char tail[8];
    std::snprintf(tail, sizeof tail, ".%c%02d", kind, suffix);
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + ten_digits(start) + tail;
}

// Bytes the export passes through untouched get a recognisable pattern, so a test
// can see that they travel unchanged.
void fill_spare_bytes(FrameRecord& r) {
    const uint32_t base = static_cast<uint32_t>(r.frameTime) * 31u + r.frameSeq * 7u + r.channelTag;
    auto put = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            r.raw[i] = static_cast<uint8_t>(base + i * 29u);
    };
    put(12, 44);
    put(45, 48);
    put(50, 51);
    put(52, 56);
}

void check_closed(OutputFile& f) {
    if (!f.close())
        throw std::runtime_error(f.error() ? f.error()->message() : "close failed");
}

}  // namespace

std::array<uint8_t, 2> mask_of(const std::vector<int>& channels) {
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

std::array<uint8_t, 2> mask_of(std::initializer_list<int> channels) {
    return mask_of(std::vector<int>(channels));
}

std::array<uint8_t, 22> encode_x_record(const XEvent& e) {
    std::array<uint8_t, 22> r{};
    r[0] = e.maskA[0];
    r[1] = e.maskA[1];
    r[2] = e.maskM[0];
    r[3] = e.maskM[1];
    r[4] = e.maskV[0];
    r[5] = e.maskV[1];
    r[6] = ',';
    const std::string t = ten_digits(e.time);
    if (t.size() != 10)
        throw std::invalid_argument("event time has more than ten digits");
    std::copy(t.begin(), t.end(), r.begin() + 7);
    r[17] = ',';
    r[18] = static_cast<uint8_t>(e.entryFlag);
    r[19] = ',';
    r[20] = static_cast<uint8_t>(e.kind);
    r[21] = '\n';
    return r;
}

std::array<uint8_t, 22> x_trailer(int count) {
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
const std::vector<uint8_t>& shared_tone(uint64_t first_sample, int samples) {
    constexpr uint64_t kPeriod = 96000;
    thread_local std::map<std::pair<uint64_t, int>, std::vector<uint8_t>> blocks;
    const std::pair<uint64_t, int> key{first_sample % kPeriod, samples};
    if (auto it = blocks.find(key); it != blocks.end())
        return it->second;
    if (blocks.size() >= 512)
        blocks.clear();  // odd starting points (hand-made fixtures) stay bounded
    return blocks.emplace(key, tone_samples(key.first, samples)).first->second;
}
}  // namespace

std::vector<uint8_t> tone_samples(uint64_t first_sample, int samples) {
    // 440 Hz divides 8000 samples evenly over one second: one table serves all.
    static const std::vector<double> second = [] {
        std::vector<double> s(8000);
        const double pi = std::acos(-1.0);
        for (int i = 0; i < 8000; ++i)
            s[i] = std::sin(2 * pi * 440 * i / 8000);
        return s;
    }();
    std::vector<uint8_t> out(static_cast<size_t>(std::max(0, samples)));
    for (size_t k = 0; k < out.size(); ++k) {
        const uint64_t n = first_sample + k;
        const double amplitude = 40.0 + 2.0 * static_cast<double>((n / 1600) % 12);
        out[k] = static_cast<uint8_t>(std::lround(128.0 + amplitude * second[n % 8000]));
    }
    return out;
}

struct RecordingWriter::Impl {
    std::string l_path, i_path, x_path;
    int32_t start_time;
    // Buffers big enough to keep writes few, small enough that a disk of a
    // million short recordings does not spend its time preparing them.
    OutputFile l{1 << 16}, i{1 << 18};
    int64_t i_size = 0;
    int64_t records = 0;
    int64_t l_bytes = 0, x_bytes = 0;
    std::vector<XEvent> events;
    std::array<int, 16> pictures_shown{};
    uint64_t audio_samples = 0;
    int32_t audio_second = std::numeric_limits<int32_t>::min();
    uint16_t audio_seq = 0;
    int width = 720, height = 224;
    uint32_t seed = 1;
    bool finished = false;

    void write_record(const FrameRecord& r) {
        const auto bytes = encode_frame_record(r);
        l.write(bytes.data(), bytes.size());
        l_bytes += static_cast<int64_t>(bytes.size());
        ++records;
    }
    int32_t append_payload(const std::vector<uint8_t>& p) {
        if (i_size + static_cast<int64_t>(p.size()) > std::numeric_limits<int32_t>::max())
            throw std::runtime_error("i file would pass 2 GiB: " + i_path);
        const auto offset = static_cast<int32_t>(i_size);
        if (p.empty())
            return offset;  // OutputFile::write must not see a null pointer
        i.write(p.data(), p.size());
        i_size += static_cast<int64_t>(p.size());
        return offset;
    }
    std::shared_ptr<const std::vector<uint8_t>> picture(int channel, int quality) {
        if (channel < 1 || channel > 16)
            throw std::invalid_argument("channel must be 1..16");
        const int frame = pictures_shown[channel - 1]++ % kPictureCycle;
        return shared_jpeg_payload(quality, width, height, seed, channel, frame);
    }
};

RecordingWriter::RecordingWriter(const std::string& folder, int32_t start_time, int suffix)
    : impl_(new Impl) {
    impl_->start_time = start_time;
    impl_->l_path = recording_path(folder, start_time, suffix, 'l');
    impl_->i_path = recording_path(folder, start_time, suffix, 'i');
    impl_->x_path = recording_path(folder, start_time, suffix, 'x');
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!impl_->l.create(impl_->l_path) || !impl_->i.create(impl_->i_path)) {
        const auto& err = impl_->l.error() ? impl_->l.error() : impl_->i.error();
        std::string msg = err ? err->message() : "cannot create recording in " + folder;
        delete impl_;
        throw std::runtime_error(msg);
    }
}

RecordingWriter::~RecordingWriter() {
    if (!impl_->finished) {
        try {
            finish();
        } catch (...) {
        }
    }
    delete impl_;
}

void RecordingWriter::set_picture(int width, int height, uint32_t seed, int first_picture) {
    impl_->width = width;
    impl_->height = height;
    impl_->seed = seed;
    impl_->pictures_shown.fill(((first_picture % kPictureCycle) + kPictureCycle) % kPictureCycle);
}

void RecordingWriter::set_audio_position(uint64_t sample) {
    impl_->audio_samples = sample;
}

void RecordingWriter::add_video(int channel, int32_t time, uint16_t seq, int quality) {
    add_video(channel, time, seq, quality, {}, {}, {});
}

void RecordingWriter::add_video(int channel, int32_t time, uint16_t seq, int quality,
                                const std::array<uint8_t, 2>& maskA,
                                const std::array<uint8_t, 2>& maskV,
                                const std::array<uint8_t, 2>& maskM) {
    if (channel < 1 || channel > 16)
        throw std::invalid_argument("channel must be 1..16");
    FrameRecord r;
    r.frameTime = time;
    r.frameSeq = seq;
    r.channelTag = channel_tag(channel);
    r.eventMaskA = maskA;
    r.eventMaskV = maskV;
    r.eventMaskM = maskM;
    r.qualityLevel = static_cast<uint8_t>(quality);
    r.frameKind = kFrameKindVideo;
    fill_spare_bytes(r);
    const auto payload = impl_->picture(channel, quality);
    r.dataOffset = impl_->append_payload(*payload);
    r.dataLength = static_cast<int32_t>(payload->size());
    impl_->write_record(r);
}

FrameRecord RecordingWriter::add_video_record(FrameRecord rec, int picture_channel) {
    const auto payload = impl_->picture(picture_channel, rec.qualityLevel);
    rec.dataOffset = impl_->append_payload(*payload);
    rec.dataLength = static_cast<int32_t>(payload->size());
    impl_->write_record(rec);
    return rec;
}

void RecordingWriter::add_audio(uint8_t tag, int32_t time, int samples) {
    if (samples < 0)
        throw std::invalid_argument("negative sample count");
    Impl& m = *impl_;
    if (time != m.audio_second) {
        m.audio_second = time;
        m.audio_seq = 0;
    }
    FrameRecord r;
    r.frameTime = time;
    r.frameSeq = m.audio_seq++;
    r.channelTag = tag;
    r.frameKind = kFrameKindAudio;
    fill_spare_bytes(r);
    const auto& block = shared_tone(m.audio_samples, samples);
    m.audio_samples += static_cast<uint64_t>(samples);
    r.dataOffset = m.append_payload(block);
    r.dataLength = samples;
    m.write_record(r);
}

void RecordingWriter::add_record(FrameRecord rec, const std::vector<uint8_t>& payload,
                                 bool keep_offsets) {
    const int32_t offset = impl_->append_payload(payload);
    if (!keep_offsets) {
        rec.dataOffset = offset;
        rec.dataLength = static_cast<int32_t>(payload.size());
    }
    impl_->write_record(rec);
}

void RecordingWriter::add_l_bytes(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) {
        impl_->l.write(bytes.data(), bytes.size());
        impl_->l_bytes += static_cast<int64_t>(bytes.size());
    }
}

void RecordingWriter::add_i_bytes(const std::vector<uint8_t>& bytes) {
    impl_->append_payload(bytes);
}

void RecordingWriter::add_event(const XEvent& e) {
    impl_->events.push_back(e);
}

void RecordingWriter::finish(bool write_x, bool write_trailer) {
    Impl& m = *impl_;
    if (m.finished)
        return;
    m.finished = true;
    const bool l_ok = m.l.close();
    const bool i_ok = m.i.close();
    if (!l_ok || !i_ok) {
        const auto& err = !l_ok ? m.l.error() : m.i.error();
        throw std::runtime_error(err ? err->message() : "recording not written");
    }
    if (!write_x)
        return;
    OutputFile x(4096);
    if (!x.create(m.x_path))
        throw std::runtime_error(x.error() ? x.error()->message() : "cannot create " + m.x_path);
    const bool has_own = std::any_of(m.events.begin(), m.events.end(),
                                     [](const XEvent& e) { return e.entryFlag == '0'; });
    if (!has_own) {
        XEvent own;
        own.time = m.start_time;
        own.entryFlag = '0';
        own.kind = '2';
        const auto rec = encode_x_record(own);
        x.write(rec.data(), rec.size());
        m.x_bytes += static_cast<int64_t>(rec.size());
    }
    int count = 0;
    for (const XEvent& e : m.events) {
        const auto rec = encode_x_record(e);
        x.write(rec.data(), rec.size());
        m.x_bytes += static_cast<int64_t>(rec.size());
        if (e.entryFlag != '0')
            ++count;
    }
    if (write_trailer) {
        const auto rec = x_trailer(count);
        x.write(rec.data(), rec.size());
        m.x_bytes += static_cast<int64_t>(rec.size());
    }
    check_closed(x);
}

std::string RecordingWriter::l_path() const {
    return impl_->l_path;
}
std::string RecordingWriter::i_path() const {
    return impl_->i_path;
}
std::string RecordingWriter::x_path() const {
    return impl_->x_path;
}
int64_t RecordingWriter::i_size() const {
    return impl_->i_size;
}
int64_t RecordingWriter::bytes_written() const {
    return impl_->l_bytes + impl_->i_size + impl_->x_bytes;
}
int64_t RecordingWriter::record_count() const {
    return impl_->records;
}

}  // namespace tarvel::sample
