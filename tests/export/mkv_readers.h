// What independent readers (ffprobe, ffmpeg, mkvinfo) find in an .mkv, and a
// watcher that notes what the job says it wrote, for the .mkv tests.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/export/export_sink.h"
#include "support/export_test_util.h"

namespace tarvel::test {

inline std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// Messages of a full decode of the pictures and the audio, and of the text
// track as SubRip: empty for a clean file.
inline std::string mkvDecodeMessages(const std::string& f) {
    return runCommand("ffmpeg -nostdin -v error -i " + quoted(f) +
                      " -map 0:v -map 0:a -f null - -map 0:s -f srt -y /dev/null 2>&1");
}

// Exit status 0 and no error line from mkvinfo walking every element.
inline std::string mkvinfoProblems(const std::string& f) {
    int status = 0;
    const std::string out = runCommand(
        "mkvinfo --ui-language en_US --abort-on-warnings -a " + quoted(f) + " 2>&1", &status);
    if (status != 0 || out.find("Error") != std::string::npos)
        return "mkvinfo status " + std::to_string(status) + ":\n" + out;
    return {};
}

inline nlohmann::json probeJson(const std::string& args, const std::string& f) {
    const std::string out = runCommand("ffprobe -v error " + args + " -of json " + quoted(f));
    return nlohmann::json::parse(out, nullptr, false);
}

struct MkvPacket {
    int64_t pts = 0;
    int64_t duration = 0;
};

// Packets of one stream kind ("v", "a", "s") in file order, in milliseconds.
inline std::vector<MkvPacket> mkvPackets(const std::string& f, const char* kind) {
    std::vector<MkvPacket> out;
    const auto j =
        probeJson(std::string("-select_streams ") + kind + " -show_entries packet=pts,duration", f);
    if (!j.is_object() || !j.contains("packets"))
        return out;
    for (const auto& p : j["packets"])
        out.push_back({p.value("pts", int64_t{-1}), p.value("duration", int64_t{-1})});
    return out;
}

inline std::vector<int64_t> ptsOf(const std::vector<MkvPacket>& packets) {
    std::vector<int64_t> out;
    for (const auto& p : packets)
        out.push_back(p.pts);
    return out;
}

// The decoded audio as 16-bit little-endian samples (messages are left out:
// an .avi's probe complains about its pictures).
inline std::string decodedAudio(const std::string& f) {
    return runCommand("ffmpeg -nostdin -v error -i " + quoted(f) +
                      " -map 0:a -f s16le - 2>/dev/null");
}

// The text track as SubRip text.
inline std::string subripText(const std::string& f) {
    return runCommand("ffmpeg -nostdin -v error -i " + quoted(f) + " -map 0:s -f srt - 2>&1");
}

struct WrittenPicture {
    int32_t time;
    uint16_t seq;
    uint8_t level;
    int32_t offset, length;
};

// What the job told its watchers.
struct NoteWatcher : ExportWatcher {
    std::map<int, std::vector<WrittenPicture>> pictures;  // by channel
    std::map<SkipReason, int> skips;
    std::vector<std::pair<std::string, bool>> closed;
    void onPicture(const Picture& p) override {
        pictures[p.channel].push_back(
            {p.time, p.seq, p.qualityLevel, p.payload.offset, p.payload.length});
    }
    void onSkip(SkipReason r, int, int32_t) override { ++skips[r]; }
    void onFileClosed(const std::string& path, int, bool complete) override {
        closed.emplace_back(path, complete);
    }
};

// The picture times an .mkv should hold for pictures recorded at `times`
// (in written order): the n pictures of a second spread evenly over it, from
// the first picture's second.
inline std::vector<int64_t> expectedPts(const std::vector<WrittenPicture>& written) {
    std::vector<int64_t> out;
    if (written.empty())
        return out;
    const int64_t origin = written.front().time;
    for (size_t i = 0; i < written.size();) {
        size_t j = i;
        while (j < written.size() && written[j].time == written[i].time)
            ++j;
        const int64_t n = static_cast<int64_t>(j - i);
        for (int64_t k = 0; k < n; ++k)
            out.push_back((written[i].time - origin) * 1000 + k * 1000 / n);
        i = j;
    }
    return out;
}

}  // namespace tarvel::test
