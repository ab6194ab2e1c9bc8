// What tarvel-export holds in memory does not grow with a damaged second: a
// disk that stamps every record of a recording with one second is exported
// to .mkv in batches, its peak resident size (the child's, from wait4) close
// to that of the same pictures spread over as many seconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/formats/frame_record.h"
#include "sample_disk/sample_disk.h"
#include "support/build_paths.h"
#include "support/subprocess.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(TARVEL_BINARY_DIR) + "/tarvel-export";
constexpr int32_t kStart = 1111715707;

struct Peak {
    int status = -1;
    long maxRssKb = 0;
};

Peak runMeasured(const std::vector<std::string>& args, const std::string& dir) {
    test_support::ProcessOptions options;
    options.environment = {{"XDG_CACHE_HOME", dir + "/cache"}, {"TZ", "UTC"}};
    Peak p;
    p.status = test_support::waitProgram(
        test_support::startProgram(kCli, args, dir + "/stdout", dir + "/stderr", options),
        &p.maxRssKb);
    return p;
}

// One recording of `pictures` pictures of channel 1 (40 KB payloads each,
// with audio), every one in second kStart or each in its own second.
void makeDisk(const std::string& root, int pictures, bool oneSecond) {
    fs::create_directories(root + "/d");
    fs::create_directories(root + "/e");
    sample::RecordingWriter w(root + "/s", kStart, 0);
    std::vector<uint8_t> payload(40 << 10);
    for (int k = 0; k < pictures; ++k) {
        const int32_t t = oneSecond ? kStart : kStart + k;
        FrameRecord r;
        r.frameTime = t;
        r.frameSeq = static_cast<uint16_t>(k + 1);
        r.channelTag = channelTag(1);
        r.frameKind = kFrameKindVideo;
        r.qualityLevel = 8;
        for (size_t b = 0; b < payload.size(); b += 512)
            payload[b] = static_cast<uint8_t>(k + b);
        w.addRecord(r, payload);
        if (k % 5 == 0)
            w.addAudio(1 + static_cast<uint8_t>(k / 5 % 200), t);
    }
    w.finish();
}

TEST(MemoryBound, AMkvOfOneCrowdedSecondHoldsNoMoreThanASpreadOne) {
    char tmpl[] = "/tmp/tarvel-memory-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    constexpr int kPictures = 1500;  // 60 MB of pictures
    long peak[2] = {};
    for (bool crowded : {false, true}) {
        SCOPED_TRACE(crowded ? "one second" : "a second each");
        const std::string root = dir + (crowded ? "/crowded" : "/spread");
        makeDisk(root, kPictures, crowded);
        fs::create_directories(root + "-out");
        const Peak p = runMeasured({root, root + "-out/o.mkv", "--channels", "1"}, dir);
        // One second keeps the 1,000 pictures its track can hold; the rest
        // are left out and counted (exit 3).
        ASSERT_EQ(p.status, crowded ? 3 : 0);
        EXPECT_GT(fs::file_size(root + "-out/o_01.mkv"),
                  uintmax_t{crowded ? 1000u : kPictures} * (40 << 10));
        peak[crowded] = p.maxRssKb;
        fs::remove_all(root);
        fs::remove_all(root + "-out");
    }
    std::printf("peak resident KB: a second each %ld, one second %ld\n", peak[0], peak[1]);
    // Holding the whole second would take 60 MB more; a batch takes at most 8.
    EXPECT_LT(peak[1], peak[0] + (24 << 10))
        << "peak KB, spread " << peak[0] << ", crowded " << peak[1];
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvel
