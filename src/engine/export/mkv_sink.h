// The .mkv and .mp4 outputs: one file per checked channel ("name_01.mkv",
// "name_01.mp4", ...), never split, with the same times, texts and chapters;
// the .mkv stores each picture as recorded, the .mp4 (mp4_file.h) encodes it.
// The .mkv's files: Each picture is stored whole (the complete JPEG header of its
// level, then the payload as recorded) at its recorded time; the recording's
// audio and a text track of the recorder's time go into every channel's file,
// and each recorded event that concerns the channel becomes a chapter.
//
// Times: the walker hands records in recorded order, a second at a time. The
// sink holds the open second's pictures and audio blocks and writes them when
// a later second begins: the n pictures a channel has in second T are placed
// at T + k/n (k = 0..n-1, in recorded order), the audio blocks at T + k/5 s,
// as the recorder stores five a second. A second without pictures stays a gap
// in the picture track. A channel's file begins with its first second of
// pictures or, where the range's audio starts before them, with the first
// second of that audio (the picture track then starts at its first picture;
// an .mp4 holds a card until it): that second is its time zero and its date,
// so every channel's file holds the whole audio of the range. A channel
// without a picture in the run gets no file.
//
// A crowded second (a damaged disk may stamp a whole recording with one
// second) is not held whole: once a channel holds kHeldPicturesMax pictures
// or kHeldBytesMax bytes of it, or the second's audio reaches
// kHeldAudioBytesMax, everything held so far is written and the second goes
// on in batches. Its pictures then lie a millisecond apart (as 1,000 pictures
// in a second do); a channel's pictures past the 1,000th of one second are
// left out and counted (SkipReason::CrowdedSecond), so the second ends on
// time and the next one's pictures and time text start on theirs. Every
// track's times stay strictly increasing. What the
// sink holds stays below 16 x (kHeldBytesMax + one picture) + the audio bound.
//
// Before it writes, a counting twin of the sink is walked over the run: it
// muxes every packet (without reading the payloads) into files that only
// count, and notes the head each file ends with and which channels have a
// picture (so the writer knows which to open on audio that comes first).
// Each .mkv then starts with that head (see MkvFile), its bytes are final as
// written and told settled after every whole cluster; one that ends
// otherwise is told rewritten.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/export_sink.h"
#include "engine/export/media_file.h"
#include "engine/formats/frame_record.h"
#include "engine/formats/jpeg_picture.h"

namespace tarvel {

// The heads a counting twin found, by channel.
struct MkvForesight {
    std::array<std::vector<uint8_t>, 16> heads;
    std::array<bool, 16> pictured{};  // the channel's file got a picture
};

class MkvSink : public ExportSink {
  public:
    // More pictures in a second than this would share milliseconds.
    static constexpr size_t kHeldPicturesMax = 1000;
    static constexpr size_t kHeldBytesMax = 8u << 20;       // per channel
    static constexpr size_t kHeldAudioBytesMax = 1u << 20;  // two minutes of samples

    // `request.kind` is OutputKind::Mkv or OutputKind::Mp4. With `counting`,
    // the sink writes nothing and notes its files' heads there.
    MkvSink(const ExportRequest& request, JobReport& report, MkvForesight* counting = nullptr);

    bool wantsAudio() const override { return true; }
    void begin() override;
    void picture(const Picture& p) override;
    void audio(const AudioBlock& b) override;
    void finish() override;
    std::unique_ptr<ExportSink> countingTwin(JobReport& report) override;
    bool countsOnly() const override { return counting_ != nullptr; }

  private:
    struct Held {  // a picture of the open second, in the channel's arena
        size_t offset = 0, size = 0;
        Picture picture;
        std::array<uint8_t, kFrameRecordSize> record{};
    };
    struct Channel {
        bool checked = false;
        bool opened = false;  // the file was created (and told)
        bool dead = false;    // could not be created, or lost data: nothing more goes in
        std::unique_ptr<MediaFile> file;
        int32_t origin = 0;  // the first picture's second: time zero and the file's date
        // Repeat guard, as the .drv output keeps it: a channel's pictures only move forward.
        int32_t lastTime = 0;
        uint16_t lastSeq = 0;
        int64_t lastVideoMs = 0, lastAudioMs = 0, endMs = 0;
        bool anyVideo = false;            // lastVideoMs holds a written picture
        std::optional<int32_t> lastText;  // second of the last time text
        uint64_t countedBytes = 0;        // file bytes counted so far
        std::vector<uint8_t> arena;       // the open second's pictures
        std::vector<Held> held;
        std::optional<int32_t> takenSecond;  // the second `taken` counts pictures of
        size_t taken = 0;
    };
    struct HeldAudio {
        size_t offset = 0, size = 0;       // in audioBytes_, 16-bit samples
        int64_t atMs = 0, durationMs = 0;  // ms after the second's start
    };

    void advance(int32_t t);
    void closeSecond();
    // Writes what the open second holds so far and goes on with it in batches.
    void flushCrowded();
    void writeHeld(int32_t second);
    // Whether channel c's file opens with the open second's audio, before its first picture.
    bool opensOnAudio(int c) const;
    int64_t nextVideoTime(const Channel& ch, int64_t at) const;
    bool openChannel(int c, int32_t second);
    void writeSecond(int c, int32_t second);
    void writeLate(int c, const Held& h);
    void textFor(int c, int32_t second);
    void addChapters(int c);
    void count(int c);
    void lose(int c);
    void reportHeld(Channel& ch, size_t written);
    void settled(int c);

    ExportRequest request_;
    JobReport& report_;
    MkvForesight* counting_;         // a counting twin's notes
    MkvForesight foresight_;         // what the twin noted, for the files written
    std::vector<Channel> channels_;  // [c] is channel c + 1
    JpegHeaderSet headers_;
    std::optional<int32_t> open_;  // the second being collected
    bool crowded_ = false;         // the open second is written in batches
    std::vector<uint8_t> audioBytes_;
    std::vector<HeldAudio> audio_;
    size_t audioTaken_ = 0;  // blocks of the open second so far, written ones included
    int64_t audioEnd_ = 0;   // where the open second's last block ends, ms after its start
};

}  // namespace tarvel
