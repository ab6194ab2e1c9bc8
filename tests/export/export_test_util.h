// Shared helpers of the export tests: temporary folders, file bytes, running
// an export and asking ffprobe/ffmpeg about its files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/formats/endian.h"
#include "support/files.h"

namespace tarvel::test {

using TempDir = test_support::TempFolder;

using test_support::FileBytes;
inline std::vector<uint8_t> file_bytes(const std::string& path) {
    return FileBytes(path);
}

inline uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return get_u32le(b.data() + at);
}

inline std::string run_command(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

inline ChannelSet channels_of(std::initializer_list<int> list) {
    ChannelSet ch;
    for (int c : list)
        ch.set_channel(c);
    return ch;
}

// The same channels as the sample disk's options take them.
inline std::array<bool, 16> disk_channels_of(std::initializer_list<int> list) {
    std::array<bool, 16> ch{};
    for (int c : list)
        ch[static_cast<size_t>(c - 1)] = true;
    return ch;
}

inline ChannelSet all_channels() {
    return ChannelSet::all();
}

}  // namespace tarvel::test
