// Sample recorder disks for tests, benchmarks and newcomers.
//
// RecordingWriter writes one recording (an l/i/x triple) record by record, so a
// test can build exactly the fixture that shows a fault. makeDisk() writes a
// whole realistic disk: s, d and e folders of recordings with 16 channels of real
// JPEG scan data and audio blocks carrying a tone.
//
// Everything is deterministic: the same options (seed included) give the same
// bytes on every run. Failures (a folder or file that cannot be written, an i
// file past 2 GiB, a bad argument) throw std::runtime_error or
// std::invalid_argument.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/frame_record.h"
#include "engine/formats/recorder_signal.h"

namespace tarvel::sample {

// The samples of one audio block as the recorder stores them.
inline constexpr int kAudioBlockSamples = kAudioSamplesPerSecond / kAudioBlocksPerSecond;

// One x-file event: the three two-byte masks in file byte order (second byte
// channels 1-8, first byte channels 9-16), its time, and its kind character.
struct XEvent {
    std::array<uint8_t, 2> maskA{}, maskM{}, maskV{};
    int32_t time = 0;
    char entryFlag = '1';  // '0' for the recording's own record
    char kind = '0';       // '2' for the recording's own record, '1' is left out of catalogues
};

// Two mask bytes naming the given channels (1..16).
std::array<uint8_t, 2> maskOf(std::initializer_list<int> channels);
std::array<uint8_t, 2> maskOf(const std::vector<int>& channels);

// The 22 bytes of an x record as the recorder writes them; time as ten digits.
std::array<uint8_t, 22> encodeXRecord(const XEvent& e);
// The x-file trailer: nineteen '0', `count` as two digits, newline.
std::array<uint8_t, 22> xTrailer(int count);

// Audio samples the writer stores: a 440 Hz sine around 128 at 8000 samples per
// second; `firstSample` is the running sample number, so blocks join smoothly.
// The amplitude (40..62) steps every 1600 samples through a cycle of twelve, so
// neighbouring blocks differ.
std::vector<uint8_t> toneSamples(uint64_t firstSample, int samples);

class RecordingWriter {
  public:
    // folder: the recording folder (root + "s", "d" or "e"); name digits from
    // startTime and suffix ("00".."99"). The folder is created if needed.
    RecordingWriter(const std::string& folder, int32_t startTime, int suffix = 0);
    // Finishes (with the x file and trailer) unless finish() ran; errors are swallowed.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Picture size and seed of the JPEG payloads written from now on (default
    // 720x224, seed 1); each channel's next picture is number firstPicture of the
    // cycle of pictures, so recordings can start at different pictures.
    void setPicture(int width, int height, uint32_t seed, int firstPicture = 0);
    // Running sample number of the next audio block's tone (default 0).
    void setAudioPosition(uint64_t sample);

    // A video frame of `channel` (1..16) with a real JPEG payload of `quality` (0..10;
    // 11 and 12 are encoded with the same scale rule, clamped to 1..255). The
    // record's checkByte is 0 and its uninterpreted bytes carry a pattern that
    // depends on time, seq and tag (so a test can see them travel unchanged).
    void addVideo(int channel, int32_t time, uint16_t seq, int quality = 8);
    // Same, with event masks in the record.
    void addVideo(int channel, int32_t time, uint16_t seq, int quality,
                  const std::array<uint8_t, 2>& maskA, const std::array<uint8_t, 2>& maskV,
                  const std::array<uint8_t, 2>& maskM);
    // A video record exactly as given (tag, masks, quality, raw bytes) with a real
    // JPEG payload of rec.qualityLevel showing `pictureChannel`; dataOffset and
    // dataLength are set from the payload. Returns the record as written.
    FrameRecord addVideoRecord(FrameRecord rec, int pictureChannel);
    // An audio block of 8-bit samples (a tone), tagged `tag`. frameSeq counts the
    // audio blocks of the same second.
    void addAudio(uint8_t tag, int32_t time, int samples = kAudioBlockSamples);
    // Any record with an explicit payload (appended to the i file; dataOffset and
    // dataLength are set from it unless keepOffsets is true).
    void addRecord(FrameRecord rec, const std::vector<uint8_t>& payload, bool keepOffsets = false);
    // Raw bytes appended to the l file (partial tails and the like).
    void addLBytes(const std::vector<uint8_t>& bytes);
    // Raw bytes appended to the i file (no record points at them).
    void addIBytes(const std::vector<uint8_t>& bytes);

    void addEvent(const XEvent& e);
    // Writes the x file (own record first unless events already hold one, then
    // the events, then the trailer unless suppressed); closes all files.
    // The trailer's digits count the records whose entry flag is not '0'.
    void finish(bool writeX = true, bool writeTrailer = true);

    std::string lPath() const;
    std::string iPath() const;
    std::string xPath() const;
    // Bytes appended to the i file so far (the offset the next payload gets).
    int64_t iSize() const;
    // Whole records written to the l file so far.
    int64_t recordCount() const;
    // Bytes of the l, i and x files written so far.
    int64_t bytesWritten() const;

