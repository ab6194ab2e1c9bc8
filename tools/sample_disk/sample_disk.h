// Sample recorder disks for tests, benchmarks and newcomers.
//
// RecordingWriter writes one recording (an l/i/x triple) record by record, so a
// test can build exactly the fixture that shows a fault. make_disk() writes a
// whole realistic disk: s, d and e folders of recordings with 16 channels of real
// JPEG scan data and audio blocks carrying a tone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/frame_record.h"

namespace tarvel::sample {

// One x-file event: the three two-byte masks in file byte order (second byte
// channels 1-8, first byte channels 9-16), its time, and its kind character.
struct XEvent {
    std::array<uint8_t, 2> maskA{}, maskM{}, maskV{};
    int32_t time = 0;
    char entryFlag = '1';  // '0' for the recording's own record
    char kind = '0';       // '2' for the recording's own record, '1' is left out of catalogues
};

// Two mask bytes naming the given channels (1..16).
std::array<uint8_t, 2> mask_of(std::initializer_list<int> channels);

class RecordingWriter {
public:
    // folder: the recording folder (root + "s", "d" or "e"); name digits from
    // start_time and suffix ("00".."99").
    RecordingWriter(const std::string& folder, int32_t start_time, int suffix = 0);
    ~RecordingWriter();

    // A video frame of `channel` (1..16) with a real JPEG payload of `quality` (0..10).
    void add_video(int channel, int32_t time, uint16_t seq, int quality = 8);
    // An audio block of 8-bit samples (a tone), tagged `tag`.
    void add_audio(uint8_t tag, int32_t time, int samples = 1600);
    // Any record with an explicit payload (appended to the i file; dataOffset and
    // dataLength are set from it unless keep_offsets is true).
    void add_record(FrameRecord rec, const std::vector<uint8_t>& payload, bool keep_offsets = false);
    // Raw bytes appended to the l file (partial tails and the like).
    void add_l_bytes(const std::vector<uint8_t>& bytes);

    void add_event(const XEvent& e);
    // Writes the x file (own record first unless events already hold one, then
    // the events, then the trailer unless suppressed); closes all files.
    void finish(bool write_x = true, bool write_trailer = true);

    std::string l_path() const;
    std::string i_path() const;
    std::string x_path() const;

private:
    struct Impl;
    Impl* impl_;
};

struct DiskOptions {
    std::array<int, 3> recordings{2, 1, 1};  // per folder s, d, e
    int seconds = 10;                        // length of each recording
    int fps = 2;                             // video frames per second per channel
    std::array<bool, 16> channels = {true, true, true, true, true, true, true, true,
                                     true, true, true, true, true, true, true, true};
    int32_t start_time = 1110164700;  // 2005/3/7 3:5:0 UTC
    int gap_seconds = 5;              // between recordings
    bool audio = true;                // five audio blocks (1600 samples) per second
    int quality = -1;                 // -1: vary 4..10 by frame; else fixed level
    int events_per_recording = 2;     // x-file events beside the recording's own record
    int width = 720, height = 224;    // picture size of the payloads
    uint32_t seed = 1;
};

// Writes a disk into root (created if needed). Returns the l-file paths written,
// in start-time order.
std::vector<std::string> make_disk(const std::string& root, const DiskOptions& options = {});

// A JPEG payload as the recorder stores it: what follows the 198-byte prefix of
// `quality` (scan header tail and entropy-coded data up to and including EOI).
std::vector<uint8_t> jpeg_payload(int quality, int width = 720, int height = 224, uint32_t seed = 1);

}  // namespace tarvel::sample
