// Whole sample disks: recordings in s, d and e laid out one after another in
// time, 16 channels of pictures, audio, events, and the awkward inputs on request.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "engine/io/file_io.h"
#include "sample_disk/internal.h"
#include "sample_disk/sample_disk.h"

namespace tarvel::sample {
namespace {

// Plans a disk as a list of recordings spaced along one timeline, then writes each one record by
// record. planDisk checks the options through plannedSeconds, fixes names and start times, and
// touches no file; makeDisk takes that plan, creates the folders and hands each entry to
// writeRecording. One random generator and one audio counter run through all recordings, so the
// bytes of a recording depend on those written before it and the plan order must be kept. The
// awkward inputs are switched on for the first planned recording alone.
constexpr int kFirstVaryingLevel = 4, kLastVaryingLevel = 10;

// splitmix64: small, fast and the same on every platform.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0..n-1; n must be positive, as zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t s_;
};

// Throws on the first bad option. plannedSeconds calls it before any arithmetic, so later code may
// rely on these ranges.
void validate(const DiskOptions& o) {
    for (int n : o.recordings)
        if (n < 0 || n > kMaxRecordings)
            throw std::invalid_argument("recordings per folder must be 0..1000000");
    if (int64_t{o.recordings[0]} + o.recordings[1] + o.recordings[2] > kMaxRecordings)
        throw std::invalid_argument("at most 1000000 recordings in all");
    if (o.seconds < 1)
        throw std::invalid_argument("seconds must be at least 1");
    if (o.fps < 1 || o.fps > 30)
        throw std::invalid_argument("fps must be 1..30");
    if (o.quality < -1 || o.quality > 12)
        throw std::invalid_argument("quality must be -1..12");
    if (o.eventsPerRecording < 0 || o.eventsPerRecording > 90)
        throw std::invalid_argument("events per recording must be 0..90");
    if (o.gapSeconds < 0)
        throw std::invalid_argument("gap must not be negative");
    if (o.oldestSuffix < 0 || o.oldestSuffix > 99)
        throw std::invalid_argument("oldest suffix must be 0..99");
    // With ten digits here and at most ten in an int32_t, names of equal length sort as text in
    // time order.
    if (o.startTime < 1000000000)
        throw std::invalid_argument("start time needs ten digits");
    if (o.width < 1 || o.width > 4096 || o.height < 1 || o.height > 4096)
        throw std::invalid_argument("picture size must be 1..4096 each way");
    // Later code takes chans.front() and draws below chans.size(), so the list must not be empty.
    if (std::none_of(o.channels.begin(), o.channels.end(), [](bool b) { return b; }))
        throw std::invalid_argument("no channel chosen");
}

// Level of a channel's frames in a given second: fixed, or cycling slowly so a
// recording holds several levels and neighbouring channels differ.
int levelFor(const DiskOptions& o, int channel, int32_t time) {
    const int32_t second = time - o.startTime;
    if (o.quality >= 0)
        return o.quality;
    const int span = kLastVaryingLevel - kFirstVaryingLevel + 1;
    // Seconds count from the disk's start, not the recording's. Channel 1 begins at level 4 and
    // moves to 5 at second 4; channel 7 begins at 10, and channel 8 wraps round to 4. A time
    // before startTime could make the remainder negative.
    return kFirstVaryingLevel + (channel - 1 + second / 4) % span;
}

// Ascending order matters: callers take front() as the lowest chosen channel.
std::vector<int> chosenChannels(const DiskOptions& o) {
    std::vector<int> v;
    for (int c = 1; c <= 16; ++c)
        if (o.channels[c - 1])
            v.push_back(c);
    return v;
}

int totalRecordings(const DiskOptions& o) {
    return o.recordings[0] + o.recordings[1] + o.recordings[2] + (o.missingX ? 1 : 0);
}

// Average bytes one second of one recording takes (records and payloads).
double bytesPerSecond(const DiskOptions& o) {
    double video = 0;
    for (int c : chosenChannels(o)) {
        double sum = 0;
        int n = 0;
        // With varying levels the average weighs each level from 4 to 10 equally, whatever the
        // length of the recording.
        const int lo = o.quality >= 0 ? o.quality : kFirstVaryingLevel;
        const int hi = o.quality >= 0 ? o.quality : kLastVaryingLevel;
        for (int q = lo; q <= hi; ++q)
            for (int f = 0; f < kPictureCycle; ++f) {
                sum += static_cast<double>(
                    sharedJpegPayload(q, o.width, o.height, o.seed, c, f)->size());
                ++n;
            }
        video += o.fps * (kFrameRecordSize + sum / n);
    }
    const double audio =
        o.audio ? kAudioBlocksPerSecond * double(kFrameRecordSize + kAudioBlockSamples) : 0;
    return video + audio;
}

// x goes to the x file as it is; the channel list stays beside it so that video records can be
// matched to the event.
struct Event {
    XEvent x;
    std::vector<int> channels;
    int field;  // 0: A, 1: M, 2: V
};

// The x-file events of one recording; their masks also mark the video records of
// their channels for three seconds from the event on.
std::vector<Event> planEvents(const DiskOptions& o, Rng& rng, int32_t start, int seconds,
                              bool startsOnEvent) {
    const std::vector<int> chans = chosenChannels(o);
    std::vector<Event> events;
    const int n = o.eventsPerRecording;
    for (int j = 0; j < n; ++j) {
        Event e;
        e.field = j % 3;
        // Spreads events evenly inside the recording: 2 events in 10 seconds fall at 1*10/3 = 3
        // and 2*10/3 = 6. If an event started the recording, the first moves to 0 and the second
        // stays at 6.
        const int offset = (startsOnEvent && j == 0) ? 0 : (j + 1) * seconds / (n + 1);
        e.x.time = start + std::min(offset, seconds - 1);
        // One to three channels, capped by how many are chosen; asking for more distinct channels
        // than exist would keep the loop below running for ever.
        const int count = 1 + rng.below(std::min<int>(3, static_cast<int>(chans.size())));
        while (static_cast<int>(e.channels.size()) < count) {
            int c = chans[static_cast<size_t>(rng.below(static_cast<int>(chans.size())))];
            // A channel drawn twice is dropped and drawn again, so the number of random draws
            // varies, though the same seed still repeats it exactly.
            if (std::find(e.channels.begin(), e.channels.end(), c) == e.channels.end())
                e.channels.push_back(c);
        }
        std::sort(e.channels.begin(), e.channels.end());
        // Just one of the three masks is filled per event; the other two stay zero.
        const auto mask = maskOf(e.channels);
        (e.field == 0 ? e.x.maskA : e.field == 1 ? e.x.maskM : e.x.maskV) = mask;
        events.push_back(e);
    }
    return events;
}

struct Awkward {
    bool partialTail = false, outOfOrder = false, repeats = false, oddTags = false,
         quality11 = false, payloadPastEnd = false, noTrailer = false;
};

// Returns the bytes the recording's files hold.
int64_t writeRecording(const DiskOptions& o, const DiskRecording& plan, const std::string& folder,
                       int seconds, const Awkward& awk, Rng& rng, uint32_t& audioCounter) {
    // Picture and audio positions must be set before the first record. Events are added after all
    // records, and the size is read only once finish() has written the x file.
    RecordingWriter w(folder, plan.startTime, plan.suffix);
    // Recordings differ from one another: pictures, levels and the tone's
    // loudness follow the time since the disk's first recording.
    const int32_t sinceFirst = plan.startTime - o.startTime;
    // Numbering runs on as if the gaps had been recorded: at 2 fps, a recording starting 15
    // seconds in begins at picture 30.
    w.setPicture(o.width, o.height, o.seed, sinceFirst * o.fps);
    // Widened before multiplying, since at 8000 samples per second a 32-bit product would overflow
    // after about three days.
    w.setAudioPosition(static_cast<uint64_t>(sinceFirst) * kAudioSamplesPerSecond);
    const std::vector<int> chans = chosenChannels(o);
    const int first = chans.front();  // the awkward records use the lowest chosen channel
    // A nonzero suffix marks a recording started by an event, which puts its first event at second
    // 0.
    const std::vector<Event> events = planEvents(o, rng, plan.startTime, seconds, plan.suffix != 0);

    auto masksFor = [&](int channel, int32_t t) {
        std::array<std::array<uint8_t, 2>, 3> m{};  // A, M, V
        for (size_t k = 0; k < events.size(); ++k) {
            const Event& e = events[k];
            if (t < e.x.time || t > e.x.time + 2)
                continue;
            // A recording that an event started carries its mask on every channel's
            // first frames, so whichever record comes first names the event.
            const bool opening = k == 0 && plan.suffix != 0 && t == plan.startTime;
            if (!opening &&
                std::find(e.channels.begin(), e.channels.end(), channel) == e.channels.end())
                continue;
            // The record gets the event's whole mask, not just its own channel's bit, and
            // overlapping events are merged by OR.
            const auto bits = maskOf(e.channels);
            m[e.field][0] |= bits[0];
            m[e.field][1] |= bits[1];
        }
        return m;
    };
    auto video = [&](int channel, int32_t t, uint16_t seq, int q) {
        const auto m = masksFor(channel, t);
        // addVideo takes the masks in the order A, V, M while m holds A, M, V, hence index 2
        // before 1.
        w.addVideo(channel, t, seq, q, m[0], m[2], m[1]);
    };

    // The clamps let short recordings still hold these cases: with one second they all land in
    // second 0.
    const int oddSecond = std::min(1, seconds - 1);
    const int repeatSecond = std::min(2, seconds - 1);
    const int level11Second = std::min(3, seconds - 1);
    for (int sec = 0; sec < seconds; ++sec) {
        const int32_t t = plan.startTime + sec;
        // Video slot f sits at f/fps of the second, audio block b at b/5: merge them.
        int vi = 0, ai = 0;
        const int audioBlocks = o.audio ? kAudioBlocksPerSecond : 0;
        while (vi < o.fps || ai < audioBlocks) {
            // Compares ai/5 with vi/fps by cross-multiplying, so no fractions are needed, and
            // audio wins ties. At 2 fps a second comes out as A0 V0 A1 A2 V1 A3 A4.
            if (ai < audioBlocks && (vi >= o.fps || ai * o.fps <= vi * kAudioBlocksPerSecond)) {
                // Tags run 1..250 and then start again at 1; the counter carries on from one
                // recording to the next.
                w.addAudio(static_cast<uint8_t>(1 + audioCounter++ % 250), t, kAudioBlockSamples);
                ++ai;
                continue;
            }
            for (int c : chans) {
                // Skips only the pictures; vi still advances below, so the audio keeps its pace.
                if (sec < o.picturesFromSecond)
                    break;
                int q = levelFor(o, c, t);
                if (awk.quality11 && sec == level11Second && c == first)
                    q = 11;
                // All channels of a slot share one sequence number, which restarts at 0 each
                // second.
                video(c, t, static_cast<uint16_t>(vi), q);
                if (awk.repeats && sec == repeatSecond)
                    video(c, t, static_cast<uint16_t>(vi), q);
            }
            if (awk.oddTags && sec == oddSecond && vi == 0) {
                for (uint8_t tag : {uint8_t{0}, uint8_t{241}}) {
                    FrameRecord r;
                    r.frameTime = t;
                    r.frameSeq = 0;
                    r.channelTag = tag;
                    r.qualityLevel = static_cast<uint8_t>(levelFor(o, first, t));
                    r.frameKind = kFrameKindVideo;
                    // addVideoRecord keeps the tag as given, which addVideo could not do as it
                    // takes a channel of 1..16.
                    w.addVideoRecord(r, first);
                }
                FrameRecord silent;
                silent.frameTime = t;
                silent.channelTag = 0;
                silent.frameKind = kFrameKindAudio;
                silent.dataLength = -1;
                // keepOffsets must be true, or the length of -1 would be replaced by the empty
                // payload's size.
                w.addRecord(silent, {}, true);
            }
            ++vi;
        }
    }
    const int32_t last = plan.startTime + seconds - 1;
    // Sequence number 100 lies above any regular one, as fps is at most 30, so this record cannot
    // be confused with a regular frame of that second.
    if (awk.outOfOrder)
        video(first, plan.startTime + oddSecond, 100,
              levelFor(o, first, plan.startTime + oddSecond));
    if (awk.payloadPastEnd) {
        const int q = levelFor(o, first, last);
        const auto payload = jpegPayload(q, o.width, o.height, o.seed, first, 0);
        // The stated length is always 1000 more than what is written: a 5000-byte payload stores
        // 4000 and claims 5000, and one of 800 stores none and claims 1000. Nothing may be
        // appended to the i file after this, or the missing bytes would be filled.
        const size_t kept = payload.size() > 1000 ? payload.size() - 1000 : 0;
        FrameRecord r;
        r.frameTime = last;
        // One past the last regular number of the second, which is fps - 1.
        r.frameSeq = static_cast<uint16_t>(o.fps);
        r.channelTag = channelTag(first);
        r.qualityLevel = static_cast<uint8_t>(q);
        r.frameKind = kFrameKindVideo;
        // Set by hand because keepOffsets is on: the current size is where this payload will
        // begin.
        r.dataOffset = static_cast<int32_t>(w.iSize());
        r.dataLength = static_cast<int32_t>(kept + 1000);
        w.addRecord(r, std::vector<uint8_t>(payload.begin(), payload.begin() + kept), true);
    }
    // Must follow every record, since a record written after the stray bytes would be out of step
    // with the record size.
    if (awk.partialTail) {
        std::vector<uint8_t> tail(40);
        for (size_t k = 0; k < tail.size(); ++k)
            tail[k] = static_cast<uint8_t>(0xA0 + k);
        w.addLBytes(tail);
    }

    for (const Event& e : events)
        w.addEvent(e.x);
    // Not part of events, so no video record carries its mask. Its entry flag stays '1', so the
    // trailer counts it.
    if (o.kind1Event) {
        XEvent k1;
        k1.time = plan.startTime + seconds / 2;
        k1.maskV = maskOf({chans.front()});
        k1.kind = '1';
        w.addEvent(k1);
    }
    w.finish(plan.hasX, !awk.noTrailer);
    return w.bytesWritten();
}

// Expects root without a trailing slash and the three folders already in place.
void writeJunk(const std::string& root) {
    namespace fs = std::filesystem;
    for (const char* folder : {"s", "d", "e"}) {
        for (const char* name : {"Thumbs.db", "desktop.ini"}) {
            OutputFile f(4096);
            const std::string path = root + "/" + folder + "/" + name;
            const std::string text = std::string("[junk] ") + name + "\n";
            if (!f.create(path))
                throw std::runtime_error("cannot create " + path);
            f.write(text.data(), text.size());
            if (!f.close())
                throw std::runtime_error("cannot write " + path);
        }
    }
    fs::create_directories(root + "/s/sub");
}

}  // namespace

