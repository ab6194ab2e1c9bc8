// The catalogue: turns the recordings' x files into the work folder's index
// files (see formats/x_record.h and formats/index_line.h for the records).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue_progress.h"
#include "engine/catalogue/left_out.h"
#include "engine/formats/index_line.h"
#include "engine/formats/x_record.h"

namespace tarvel {

// Catalogue messages, exactly as shown.
inline constexpr const char* kOpenIdxSchError = "open idx_sch error";
inline constexpr const char* kOpenIdxEventError = "open idx_event error";
inline constexpr const char* kOpenIdxDupError = "open idx_dup error";
inline constexpr const char* kSourceXOpenError = "src_x open file error";
// A write, flush or close of an index file failed (the catalogue is then
// removed rather than left short).
inline constexpr const char* kWriteIdxSchError = "write idx_sch error";
inline constexpr const char* kWriteIdxEventError = "write idx_event error";
inline constexpr const char* kWriteIdxDupError = "write idx_dup error";

// Shown when an x file holds more than kMaxXRecords records.
std::string tooManyXRecordsMessage(const std::string& xPath);

struct CatalogueResult {
    // The three index files were created and every line reached the disk.
    bool complete = false;
    // The hooks asked to stop: the three files were removed, nothing is told.
    bool stopped = false;
    // Texts for the window to show, one box each, in order: create failures
    // (sch, event, dup), then one "src_x open file error" per x file that
    // could not be opened or read to its end, then a write failure.
    std::vector<std::string> messages;
    // The x paths behind "src_x open file error": not opened, or not readable
    // to their end (their records before the error are catalogued).
    std::vector<std::string> unreadableXFiles;
    std::string writeError;   // details of a lost write, in words
    size_t linesWritten = 0;  // per index file, counted once per line
    // Recordings that reach no index file, with the reason (a recording routed
    // nowhere by its folder letter is not counted).
    std::vector<LeftOutRecording> leftOut;
    // x files cut at kMaxXRecords (their recording is listed; events beyond the
    // cut are not).
    std::vector<std::string> cappedXFiles;
};

// Writes "idx_sch", "idx_event" and "idx_dup" in `workFolder` from the x files
// of `recordings` (l-file paths in start-time order, all under one root of
// length `rootLength`). Lines follow the list order and, within a recording,
// its x records; kind-'1' records are left out. A recording's own record (entry
// flag '0') is written once: later ones, and later kind-'2' records, would list
// the recording again and export its pictures twice. A recording whose l, i or
// x file is not a regular file writes nothing and is left out. Routing by the folder letter
// (path position R): s -> idx_sch; d -> idx_dup; e -> idx_event, then idx_sch;
// any other letter -> nowhere.
//
// If any of the three cannot be created, the others are closed empty and no
// line is written. If a write, flush or close fails, the three files are
// deleted (a short catalogue is never left behind) and the write message of the
// failing file is added.
//
// `firstXOverride`: when non-empty, the x file read for recordings[0]
// instead of the recorder's own (the index repair file, see index_repair.h).
//
// `hooks` (may be null) hear how many x files are read and may stop the run
// before any recording: the three files are then removed, as after a lost
// write, so no later step takes a part for the whole.
//
// `seenRegular` (may be null): the scan's ScanResult::seenRegular, the
// recordings whose l and i files need no look to know they are regular files.
CatalogueResult buildCatalogue(const std::vector<std::string>& recordings, size_t rootLength,
                               const std::string& workFolder,
                               const std::string& firstXOverride = {},
                               const CatalogueHooks* hooks = nullptr,
                               const std::vector<uint64_t>* seenRegular = nullptr);

}  // namespace tarvel
