/*
 * Turns each shared disk into a fixed recipe and hands tests a description of a written copy. The
 * setup path (writeSharedDisks) and the on-demand path (sharedDisk) both go through recipeOf and
 * writeDisk, so a disk has the same layout whichever of them made it. The two meet in the marker
 * file: writeDisk leaves it as its last step, and sharedDisk takes a ready-made disk only where it
 * finds one. Descriptions are kept for the life of the process behind one mutex.
 */
#include "support/shared_disks.h"

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "engine/formats/frame_record.h"
#include "support/files.h"

namespace tarvel::test_support {

namespace {

namespace fs = std::filesystem;

// Written last, so that a disk cut short is never taken for a whole one.
constexpr const char* kCompleteMarker = "complete";

struct DiskRecipe {
    const char* name;      // its folder under the disks' folder
    const char* rootName;  // the recorder root inside that folder
    sample::DiskOptions options;
    bool bigFrames = false;  // WindowBig's own layout in place of sample::makeDisk's
};

// Two recordings in s only, each 16 frames per channel (8 s at 2 a second).
sample::DiskOptions spaceOptions(bool awkward) {
    sample::DiskOptions o;
    o.recordings = {2, 0, 0};
    o.seconds = 8;
    o.fps = 2;
    o.width = 96;
    o.height = 48;
    o.gapSeconds = 4;  // a gap in the timing report
    // One flag switches all six irregularities, so the two Space disks differ in nothing else.
    o.repeats = o.outOfOrder = o.oddTags = o.quality11 = o.payloadPastEnd = o.partialTail = awkward;
    return o;
}

sample::DiskOptions faultsOptions() {
    sample::DiskOptions o;
    o.recordings = {2, 1, 1};
    o.seconds = 4;
    o.fps = 2;
    o.gapSeconds = 1;
    // Whole pictures: a picture smaller than the frame its header states is
    // damaged, and a clean run of every kind must end plainly "done".
    o.channels.fill(false);
    // Index 0 is channel 1, so this turns on channels 1 to 4.
    for (int c = 0; c < 4; ++c)
        o.channels[c] = true;
    return o;
}

sample::DiskOptions selectionOptions(int seconds) {
    sample::DiskOptions o;
    o.recordings = {2, 1, 2};
    o.seconds = seconds;
    o.fps = 1;
    o.width = 64;
    o.height = 32;
    o.audio = false;
    return o;
}

DiskRecipe recipeOf(SharedDisk disk) {
    switch (disk) {
        case SharedDisk::Window:
            return {"window", "disk", {}};
        case SharedDisk::WindowBig:
            // These options do not steer the writing; they stay in the recipe because
            // sharedDiskOptions and infoOf report them.
            return {"window-big", "big", {}, true};
        case SharedDisk::SpaceClean:
            return {"space-clean", "disk", spaceOptions(false)};
        case SharedDisk::SpaceAwkward:
            return {"space-awkward", "disk", spaceOptions(true)};
        case SharedDisk::FaultsSmall:
            return {"faults-small", "disk", faultsOptions()};
        case SharedDisk::SelectionList:
            // The comma, quotes, line feed and carriage return are part of the folder's name.
            return {"selection-list", "a,b \"c\"\nd\r", selectionOptions(3)};
        case SharedDisk::SelectionSession:
            return {"selection-session", "disk", selectionOptions(4)};
    }
    throw std::logic_error("no such shared disk");
}

// Kept by hand beside the enum: a disk left out here is not made by the setup entry, and each
// program that asks for it writes its own.
constexpr SharedDisk kAllDisks[] = {SharedDisk::Window,          SharedDisk::WindowBig,
                                    SharedDisk::SpaceClean,      SharedDisk::SpaceAwkward,
                                    SharedDisk::FaultsSmall,     SharedDisk::SelectionList,
                                    SharedDisk::SelectionSession};

// 128 payloads of 512 KiB make 64 MiB of frame data; d and e stay empty.
void writeBigFrames(const std::string& root) {
    for (const char* f : {"/s", "/d", "/e"})
        fs::create_directories(root + f);
    const int32_t start = 1110164700;
    sample::RecordingWriter w(root + "/s", start, 0);
    const std::vector<uint8_t> payload(512 * 1024, 0x5a);
    for (int i = 0; i < 128; ++i) {
        FrameRecord rec;
        // Two frames share each second: frames 0 and 1 get start, frames 126 and 127 get start +
        // 63.
        rec.frameTime = start + i / 2;
        rec.frameSeq = static_cast<uint16_t>(i);
        rec.channelTag = channelTag(1);
        rec.frameKind = kFrameKindVideo;
        w.addRecord(rec, payload);
    }
    w.finish();
}

// Writes the disk into `folder` (made anew), its marker last.
void writeDisk(const DiskRecipe& s, const fs::path& folder) {
    fs::remove_all(folder);
    const std::string root = (folder / s.rootName).string();
    if (s.bigFrames)
        writeBigFrames(root);
    else
        sample::makeDisk(root, s.options);
    std::ofstream marker(folder / kCompleteMarker);
    marker << s.name << "\n";
    // Closed before the check, so that a failed flush shows in the stream's state too.
    marker.close();
    if (!marker)
        throw std::runtime_error("cannot write " + (folder / kCompleteMarker).string());
}

// Works the recordings out from the plan instead of listing the folder, so it must be given the
// options the disk was written with.
SharedDiskInfo infoOf(const DiskRecipe& s, const fs::path& folder) {
    SharedDiskInfo info;
    info.root = (folder / s.rootName).string();
    info.options = s.options;
    if (!s.bigFrames)
        for (const sample::DiskRecording& r : sample::planDisk(info.root, s.options))
            if (r.hasX)
                info.recordings.push_back(r.lPath);
    return info;
}

}  // namespace

sample::DiskOptions sharedDiskOptions(SharedDisk disk) {
    return recipeOf(disk).options;
}

// The lock is held while a disk is written, so a second thread asking for it waits and then finds
// it in the map. The reference stays good because map nodes do not move and nothing is erased. If
// writing throws, nothing is entered and the next call tries again.
const SharedDiskInfo& sharedDisk(SharedDisk disk) {
    static std::mutex mutex;
    static std::map<SharedDisk, SharedDiskInfo> known;
    static std::unique_ptr<TempFolder> own;
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = known.find(disk); it != known.end())
        return it->second;
    const DiskRecipe s = recipeOf(disk);
    const char* made = getenv("TARVEL_TEST_DISKS");
    fs::path folder;
    if (made && *made && fs::exists(fs::path(made) / s.name / kCompleteMarker)) {
        folder = fs::path(made) / s.name;
    } else {
        if (!own)
            own = std::make_unique<TempFolder>("tarvel-disks");
        if (!own->valid())
            throw std::runtime_error("no temporary folder for the test disks");
        folder = fs::path(own->path()) / s.name;
        writeDisk(s, folder);
    }
    return known.emplace(disk, infoOf(s, folder)).first->second;
}

void writeSharedDisks(const std::string& folder) {
    fs::create_directories(folder);
    for (SharedDisk disk : kAllDisks) {
        const DiskRecipe s = recipeOf(disk);
        const fs::path target = fs::path(folder) / s.name;
        // Staged beside its target, so the rename stays within one folder.
        const fs::path staged = fs::path(folder) / (std::string(s.name) + ".new");
        writeDisk(s, staged);
        // A rename cannot replace a folder that has files in it, so the earlier disk goes first.
        fs::remove_all(target);
        fs::rename(staged, target);
    }
}

}  // namespace tarvel::test_support
