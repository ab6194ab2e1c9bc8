// Disks that several tests of a program read and none writes into. Under ctest
// they are made once per run, by the setup entry the test entries require
// (make-test-disks writes them into the build tree and the entries name that
// folder in TARVEL_TEST_DISKS); a test program run on its own makes each one it
// asks for once, into a temporary folder. A test that adds to or changes a disk
// works on a copy of its own.
#pragma once

#include <string>
#include <vector>

#include "sample_disk/sample_disk.h"

namespace tarvel::test_support {

enum class SharedDisk {
    Window,         // the window tests': s holds two recordings, d and e one
                    // each, 10 s of 16 channels at 2 frames a second with audio
    WindowBig,      // one recording in s of 128 channel-1 frames of 512 KiB each
    SpaceClean,     // two small recordings with a gap between them
    SpaceAwkward,   // the same with every awkward input in the first
    FaultsSmall,    // s: 2, d and e one recording each, 4 s of channels 1-4
    SelectionList,  // a root whose name holds every character CSV quotes
    SelectionSession,
};

struct SharedDiskInfo {
    std::string root;  // no trailing "/"
    sample::DiskOptions options;
    std::vector<std::string> recordings;  // l files of the whole recordings, in start order
};

// The disk: the one in TARVEL_TEST_DISKS when it is there and complete, else
// one made for this process on first use.
const SharedDiskInfo& sharedDisk(SharedDisk disk);

// The options the disk is made with (WindowBig's are sample::makeDisk's
// defaults, not its layout).
sample::DiskOptions sharedDiskOptions(SharedDisk disk);

// Writes every shared disk into `folder`, each one whole before it takes the
// place of an earlier one. Throws on failure.
void writeSharedDisks(const std::string& folder);

}  // namespace tarvel::test_support