  private:
    struct Impl;
    Impl* impl_;
};

// Recordings a disk may hold in all (s, d and e together; the missingX one
// comes on top): as many as a recorder's list holds.
inline constexpr int kMaxRecordings = 1000000;

struct DiskOptions {
    std::array<int, 3> recordings{2, 1, 1};  // per folder s, d, e
    int seconds = 10;                        // length of each recording
    int fps = 2;                             // video frames per second per channel
    std::array<bool, 16> channels = {true, true, true, true, true, true, true, true,
                                     true, true, true, true, true, true, true, true};
    int32_t startTime = 1110164700;  // 2005/3/7 3:5:0 UTC
    int gapSeconds = 5;              // between recordings
    bool audio = true;               // five audio blocks (1600 samples) per second
    int quality = -1;                // -1: levels 4..10, differing by channel and
                                     // changing every 4 s; else this level (0..12)
    int eventsPerRecording = 2;      // x-file events beside the recording's own record
    int width = 720, height = 224;   // picture size of the payloads
    uint32_t seed = 1;
    // Pictures only from this second of each recording on, its audio from its
    // start (`seconds` or more: a recording of audio only).
    int picturesFromSecond = 0;

    // Grow `seconds` until the disk holds about this many bytes (0: off).
    int64_t targetBytes = 0;
    // An extra kind '1' record in every x file (catalogues leave it out).
    bool kind1Event = false;

    // Awkward inputs. Unless said otherwise they all go into the oldest recording
    // (the first one in s), so a test can find them by start time. "Channel 1"
    // below means the lowest chosen channel.
    bool partialTail = false;     // 40 stray bytes end its l file
    bool outOfOrder = false;      // after the records of its last second, one video
                                  // record of channel 1 stamped with its second second
                                  // (seq 100): inside a window after one outside it
    bool repeats = false;         // every video record of its third second written
                                  // twice in a row (same time and seq)
    bool oddTags = false;         // in its second second: a video record tagged 0 and
                                  // one tagged 241, and an audio record tag 0 with
                                  // dataLength -1 (and no payload)
    bool quality11 = false;       // its channel-1 frames of its fourth second at level 11
    bool payloadPastEnd = false;  // its last record: a channel-1 video record whose
                                  // payload runs 1000 bytes past the end of the i file
    int oldestSuffix = 0;         // digits after its kind letter ("01" for 1); its
                                  // first event is at its start and its first second's
                                  // video records carry that event's mask
    bool noTrailer = false;       // its x file ends without trailer
    bool missingX = false;        // one more recording in s, after all others, with
                                  // l and i files but no x file
    bool junk = false;            // Thumbs.db and desktop.ini in s, d and e, and an
                                  // empty folder "sub" in s
};

// One recording of a planned disk. Recordings are laid out round-robin
// s, d, e, s, d, e... (skipping folders that have run out), one after another in
// time with gapSeconds between them.
struct DiskRecording {
    char folder;        // 's', 'd' or 'e'
    int32_t startTime;  // first frame time, also the name digits
    int suffix;         // digits after the kind letter
    std::string lPath;
    bool hasX;
};

// Writes a disk into root (created if needed). Returns the l-file paths of the
// complete recordings (l, i and x written; the missingX recording is left out),
// in start-time order.
// recordingBytes (if given) receives each planned recording's l, i and x bytes,
// in planDisk's order.
std::vector<std::string> makeDisk(const std::string& root, const DiskOptions& options = {},
                                  std::vector<uint64_t>* recordingBytes = nullptr);
// The recordings makeDisk(root, options) writes, in start-time order, the
// missingX one included; `seconds` already grown for targetBytes. Writes nothing.
std::vector<DiskRecording> planDisk(const std::string& root, const DiskOptions& options);
// `seconds` after growing for targetBytes (options.seconds when it is 0).
int plannedSeconds(const DiskOptions& options);

// A JPEG payload as the recorder stores it: what follows the 198-byte prefix of
// `quality` (scan header tail and entropy-coded data up to and including EOI).
// `channel` and `frame` choose the picture (the channel number is drawn, the
// picture moves with the frame). Results are cached per process.
std::vector<uint8_t> jpegPayload(int quality, int width = 720, int height = 224, uint32_t seed = 1,
                                 int channel = 1, int frame = 0);

// Quantisation table of level q (0..12) in zigzag order: the T.81 K.1 (luminance)
// or K.2 (chrominance) table scaled by 300 - 25q percent, clamped to 1..255.
std::array<uint8_t, 64> quantTableZigzag(int quality, bool chroma);
// The 190-byte JPEG header that goes before a payload of level `quality`: SOI,
// APP0 "AVI1", COM, DQT (both tables), SOF0 720x224 4:2:0, SOS up to its
// spectral-start byte. Header + payload is a complete JPEG picture.
std::vector<uint8_t> jpegHeader(int quality);

}  // namespace tarvel::sample
