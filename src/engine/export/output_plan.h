// The checks an export's outputs pass before anything is written, shared by
// the export job (at its start) and by the fronts (before they start it, to
// ask or to refuse in their own words).
//
// An export never writes over anything: not over a source file (the recorder
// disk is read only to this tool), not inside the source disk's folders, and
// not over an earlier export of the same save name unless the user said so;
// then that export goes as a whole, first names, parts and leftover temporary
// files, so no stale part of it stays beside the new files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/export/export_job.h"

namespace tarvel {

// A file the job reads, as the system knows it: a recording's l or i file
// of a folder source, or a file of an image (each segment, each extent) or
// the block device of an image or device source.
struct SourceIdentity {
    uint64_t device = 0, inode = 0;
    uint64_t blockDevice = 0;  // the device a block device node stands for; 0 for a file
    std::string path;
};

enum class OutputVerdict {
    Ready,         // nothing of the save name exists: the job may write
    Exists,        // files of the save name exist: written only with overwrite
    NameTooLong,   // a name the job may write is longer than the file system takes
    IsInput,       // an existing output name is (a link to) one of the job's source files
    InsideSource,  // the output folder lies on the source disk
    IsFolder,      // a name of the export is taken by a folder: never replaced
};

struct OutputPlan {
    OutputVerdict verdict = OutputVerdict::Ready;
    // The first file of each output, in the order the job creates them.
    std::vector<std::string> firstNames;
    // Files of the save name that exist now: first names (in job order), then
    // the parts and leftover temporary files of an earlier export (sorted).
    std::vector<std::string> existing;
    // NameTooLong: the first output name, the length a far part's
    // temporary name needs and the limit it passes (the file system's per
    // name, or the system's per path); IsInput: the output name and the
    // source file it is; InsideSource: the output folder and the source
    // disk's root folder; IsFolder: the folder.
    std::string name;
    std::string source;
    size_t neededChars = 0;
    size_t limitChars = 0;
    // Every file the job reads: none of them is ever set aside or replaced.
    std::vector<SourceIdentity> sourceFiles;
};

// The part number a name must leave room for: a job of ten thousand parts
// (ten terabytes of .drv, one terabyte of .avi per channel).
inline constexpr int kLongestPartNumber = 9999;

// The name lengths alone: Ready or NameTooLong. Needs nothing but the save
// name, so a front can check it before it looks at the source.
OutputPlan checkOutputNames(const std::string& saveName, OutputKind kind);

// Every check, for the request as it stands (its overwrite flag aside).
OutputPlan planOutputs(const ExportRequest& request);

// Every file the request reads, by device and inode (see SourceIdentity).
std::vector<SourceIdentity> sourceFilesOf(const ExportRequest& request);
// The source file that `path` (followed through links, or the link itself)
// is; nullptr when it is none of them.
const SourceIdentity* sourceFileAt(const std::vector<SourceIdentity>& sources,
                                   const std::string& path);

// The plan in words: why the job may not write, or which files exist (one per
// line). Empty for Ready.
std::string describe(const OutputPlan& plan);

// Whether the plan lets a job write: Ready, or Exists with overwrite. False,
// with the reason in `why`, when it must not.
bool outputsAllowed(const OutputPlan& plan, bool overwrite, std::string& why);

// The bytes that removing the plan's existing files gives back to the output
// folder's file system: those of regular files with no other name there. A
// link goes without its target, and a file with a second name keeps its
// blocks, so neither counts.
uint64_t replacedBytes(const OutputPlan& plan);

// The earlier export of a save name while a job replaces it: its files are
// moved (renamed, never copied, never through a link) into a hidden folder
// beside them, ".tarvel-old-XXXXXX", and stay there until the job has
// written. Once the new export holds a picture they are removed; a job that
// wrote nothing puts them back under their names. Whatever it does not get
// to (a crash) stays in the hidden folder, never lost.
class EarlierExport {
  public:
    EarlierExport() = default;
    ~EarlierExport();  // puts back what is still aside
    EarlierExport(const EarlierExport&) = delete;
    EarlierExport& operator=(const EarlierExport&) = delete;

    // Moves every existing file of the plan aside. False, with the reason in
    // `why` and every file back under its name, when one cannot be moved or
    // is one of the plan's source files.
    bool setAside(const OutputPlan& plan, std::string& why);
    // Removes the files set aside (the new export replaced them).
    void discard();
    // Puts them back; a name that is taken again meanwhile keeps its new file
    // and the earlier one stays in the hidden folder.
    void restore();
    bool holding() const { return !folder_.empty(); }

  private:
    std::string folder_;              // the hidden folder, empty when nothing is aside
    std::vector<std::string> names_;  // the files moved, as the plan named them
};

// The job's last step before it writes: plans again, and when the request may
// overwrite, sets the existing files of the save name aside in `earlier`.
// False, with the reason in `why`, when the job must not write. A job calls it
// only once it will write, so a job refused or cancelled before then leaves an
// earlier export as it was.
bool prepareOutputs(const ExportRequest& request, EarlierExport& earlier, std::string& why);

// Whether an output file holds a frame or an audio block, not just a header.
bool outputHoldsData(const std::string& path, OutputKind kind);

// After a failed job: removes the outputs that hold nothing and keeps in
// result.files only the files that hold data. With `all`, after a job that
// wrote no picture, every output it created goes (a header, or blocks without
// a picture, is no export).
void removeEmptyOutputs(ExportResult& result, OutputKind kind, bool all = false);

}  // namespace tarvel