int plannedSeconds(const DiskOptions& options) {
    validate(options);
    // No recordings would mean dividing by zero below.
    if (options.targetBytes <= 0 || totalRecordings(options) == 0)
        return options.seconds;
    const double perRecordingSecond = bytesPerSecond(options);
    // The target replaces options.seconds entirely: 100,000,000 bytes over 4 recordings at 50,000
    // bytes a second gives 500 seconds. Events and awkward extras are not counted, so the size is
    // approximate.
    const double seconds =
        static_cast<double>(options.targetBytes) / (perRecordingSecond * totalRecordings(options));
    // Payload offsets are signed 32-bit: refuse before writing anything.
    if (seconds * perRecordingSecond > 2.0e9)
        throw std::invalid_argument("a recording would pass 2 GB; ask for more recordings");
    // Rounds to the nearest second, and a tiny target still gives one.
    return std::max(1, static_cast<int>(seconds + 0.5));
}

std::vector<DiskRecording> planDisk(const std::string& root, const DiskOptions& options) {
    const int seconds = plannedSeconds(options);
    std::string base = root;
    // Drops one trailing slash so that joined paths have no double one; a root of "/" becomes
    // empty and still gives "/s/...".
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    std::vector<DiskRecording> plan;
    std::array<int, 3> left = options.recordings;
    const char letters[3] = {'s', 'd', 'e'};
    int32_t t = options.startTime;
    auto add = [&](char letter, bool hasX) {
        char name[32];
        // Only the first recording planned gets the suffix, whichever folder it falls in.
        const int suffix = plan.empty() ? options.oldestSuffix : 0;
        std::snprintf(name, sizeof name, "/%c/%010d.l%02d", letter, t, suffix);
        plan.push_back({letter, t, suffix, base + name, hasX});
        // Computed in 64 bits so that passing the int32_t limit is caught rather than wrapped. The
        // test also runs after the last recording, so its end and the gap after it must fit too.
        const int64_t next = int64_t{t} + seconds + options.gapSeconds;
        if (next > std::numeric_limits<int32_t>::max())
            throw std::invalid_argument("recordings run past 2038");
        t = static_cast<int32_t>(next);
    };
    while (left[0] + left[1] + left[2] > 0)
        for (int f = 0; f < 3; ++f)
            if (left[f] > 0) {
                // Counts of 2, 1, 1 give s, d, e, s; a folder that has run out is passed over
                // without using up time.
                --left[f];
                add(letters[f], true);
            }
    // Added last, so switching it on leaves the names and times of the others unchanged.
    if (options.missingX)
        add('s', false);
    return plan;
}

