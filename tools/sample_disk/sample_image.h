// Sample disk images: a sample disk folder's s, d and e written as a FAT32
// volume, bare, inside an MBR-partitioned disk, or as that disk's EnCase image,
// the way an examiner receives a recorder's disk. Made without root and without
// mounting, by the Debian tools mkfs.fat (dosfstools), mmd and mcopy (mtools)
// and ewfacquire (ewf-tools), each run directly with an argument vector.
//
// The same folder and options give the same bytes for the fat and raw kinds (a
// fixed volume id, fixed timestamps, files added in name order); an E01 also
// stores when it was made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::sample {

enum class ImageKind {
    Fat,  // a bare FAT32 file system
    Raw,  // an MBR disk, FAT32 (type 0x0c) as partition 1 at 1 MiB
    E01,  // the raw disk as an EnCase 6 image (PATH ends in .E01)
};

// "fat", "raw" or "e01"; nothing for anything else.
std::optional<ImageKind> parseImageKind(std::string_view text);

struct ImageOptions {
    // raw and e01: partition 1 is an empty FAT32 volume and s, d and e go into
    // partition 2, so a reader has to search the partitions for them.
    bool twoVolumes = false;
    // e01: bytes per segment file (0: ewfacquire's default); at least 1 MiB.
    uint64_t segmentBytes = 0;
};

// Where the data volume starts inside a raw or e01 disk (bytes; 0 for fat).
inline constexpr uint64_t kFirstPartitionOffset = 1 << 20;

// Writes folder/s, folder/d and folder/e (and nothing else of the folder) into
// the image at path, replacing a file of that name (for e01 also its further
// segments). Throws std::invalid_argument for a bad argument and
// std::runtime_error when a tool is missing or fails or a file cannot be
// written; a failed run leaves no image behind.
void writeSampleImage(const std::string& folder, ImageKind kind, const std::string& path,
                      const ImageOptions& options = {});

}  // namespace tarvel::sample
