// One MP4 file of the .mp4 output, the working copy that plays anywhere:
// H.264 pictures (libx264 through libavcodec), AAC audio (the libraries' own
// encoder), a text track of the recorder's time (mov_text) and chapters, with
// the index at the front (faststart) so a browser starts it at once.
//
// Each picture is decoded, shown at 720 x 448 (picture_view.h) with the
// recorder's time burned in bottom-left, and encoded at its time: the track
// has variable frame timing, so a picture lasts until the next. A gap of more
// than kGapCardSeconds seconds without pictures is held on screen by a card,
// "No recording 03:05:20 – 03:06:10 (50 s)", from the end of the picture
// before to the next one: one key picture held for the gap's length (a
// player that seeks into the gap lands on it), encoded again only every
// kCardHoldMs: a picture's display offset (up to two holds, as the encoder
// reorders) must stay below 2^28 of the track's 1/16 ms, or readers drop
// the track's offsets and with them its last pictures. Its words do not
// change within a gap, so a day's gap costs 12 small cards, not a picture
// every few seconds. Audio gaps up to kSilenceFilledMs are filled with
// silence; past that the audio track holds one silent frame every
// kSilenceStepMs and the sample durations span the rest, so a long gap adds
// no samples.
//
// Everything goes through an OutputFile like the .mkv's. The index is written
// last and moved to the front by the muxer, which reads the file back for
// that from its temporary name; a file that lost a write has no index and is
// no working copy (the job fails, and removes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/media_file.h"
#include "engine/io/file_io.h"
#include "engine/render/picture_view.h"
#include "engine/render/time_burn.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct AVDictionary;

namespace tarvel {

// The encoding every .mp4 gets, as the manifest records it.
struct Mp4Encoding {
    std::string videoEncoder;  // "libx264"
    std::string x264;          // the encoder's own line: "core 164 r3095 baf180e"
    std::string x264Options;   // every setting, as the encoder writes it into the stream
    std::string libavcodec;    // "59.37.100"
    std::string preset;
    int crf = 0;
    int keyint = 0;
    int64_t maxRateBits = 0;   // the rate cap, bits per second
    int64_t bufferBits = 0;    // the cap's buffer
    std::string audioEncoder;  // "aac"
    int audioBitRate = 0;
    int audioSampleRate = 0;
    std::string scaling;  // how 720 x 448 is made
    std::string font;
};
// Asks the libraries once (a tiny encode for the encoder's own line).
const Mp4Encoding& mp4Encoding();

class Mp4File : public MediaFile {
  public:
    static constexpr int kCrf = 18;
    static constexpr const char* kPreset = "veryfast";
    static constexpr int kKeyint = 100;
    // The encoder's rate cap (x264's VBV, on the pictures' own times): the
    // pictures of any stretch of time take at most kMaxRateBits a second of
    // it and kBufferBits, so a file's bytes are bounded whatever its
    // pictures hold. The recorder's pictures need a third of it at most
    // (30 a second at its finest level: 2.2 Mbit/s); only pictures of noise
    // or fine mosaic meet it, and lose detail rather than grow the file.
    static constexpr int64_t kMaxRateBits = 6400000;
    static constexpr int64_t kBufferBits = 3200000;
    static constexpr int kAudioBitRate = 32000;
    static constexpr int kGapCardSeconds = 2;
    static constexpr int64_t kCardHoldMs = 2LL * 3600 * 1000;
    static constexpr int64_t kSilenceFilledMs = 10000;
    static constexpr int64_t kSilenceStepMs = 2LL * 24 * 3600 * 1000;
    static constexpr int64_t kTextHoldMs = 20LL * 24 * 3600 * 1000;  // in ms, the text track's unit

    Mp4File();
    ~Mp4File() override;
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    bool create(const std::string& path) override;
    bool start(int32_t date, const std::string& title) override;
    bool video(int64_t pts, int64_t duration, const uint8_t* data, size_t n, int32_t time) override;
    bool audio(int64_t pts, int64_t duration, const uint8_t* data, size_t n) override;
    bool text(int64_t pts, int64_t duration, std::string_view text) override;
    bool endUnit() override { return ok(); }
    void addChapter(int64_t start, int64_t end, const std::string& title) override;
    bool finish() override;

    bool ok() const override { return !failed_ && out_.ok(); }
    uint64_t position() const override { return out_.position(); }
    const OutputFile& file() const override { return out_; }
    const std::string& errorText() const override { return error_; }
    bool pictureDamaged() const override { return pictureDamaged_; }
    // Asked between two repeats of a gap's card (a month's gap holds
    // hundreds), so pause and cancel are heard inside a long gap: false
    // ends the repeats and holds the picture after them back (heldBack).
    void heed(std::function<bool()> goOn) { goOn_ = std::move(goOn); }
    bool heldBack() const override { return heldBack_; }

  private:
    struct Chapter {
        int64_t start, end;
        std::string title;
    };
    bool check(int result, const char* what = nullptr);
    bool openEncoders();
    // `type`: the picture type asked of the encoder (AVPictureType).
    bool encodeView(int64_t pts, int64_t duration, int type);
    bool drainVideo(bool flushing);
    bool encodeAudioFrame(bool flushing);
    bool silenceUntil(int64_t at);
    bool textSample(int64_t pts, int64_t duration, std::string_view text);
    bool drainAudio();
    bool mux(AVPacket* pkt, int stream);
    void freeAll();
    static int writeCb(void* opaque, uint8_t* data, int n);
    static int64_t seekCb(void* opaque, int64_t offset, int whence);
    static int ioOpenCb(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                        AVDictionary** options);
    static int ioCloseCb(AVFormatContext* s, AVIOContext* pb);
    static int readCb(void* opaque, uint8_t* data, int n);
    static int64_t readSeekCb(void* opaque, int64_t offset, int whence);

    OutputFile out_;
    uint64_t at_ = 0;  // where the muxer writes next
    AVFormatContext* ctx_ = nullptr;
    bool headed_ = false;  // the header was written: the trailer must be
    AVCodecContext* venc_ = nullptr;
    AVCodecContext* aenc_ = nullptr;
    AVFrame* vframe_ = nullptr;
    AVFrame* aframe_ = nullptr;
    AVPacket* pkt_ = nullptr;
    // The faststart pass reads the file back through this.
    std::unique_ptr<InputFile> readBack_;
    PictureDecoder decoder_{ViewFormat::Yuv420};
    std::unique_ptr<TimeBurner> burner_;
    ViewImage view_;
    std::map<int64_t, int64_t> durations_;  // picture time -> how long it shows, until encoded
    int32_t date_ = 0;
    bool anyVideo_ = false;
    int32_t lastTime_ = 0;        // the last picture's recorded second
    int64_t lastEnd_ = 0;         // where the last picture ends, ms
    int64_t lastVideo_ = -1;      // the last frame's time, ms
    std::vector<float> samples_;  // waiting for a whole encoder frame
    int64_t audioNext_ = 0;       // samples written to the track so far, waiting ones included
    int64_t textEnd_ = 0;         // where the last time text ends, ms
    bool failed_ = false;
    std::string error_;
    std::vector<Chapter> chapters_;
    bool pictureDamaged_ = false;  // the last picture is shown as the card
    std::function<bool()> goOn_;
    bool heldBack_ = false;  // the last picture was not written: the job stopped in its gap
};

}  // namespace tarvel
