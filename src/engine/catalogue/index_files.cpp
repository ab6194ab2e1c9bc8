/*
 * Turns the x file of each recording into index lines, routed to one or two of three output files
 * by the folder letter. A recording must pass a path check, a file type check and the opening of
 * its x file; failing one skips that recording and the run goes on. Its records are then filtered,
 * encoded once and written to its targets. The outputs are closed and checked at the end, and a
 * lost write or a stop deletes all three.
 */
#include "engine/catalogue/index_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/catalogue/volume_scan.h"
#include "engine/catalogue/work_folder.h"
#include "engine/formats/recording_names.h"
#include "engine/io/source_volume.h"

namespace tarvel {

std::string tooManyXRecordsMessage(const std::string& xPath) {
    return "Too many records in " + xPath + ": only the first " + std::to_string(kMaxXRecords) +
           " are listed!";
}

namespace {

// One index file with its two error texts, so that creating, closing and deleting can loop over
// the three.
struct Target {
    const char* name;
    const char* openError;
    const char* writeError;
    OutputFile file{64 * 1024};
};

}  // namespace

CatalogueResult buildCatalogue(const std::vector<std::string>& recordings, size_t rootLength,
                               const std::string& workFolder, const std::string& firstXOverride,
                               const CatalogueHooks* hooks,
                               const std::vector<uint64_t>* seenRegular) {
    CatalogueResult result;
    Target sch{kIdxSch, kOpenIdxSchError, kWriteIdxSchError};
    Target event{kIdxEvent, kOpenIdxEventError, kWriteIdxEventError};
    Target dup{kIdxDup, kOpenIdxDupError, kWriteIdxDupError};
    Target* all[] = {&sch, &event, &dup};

    bool opened = true;
    // Goes on after a failure, so each file that cannot be created adds its own message, in the
    // order sch, event, dup.
    for (Target* t : all) {
        if (!createWorkFile(workFolder, t->name, t->file)) {
            result.messages.push_back(t->openError);
            opened = false;
        }
    }
    if (!opened) {
        for (Target* t : all)
            t->file.close();
        return result;
    }

    // Every name is looked up in its held folder, every buffer reused: a
    // million recordings cost two stats and one open each, no allocation.
    FolderHandles folders;
    XFileReader reader;
    XRecord rec;
    std::vector<uint8_t> line;
    std::string otherPath;
    std::string xPath;
    for (size_t i = 0; i < recordings.size(); ++i) {
        const std::string& lPath = recordings[i];
        // True at entries 0, 256, 512 and so on. The stop is checked before the recording is read,
        // so i counts the entries already passed.
        if (hooks && i % CatalogueHooks::kProgressStep == 0) {
            if (hooks->stopRequested()) {
                result.stopped = true;
                break;
            }
            hooks->tell(
                {CataloguePhase::Reading, lPath.substr(0, rootLength + 1), i, recordings.size()});
        }
        // The 16 characters are the folder letter, a slash and a 14-character name. With the root
        // "/mnt/" (length 5) a path has 21: the letter at 5, the name from 7, the file kind at 18.
        // The indexing below relies on this length.
        if (lPath.size() != rootLength + 16)
            continue;  // not a path under this root
        // Both stay null for any other letter: the recording is still checked and read, but writes
        // no line and is not listed as left out.
        Target* targets[2] = {nullptr, nullptr};
        switch (lPath[rootLength]) {
            case 's':
                targets[0] = &sch;
                break;
            case 'd':
                targets[0] = &dup;
                break;
            case 'e':
                targets[0] = &event;
                targets[1] = &sch;
                break;
            default:
                break;
        }
        // The scan only saw that the names exist: a folder, device or FIFO
        // under a recording's name is left out here, before anything reads it.
        bool regular = true;
        const std::optional<uint64_t> key =
            seenRegular
                ? recordingKey(lPath[rootLength], std::string_view(lPath).substr(rootLength + 2))
                : std::nullopt;
        // The binary search needs seenRegular in ascending order. Without a list or a key, the l
        // and i files are looked up on the disk instead.
        const bool seen = key && std::binary_search(seenRegular->begin(), seenRegular->end(), *key);
        for (char kind : {'l', 'i'}) {
            if (seen)
                break;  // the listing showed both
            otherPath = lPath;
            otherPath[otherPath.size() - 3] = kind;
            if (folders.stat(otherPath).type != EntryType::File) {
                if (targets[0])
                    result.leftOut.push_back({lPath, LeftOutReason::NotRegularFile, otherPath});
                regular = false;
                break;
            }
        }
        if (!regular)
            continue;
        // Only entry 0 can use the replacement, which is opened by its own path and not through
        // the held folders.
        const bool repaired = i == 0 && !firstXOverride.empty();
        if (repaired) {
            xPath = firstXOverride;
        } else {
            xPath = lPath;
            xPath[xPath.size() - 3] = 'x';
        }
        if (!(repaired ? reader.open(xPath) : reader.open(xPath, folders))) {
            result.messages.push_back(kSourceXOpenError);
            result.unreadableXFiles.push_back(xPath);
            if (targets[0]) {
                const bool special = reader.notRegular();
                result.leftOut.push_back(
                    {lPath,
                     special ? LeftOutReason::NotRegularFile : LeftOutReason::XFileUnreadable,
                     special ? xPath : reader.errorText()});
            }
            continue;
        }
        // Set by the first record with entry flag '0'. Event records before it are written too;
        // after it, further '0' flags and kind '2' are dropped.
        bool ownWritten = false;
        while (reader.next(rec)) {
            if (rec.kind() == '1')
                continue;
            // Reading goes on without a target, so that a cut or damaged x file is still reported.
            if (!targets[0])
                continue;
            // A repeat of the recording's own record would list it again.
            if (ownWritten && (rec.entryFlag() == '0' || rec.kind() == '2'))
                continue;
            ownWritten = ownWritten || rec.entryFlag() == '0';
            encodeIndexLine(lPath, rec, line);
            for (Target* t : targets) {
                if (t)
                    t->file.write(line.data(), line.size());
            }
            // Counts once for an 'e' recording, though its line went to two files.
            ++result.linesWritten;
        }
        if (reader.capped()) {
            result.cappedXFiles.push_back(xPath);
            result.messages.push_back(tooManyXRecordsMessage(xPath));
        }
        // A damaged x file must not pass for a short one: its missing events are reported.
        const bool failed = reader.failed();
        // Lines written before the damage stay in the index files.
        if (failed) {
            result.messages.push_back(kSourceXOpenError);
            result.unreadableXFiles.push_back(xPath);
        }
        // A recording whose own record was written before the damage is not left out; only
        // unreadableXFiles names it.
        if (targets[0] && !ownWritten) {
            result.leftOut.push_back(
                {lPath, failed ? LeftOutReason::XFileUnreadable : LeftOutReason::NoRecordingRecord,
                 failed ? reader.errorText() : std::string()});
        }
        reader.close();
    }

    // Closed in this order, as the recorder tool always did; every close checked.
    const Target* failed = nullptr;
    for (Target* t : {&event, &dup, &sch}) {
        // close() stands first in the condition so that it runs for every file, even after one has
        // failed. The first failure is the one reported.
        if (!t->file.close() && !failed) {
            failed = t;
            if (t->file.error()) {
                IoError e = *t->file.error();
                e.path = workFolder + "/" + t->name;  // not the descriptor it was written through
                result.writeError = e.message();
            }
        }
    }
    // Deleting waits until all three are closed. On a stopped run a failed close adds no message.
    if (failed || result.stopped) {
        for (Target* t : all)
            ::unlink((workFolder + "/" + t->name).c_str());
        if (failed && !result.stopped)
            result.messages.push_back(failed->writeError);
        return result;
    }
    // The loop tells only multiples of 256: with 300 recordings its last count is 256, and this
    // call brings it to 300.
    if (hooks)
        hooks->tell({CataloguePhase::Reading, {}, recordings.size(), recordings.size()});
    // Reached even when some x files were unreadable; it vouches for the writing, not for every
    // recording being listed.
    result.complete = true;
    return result;
}

}  // namespace tarvel
