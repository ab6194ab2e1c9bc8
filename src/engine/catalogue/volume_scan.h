// Recorder volume scan: from the folder the user chose to the list of
// recordings on the disk, in start-time order.
//
// A recorder disk (or a copy of its root folder) holds the folders s, d and e.
// The source root is written with its trailing "/"; its length R fixes every
// position in recording paths and index lines: a recording path is
// root + letter + "/" + 14-character name (R + 16 characters) and its kind
// letter stands at R + 13.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue_progress.h"
#include "engine/catalogue/left_out.h"
#include "engine/io/source_volume.h"

namespace tarvel {

// The list never holds more recordings than this; a source with more is cut.
inline constexpr size_t kMaxRecordings = 1000000;

inline constexpr const char* kWrongDirectoryMessage = "Please choose a correct directory!";
inline constexpr const char* kWrongDriveMessage = "Please choose a correct drive!";

enum class SourceStatus {
    Ok,
    WrongDirectory,  // inside a recorder root, but neither the root nor one of its one-letter
                     // folders
    WrongDrive,      // not inside a recorder root at all
    BadImage,        // an image file or device with no volume to read (message says why)
};

struct SourceChoice {
    SourceStatus status = SourceStatus::WrongDrive;
    std::string message;  // kWrongDirectoryMessage / kWrongDriveMessage; empty when Ok
    std::string root;     // absolute, ends with "/"; empty unless Ok
    // Folder letters to scan, in order: "sde" for a whole disk, or the one
    // folder chosen (any one-character name, even one that routes nowhere).
    std::string folders;
    // The letter of a single chosen folder (the window sets its mode from it:
    // 's' Normal, 'd'/'e' Event, anything else leaves the mode alone); 0 when
    // the whole disk was chosen (both mode panels become usable).
    char singleFolder = 0;

    // An image file or block device: every volume found in it, the numbers of
    // those holding s, d and e, and the one read (root is then IMAGE/N/, see
    // source_volume.h). Empty for a folder.
    std::vector<ImageVolumeEntry> volumes;
    std::vector<int> recorderVolumes;
    std::optional<VolumeOrigin> image;

    size_t rootLength() const { return root.size(); }
};

// Checks the chosen folder. The root is the chosen folder when it holds the
// folders s, d and e; when the chosen folder is an existing folder with a
// one-character name and its parent holds s, d and e, the parent is the root
// and only that folder is scanned. Relative paths are made absolute; "." and ".." and repeated or
// trailing slashes are resolved lexically (symbolic links are kept as named).
//
// An image file or block device is opened read-only and its volumes searched:
// `volume` (1-based) chooses one, 0 the first that holds s, d and e. The volume
// is attached (source_volume.h) and read from then on without being mounted.
SourceChoice resolveSource(const std::string& chosenFolder, int volume = 0);

// The words for a volume of an image, for --list and the window
// ("1: offset 1048576, 62 MiB, fat32, Win95 FAT32 (0x0c), holds s, d and e").
std::string volumeText(const ImageVolumeEntry& v, bool recorder);

struct ScanResult {
    // l-file paths in the order found (folders in scan order, names in byte
    // order); SortRecordingList puts them in start-time order.
    std::vector<std::string> recordings;

    // A recording folder could not be listed; the scan went on with the next
    // folder.
    bool folderListError = false;
    std::vector<std::string> unlistableFolders;

    // Recordings (l, i and x present) whose name does not carry a start time
    // the tool can read: not exactly "TTTTTTTTTT.lNN" with digits, or a start
    // above the 32-bit range. They are skipped and counted.
    size_t skippedNames = 0;
    // Recordings the scan found in part (a name whose l, i or x file is not
    // there, or not shown by an image's file system), and folders it could
    // not list; per folder in byte order of the paths.
    std::vector<LeftOutRecording> leftOut;
    // More than kMaxRecordings recordings: the list holds the first ones found.
    bool truncated = false;
    // The hooks asked to stop: the list is partial and must not be used.
    bool stopped = false;

    // Texts for the window to show after the scan, in order (one for skipped
    // names, one for the cut); empty when there is nothing to say.
    std::vector<std::string> messages;

    // recordingKey of each listed recording whose l and i files the folder's
    // listing showed to be regular files, ascending: the catalogue need not
    // look them up again.
    std::vector<uint64_t> seenRegular;
};

// A recording's place as one number, from its folder letter and its file name
// "TTTTTTTTTT.kNN" (start time and suffix; the kind letter k is not part of
// it); none for a name of another form.
std::optional<uint64_t> recordingKey(char folder, std::string_view name);

// Lists one recording folder into `into` (appending). An entry is a recording
// when its name has at least 12 characters with 'l' as the 12th and the same
// path with 'i' and with 'x' there exists (file or folder, a directory whose
// name fits counts like a file). Names are taken in byte order. A recording
// name (recording_names.h) with one or two of its three files goes into
// into.leftOut: an l file without i or x file, an i or x file without l file
// (named by the l path it would have).
// `limit` caps into.recordings.size(). `hooks` (may be null) hear the folder
// and the count as it goes and may stop it (into.stopped).
void listRecordingFolder(const std::string& folder, ScanResult& into, size_t limit = kMaxRecordings,
                         const CatalogueHooks* hooks = nullptr);

// Scans the folders of an accepted source in order (s, d, e or the single
// folder) and fills the message texts. The result is not sorted.
ScanResult scanSource(const SourceChoice& source, size_t limit = kMaxRecordings,
                      const CatalogueHooks* hooks = nullptr);

// Orders the first `count` entries of `list` (count is clamped to the list's
// size) ascending by key: the decimal value of the 10 characters starting at
// the 1-based `position`, then the 2 characters starting at position + 12
// (start time, then the two digits after the kind letter). Equal keys keep
// their order. Entries whose key characters are missing or not digits sort
// after every well-formed entry, in their original order. O(n log n).
// `position` is R + 3 after a scan, ScheduleFolderPrefix length + 1 on Update.
void sortRecordingList(std::vector<std::string>& list, size_t count, size_t position);

// True when the oldest recording (entry 0 after sorting) ends in two digits
// other than "00": its x file is rebuilt before the catalogue (index_repair.h).
// False for an empty list or a name that does not end in two digits.
bool needsIndexRepair(const std::vector<std::string>& sortedList);

}  // namespace tarvel
