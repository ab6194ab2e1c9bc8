// Verifying an export against its manifest (--verify).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/manifest.h"

namespace tarvel {

// What --verify takes from a manifest: its outcome and the files it lists.
struct ManifestListing {
    bool readable = false;
    std::string error;    // in words, when !readable
    std::string outcome;  // as written ("done", "cancelled", ...)
    struct File {
        std::string path;
        uint64_t sizeBytes = 0;
        std::string sha256;
    };
    // Every file it lists, then the report it names (when it names one).
    std::vector<File> files;
    size_t outputFiles = 0;  // the entries of "files", before the report
};
// Reads a manifest's text (`name` for messages) within kManifestMostFiles;
// only the fields verify uses are kept in memory.
ManifestListing readManifestListing(std::string_view text, const std::string& name);

enum class FileVerdict { Ok, Changed, Missing, NotAFile };

struct VerifiedFile {
    std::string path;  // as the manifest names it (relative to its folder)
    FileVerdict verdict = FileVerdict::Ok;
    bool isReport = false;  // the export's report, named apart from its files
};

// What a verified manifest shows: every file it lists matches and its export
// was done; they match but its export left something out; or it proves
// nothing (a file does not match, it lists no file, or its export was not
// done).
enum class VerifyProof { Proven, ProvenWithLosses, NotProven };

struct VerifyResult {
    bool readable = false;  // the manifest could be read and understood
    std::string error;
    std::string outcome;  // the export's, as the manifest records it
    std::vector<VerifiedFile> files;
    bool allMatch() const;
    // The export's own files, the report not counted.
    size_t outputFiles() const;
    VerifyProof proof() const;
};

// Hashes every file the manifest lists again and compares size and SHA-256.
// Only regular files beside the manifest are read, never through a link and
// never more than the size listed (and one byte to see growth); the manifest
// itself only when it is a regular file within kManifestMostBytes.
VerifyResult verifyManifest(const std::string& manifestPath);

}  // namespace tarvel
