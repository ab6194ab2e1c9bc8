// The .mkv output: one Matroska file per checked channel ("name_01.mkv", ...),
// never split. Each picture is stored whole (the complete JPEG header of its
// level, then the payload as recorded) at its recorded time; the recording's
// audio and a text track of the recorder's time go into every channel's file,
// and each recorded event that concerns the channel becomes a chapter.
//
// Times: the walker hands records in recorded order, a second at a time. The
// sink holds the open second's pictures and audio blocks and writes them when
// a later second begins: the n pictures a channel has in second T are placed
// at T + k/n (k = 0..n-1, in recorded order), the audio blocks at T + k/5 s,
// as the recorder stores five a second. A second without pictures stays a gap
// in the picture track. A channel's file begins at its first written picture:
// that second is its time zero and its date.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/export_sink.h"
#include "engine/export/mkv_file.h"
#include "engine/formats/frame_record.h"
#include "engine/formats/jpeg_picture.h"

namespace tarvel {

class MkvSink : public ExportSink {
  public:
    MkvSink(const ExportRequest& request, JobReport& report);

    bool wants_audio() const override { return true; }
    void begin() override;
    void picture(const Picture& p) override;
    void audio(const AudioBlock& b) override;
    void finish() override;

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
        std::unique_ptr<MkvFile> file;
        int32_t origin = 0;  // the first picture's second: time zero and the file's date
        // Repeat guard, as the .drv output keeps it: a channel's pictures only move forward.
        int32_t lastTime = 0;
        uint16_t lastSeq = 0;
        int64_t lastVideo = 0, lastAudio = 0, end = 0;  // ms
        std::optional<int32_t> lastText;                // second of the last time text
        uint64_t counted = 0;                           // file bytes counted so far
        std::vector<uint8_t> arena;                     // the open second's pictures
        std::vector<Held> held;
    };
    struct HeldAudio {
        size_t offset = 0, size = 0;   // in audioBytes_, 16-bit samples
        int64_t at = 0, duration = 0;  // ms after the second's start
    };

    void advance(int32_t t);
    void close_second();
    bool open_channel(int c, int32_t second);
    void write_second(int c, int32_t second);
    void write_late(int c, const Held& h);
    void text_for(int c, int32_t second);
    void add_chapters(int c);
    void count(int c);
    void lose(int c);
    void report_held(Channel& ch);

    ExportRequest request_;
    JobReport& report_;
    std::vector<Channel> channels_;  // [c] is channel c + 1
    JpegHeaderSet headers_;
    std::optional<int32_t> open_;  // the second being collected
    std::vector<uint8_t> audioBytes_;
    std::vector<HeldAudio> audio_;
};

}  // namespace tarvel
