#include "engine/catalogue/index_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/catalogue/work_folder.h"
#include "engine/formats/recording_names.h"
#include "engine/io/source_volume.h"

namespace tarvel {

std::string TooManyXRecordsMessage(const std::string& x_path) {
    return "Too many records in " + x_path + ": only the first " + std::to_string(kMaxXRecords) +
           " are listed!";
}

namespace {

struct Target {
    const char* name;
    const char* open_error;
    const char* write_error;
    OutputFile file{64 * 1024};
};

}  // namespace

CatalogueResult BuildCatalogue(const std::vector<std::string>& recordings, size_t root_length,
                               const std::string& work_folder, const std::string& first_x_override,
                               const CatalogueHooks* hooks) {
    CatalogueResult result;
    Target sch{kIdxSch, kOpenIdxSchError, kWriteIdxSchError};
    Target event{kIdxEvent, kOpenIdxEventError, kWriteIdxEventError};
    Target dup{kIdxDup, kOpenIdxDupError, kWriteIdxDupError};
    Target* all[] = {&sch, &event, &dup};

    bool opened = true;
    for (Target* t : all) {
        if (!CreateWorkFile(work_folder, t->name, t->file)) {
            result.messages.push_back(t->open_error);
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
    std::string other_path;
    std::string x_path;
    for (size_t i = 0; i < recordings.size(); ++i) {
        const std::string& l_path = recordings[i];
        if (hooks && i % CatalogueHooks::kProgressStep == 0) {
            if (hooks->stop_requested()) {
                result.stopped = true;
                break;
            }
            hooks->tell(
                {CataloguePhase::Reading, l_path.substr(0, root_length + 1), i, recordings.size()});
        }
        if (l_path.size() != root_length + 16)
            continue;  // not a path under this root
        Target* targets[2] = {nullptr, nullptr};
        switch (l_path[root_length]) {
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
        for (char kind : {'l', 'i'}) {
            other_path = l_path;
            other_path[other_path.size() - 3] = kind;
            if (folders.stat(other_path).type != EntryType::File) {
                if (targets[0])
                    result.left_out.push_back({l_path, LeftOutReason::NotRegularFile, other_path});
                regular = false;
                break;
            }
        }
        if (!regular)
            continue;
        const bool repaired = i == 0 && !first_x_override.empty();
        if (repaired) {
            x_path = first_x_override;
        } else {
            x_path = l_path;
            x_path[x_path.size() - 3] = 'x';
        }
        if (!(repaired ? reader.open(x_path) : reader.open(x_path, folders))) {
            result.messages.push_back(kSourceXOpenError);
            result.unreadable_x_files.push_back(x_path);
            if (targets[0]) {
                const bool special = reader.not_regular();
                result.left_out.push_back(
                    {l_path,
                     special ? LeftOutReason::NotRegularFile : LeftOutReason::XFileUnreadable,
                     special ? x_path : reader.error_text()});
            }
            continue;
        }
        bool own_written = false;
        while (reader.next(rec)) {
            if (rec.kind() == '1')
                continue;
            if (!targets[0])
                continue;
            // A repeat of the recording's own record would list it again.
            if (own_written && (rec.entry_flag() == '0' || rec.kind() == '2'))
                continue;
            own_written = own_written || rec.entry_flag() == '0';
            encode_index_line(l_path, rec, line);
            for (Target* t : targets) {
                if (t)
                    t->file.write(line.data(), line.size());
            }
            ++result.lines_written;
        }
        if (reader.capped()) {
            result.capped_x_files.push_back(x_path);
            result.messages.push_back(TooManyXRecordsMessage(x_path));
        }
        // A damaged x file must not pass for a short one: its missing events are reported.
        const bool failed = reader.failed();
        if (failed) {
            result.messages.push_back(kSourceXOpenError);
            result.unreadable_x_files.push_back(x_path);
        }
        if (targets[0] && !own_written) {
            result.left_out.push_back(
                {l_path, failed ? LeftOutReason::XFileUnreadable : LeftOutReason::NoRecordingRecord,
                 failed ? reader.error_text() : std::string()});
        }
        reader.close();
    }

    // Closed in this order, as the recorder tool always did; every close checked.
    const Target* failed = nullptr;
    for (Target* t : {&event, &dup, &sch}) {
        if (!t->file.close() && !failed) {
            failed = t;
            if (t->file.error()) {
                IoError e = *t->file.error();
                e.path = work_folder + "/" + t->name;  // not the descriptor it was written through
                result.write_error = e.message();
            }
        }
    }
    if (failed || result.stopped) {
        for (Target* t : all)
            ::unlink((work_folder + "/" + t->name).c_str());
        if (failed && !result.stopped)
            result.messages.push_back(failed->write_error);
        return result;
    }
    if (hooks)
        hooks->tell({CataloguePhase::Reading, {}, recordings.size(), recordings.size()});
    result.complete = true;
    return result;
}

}  // namespace tarvel