std::vector<std::string> makeDisk(const std::string& root, const DiskOptions& options,
                                  std::vector<uint64_t>* recordingBytes) {
    // Planning comes before any folder is created, so bad options throw with the disk untouched.
    const std::vector<DiskRecording> plan = planDisk(root, options);
    const int seconds = plannedSeconds(options);
    std::string base = root;
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    for (const char* folder : {"/s", "/d", "/e"}) {
        std::error_code ec;
        std::filesystem::create_directories(base + folder, ec);
        if (ec)
            throw std::runtime_error("cannot create " + base + folder + ": " + ec.message());
    }
    Rng rng(options.seed);
    uint32_t audioCounter = 0;
    if (recordingBytes)
        recordingBytes->clear();
    std::vector<std::string> complete;
    for (size_t k = 0; k < plan.size(); ++k) {
        Awkward awk;
        // Entry 0 is the oldest, since the plan is in time order.
        if (k == 0) {
            awk.partialTail = options.partialTail;
            awk.outOfOrder = options.outOfOrder;
            awk.repeats = options.repeats;
            awk.oddTags = options.oddTags;
            awk.quality11 = options.quality11;
            awk.payloadPastEnd = options.payloadPastEnd;
            awk.noTrailer = options.noTrailer;
        }
        const std::string folder = base + "/" + plan[k].folder;
        const int64_t bytes =
            writeRecording(options, plan[k], folder, seconds, awk, rng, audioCounter);
        // Sizes are kept for every planned recording, but paths only for those with an x file, so
        // with missingX this list is one longer than the returned one.
        if (recordingBytes)
            recordingBytes->push_back(static_cast<uint64_t>(bytes));
        if (plan[k].hasX)
            complete.push_back(plan[k].lPath);
    }
    if (options.junk)
        writeJunk(base);
    return complete;
}

}  // namespace tarvel::sample
