// The index repair file: a replacement x file for the oldest recording when its
// name says the recorder's x file needs rebuilding (NeedsIndexRepair).
//
// The replacement is written into the work folder under the recording's x-file
// name, in 22-byte XRecord slots built from the first non-audio frame record of
// the recording's l file:
//   slot 0        6 zero bytes, "," time ",0,2" newline   (the recording itself)
//   slots 1..c    one channel bit of the first non-empty mask (A, then M, then
//                 V), in the same byte of the pair as in the frame record,
//                 "," time ",1,0" newline                  (one event per channel)
//   trailer       nineteen "0", c as two digits, newline
// The time is written as ten digits (zero-padded below 1000000000, "0000000000"
// for a negative time) so every slot stays 22 bytes long.
#pragma once

#include <string>
#include <vector>

namespace tarvel {

inline constexpr const char* kOpenRepairFileError = "open rb_xfile error!";
// A write or close of the replacement failed; the partial file is removed.
inline constexpr const char* kWriteRepairFileError = "write rb_xfile error!";

struct RepairResult {
    std::string path;  // work folder + "/" + the x-file name
    // The replacement holds a recording slot and its trailer: the catalogue
    // reads it in place of the recorder's x file of that recording.
    bool usable = false;
    int eventSlots = 0;                 // c
    std::vector<std::string> messages;  // kOpenRepairFileError / kWriteRepairFileError
};

// Builds the replacement for the recording whose l-file path is `lPath`.
// An l file that cannot be opened, or holds no record other than audio, leaves
// an empty file (usable == false, no message), as does a failed create (with
// its message).
RepairResult writeReplacementXFile(const std::string& lPath, const std::string& workFolder);

}  // namespace tarvel
