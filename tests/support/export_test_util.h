// Helpers of the export tests and the command line's fingerprints: temporary
// folders, file bytes, channel sets and running the judges (ffprobe, ffmpeg).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/formats/endian.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace tarvel::test {

using TempDir = test_support::TempFolder;

using test_support::fileBytes;

inline uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    return getU32le(b.data() + at);
}

// A shell command line's standard output (its errors go to the test's own,
// unless it redirects them) and, when asked, its exit status.
inline std::string runCommand(const std::string& cmd, int* status = nullptr) {
    const test_support::ProcessResult r = test_support::runShell(cmd);
    std::cerr << r.err;
    if (status)
        *status = r.status;
    return r.out;
}

inline ChannelSet channelsOf(std::initializer_list<int> list) {
    ChannelSet ch;
    for (int c : list)
        ch.setChannel(c);
    return ch;
}

// The same channels as the sample disk's options take them.
inline std::array<bool, 16> diskChannelsOf(std::initializer_list<int> list) {
    std::array<bool, 16> ch{};
    for (int c : list)
        ch[static_cast<size_t>(c - 1)] = true;
    return ch;
}

inline ChannelSet allChannels() {
    return ChannelSet::all();
}

}  // namespace tarvel::test
