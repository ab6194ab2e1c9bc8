/*
 * Checks an export's files again against the manifest written beside them. The text runs through a
 * streaming JSON parser whose callbacks collect the few fields needed; readListing then judges
 * what was collected and turns it into a ManifestListing or an error in words. verifyManifest
 * opens the manifest, takes the listing from it and lets several threads hash the listed files
 * into one verdict each. The VerifyResult answers from those verdicts and the recorded outcome: a
 * file that does not match is a verdict, while `error` tells of a manifest or folder that could
 * not be used.
 */
#include "engine/export/manifest_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/formats/outside_text.h"
#include "engine/io/file_io.h"
#include "engine/io/path_names.h"

namespace tarvel {
namespace {

using json = nlohmann::ordered_json;

}  // namespace

// True also for a readable manifest that lists nothing, since no verdict speaks against it;
// proof() therefore counts the output files as well. The report's verdict weighs as much as any
// other.
bool VerifyResult::allMatch() const {
    if (!readable)
        return false;
    for (const auto& f : files)
        if (f.verdict != FileVerdict::Ok)
            return false;
    return true;
}

size_t VerifyResult::outputFiles() const {
    return static_cast<size_t>(std::count_if(files.begin(), files.end(),
                                             [](const VerifiedFile& f) { return !f.isReport; }));
}

VerifyProof VerifyResult::proof() const {
    // A manifest naming only its report has no output files and proves nothing, even with the
    // report intact.
    if (!allMatch() || outputFiles() == 0)
        return VerifyProof::NotProven;
    // Compared with the same words outcomeName gives the manifest: rewording them there would turn
    // manifests already written into NotProven. Any other outcome, such as a cancelled export's,
    // ends as NotProven even when every file matches.
    if (outcome == outcomeName(ExportOutcome::Done))
        return VerifyProof::Proven;
    if (outcome == outcomeName(ExportOutcome::DoneWithWarnings))
        return VerifyProof::ProvenWithLosses;
    return VerifyProof::NotProven;
}

namespace {

// Reads a manifest as a stream of events, keeping only what verify uses: the
// fields at the top that say what it is and at most kManifestMostFiles
// entries of "files". Everything else (sources, channels, ...) is read past,
// never held, so memory stays within the entries kept and time linear in
// the text.
class ListingReader : public json::json_sax_t {
  public:
    // Values of a type verify has no use for still go through scalar, as empty ones: a null size
    // then counts as no size, and a null "files" as not a list.
    bool null() override { return scalar(Scalar{}); }
    bool boolean(bool b) override {
        Scalar s;
        s.flag = b;
        return scalar(s);
    }
    // The parser calls this for negative numbers; those from zero up go to number_unsigned. With
    // unsignedValue unset, a size of -5 counts as missing.
    bool number_integer(number_integer_t v) override {
        Scalar s;
        s.integer = v;
        return scalar(s);
    }
    bool number_unsigned(number_unsigned_t v) override {
        Scalar s;
        // Above INT64_MAX there is no signed value, so such a version is unknown, while a size
        // keeps its full range through unsignedValue.
        s.integer =
            v <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(v) : std::nullopt;
        s.unsignedValue = v;
        return scalar(s);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Scalar{}); }
    bool string(string_t& v) override {
        Scalar s;
        s.text = &v;
        return scalar(s);
    }
    bool binary(binary_t&) override { return scalar(Scalar{}); }
    bool start_object(std::size_t) override {
        // Judged before depth_ grows: the root opens at 0, the "files" list and the "report"
        // object at 1, an entry of the list at 2.
        if (depth_ == 0)
            rootIsObject = true;
        else if (depth_ == 2 && inFiles_)
            startEntry(true);
        else if (depth_ == 1 && key_ == "report")
            startReport();
        else
            containerAtValue();
        ++depth_;
        return true;
    }
    bool end_object() override {
        // Lowered first, so a container is judged at the depth it was opened at and these tests
        // mirror those in start_object.
        --depth_;
        if (depth_ == 2 && inFiles_)
            endEntry();
        else if (depth_ == 1 && inReport_)
            endReport();
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && key_ == "files") {
            ++filesValues;
            inFiles_ = true;
        } else if (depth_ == 2 && inFiles_) {
            startEntry(false);
        } else {
            containerAtValue();
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        // A list inside an entry closes at 3 or deeper and cannot end "files" early.
        if (depth_ == 1)
            inFiles_ = false;
        else if (depth_ == 2 && inFiles_)
            endEntry();
        return true;
    }
    bool key(string_t& k) override {
        // Deeper keys are passed over, so a "path" within "sources", or in an object nested in an
        // entry, cannot pass for the file's own.
        if (depth_ == 1 || (depth_ == 3 && inFiles_) || (depth_ == 2 && inReport_))
            key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    // What the text held; judged by readListing.
    bool rootIsObject = false;
    // Empty when the field is missing or of the wrong type. Given twice, the last value counts.
    std::optional<std::string> format;
    std::optional<int64_t> version;
    std::optional<std::string> outcome;
    int filesValues = 0;         // values given "files"
    bool filesNotArray = false;  // one of them not a list
    size_t entries = 0;          // entries of "files", kept or not
    bool badEntry = false;       // an entry without path, size or sha256
    std::vector<ManifestListing::File> files;
    // The report the manifest names, hashed as every file is.
    int reportValues = 0;
    bool badReport = false;
    std::optional<ManifestListing::File> report;

  private:
    struct Scalar {
        std::optional<int64_t> integer;
        std::optional<uint64_t> unsignedValue;
        // Points at the parser's string, good only during the callback; scalar copies what it
        // keeps.
        const std::string* text = nullptr;
        std::optional<bool> flag;
    };
    // Stores a value by depth and latest key. Faults are only noted and parsing goes on, so the
    // counts cover the whole text.
    bool scalar(const Scalar& v) {
        if (depth_ == 1) {
            if (key_ == "format")
                format = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
            else if (key_ == "version")
                version = v.integer;
            else if (key_ == "outcome")
                outcome = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
            else if (key_ == "files")
                filesNotArray = true, ++filesValues;
            else if (key_ == "report")
                badReport = true, ++reportValues;
        } else if (depth_ == 2 && inFiles_) {
            badEntry = true;  // an entry that is not an object
        } else if ((depth_ == 3 && inEntry_) || (depth_ == 2 && inReport_)) {
            if (key_ == "path")
                path_ = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
            else if (key_ == "pathEscaped")
                escaped_ = v.flag.value_or(false);
            else if (key_ == "size")
                size_ = v.unsignedValue;
            else if (key_ == "sha256")
                sha256_ = v.text ? std::optional<std::string>(*v.text) : std::nullopt;
        }
        return true;
    }
    // An object or array where a field verify reads holds a value: that
    // field is then wrong, whatever the container holds.
    void containerAtValue() {
        if (depth_ == 1) {
            if (key_ == "format")
                format.reset();
            else if (key_ == "version")
                version.reset();
            else if (key_ == "outcome")
                outcome.reset();
            else if (key_ == "files")
                filesNotArray = true, ++filesValues;
            else if (key_ == "report")
                badReport = true, ++reportValues;
        } else if ((depth_ == 3 && inEntry_) || (depth_ == 2 && inReport_)) {
            if (key_ == "path")
                path_.reset();
            else if (key_ == "size")
                size_.reset();
            else if (key_ == "sha256")
                sha256_.reset();
        }
    }
    void startEntry(bool object) {
        ++entries;
        inEntry_ = object;
        if (!object)
            badEntry = true;
        forgetFields();
    }
    void endEntry() {
        if (!inEntry_)
            return;
        inEntry_ = false;
        // Judged only at the end of the entry because its fields may come in any order: a
        // pathEscaped after the path still decides how the path is decoded. Entries past
        // kManifestMostFiles are not kept, only counted.
        if (!path_ || !size_ || !sha256_)
            badEntry = true;
        else if (files.size() < kManifestMostFiles)
            files.push_back({bytesOf(*path_), *size_, std::move(*sha256_)});
    }
    void startReport() {
        ++reportValues;
        inReport_ = true;
        forgetFields();
    }
    void endReport() {
        inReport_ = false;
        if (!path_ || !size_ || !sha256_)
            badReport = true;
        else
            report = ManifestListing::File{bytesOf(*path_), *size_, std::move(*sha256_)};
    }
    // Without this an entry lacking its sha256 would take over the one of the entry before it and
    // pass as complete.
    void forgetFields() {
        path_.reset();
        size_.reset();
        sha256_.reset();
        escaped_ = false;
        key_.clear();
    }
    // A name that was not UTF-8 is written escaped, and marked so.
    std::string bytesOf(std::string& path) const {
        // An unescaped path is moved out, so this may be called once per entry.
        return escaped_ ? rawTextOf(path) : std::move(path);
    }

    // Containers open around the current value: 1 among the root's fields, 2 directly in "files"
    // or "report", 3 among an entry's fields.
    int depth_ = 0;
    std::string key_;  // the latest key at the top or in an entry
    bool inFiles_ = false;
    bool inEntry_ = false;
    bool inReport_ = false;
    bool escaped_ = false;
    std::optional<std::string> path_;
    std::optional<uint64_t> size_;
    std::optional<std::string> sha256_;
};

template <typename Input>
ManifestListing readListing(Input&& input, const std::string& name) {
    ManifestListing r;
    ListingReader reader;
    // The last argument makes the parser strict: text after the root object fails the parse.
    const bool parsed = json::sax_parse(std::forward<Input>(input), &reader,
                                        nlohmann::detail::input_format_t::json, true);
    // "files" must be given exactly once; a count of 0 means it is absent, 2 that it is repeated.
    if (!parsed || !reader.rootIsObject || reader.format != kManifestFormat ||
        reader.filesValues != 1 || reader.filesNotArray) {
        r.error = name + " is not a manifest of this tool";
        return r;
    }
    if (!reader.version || *reader.version > kManifestVersion) {
        r.error = name + " has a manifest version this tool does not know";
        return r;
    }
    // Tested on the count of entries, since the kept list stops growing at the limit and would
    // never exceed it.
    if (reader.entries > kManifestMostFiles) {
        r.error = name + " lists more than " + std::to_string(kManifestMostFiles) +
                  " files: more than an export writes";
        return r;
    }
    if (reader.badEntry || reader.badReport || reader.reportValues > 1) {
        r.error = name + " lists a file without path, size or sha256";
        return r;
    }
    // The report is a file of the export like any other.
    const size_t outputs = reader.files.size();
    // Appended last and after `outputs` is taken: with 3 files the report gets index 3, which is
    // how verifyManifest tells it apart.
    if (reader.report)
        reader.files.push_back(std::move(*reader.report));
    r.outcome = reader.outcome.value_or("");
    std::set<std::string> seen;
    for (auto& f : reader.files) {
        // Every export's files lie beside its manifest: a name that leads
        // elsewhere did not come from this tool and is not followed.
        if (f.path.empty() || f.path.find('/') != std::string::npos || f.path == "." ||
            f.path == "..") {
            r.error = name + " lists a file outside its folder: " + f.path;
            return r;
        }
        // Names are compared after unescaping, and the report's is among them, so it cannot repeat
        // an output file's.
        if (!seen.insert(f.path).second) {
            r.error = name + " lists " + f.path + " twice";
            return r;
        }
    }
    r.files = std::move(reader.files);
    r.outputFiles = outputs;
    r.readable = true;
    return r;
}

}  // namespace

ManifestListing readManifestListing(std::string_view text, const std::string& name) {
    if (text.size() > kManifestMostBytes) {
        ManifestListing r;
        r.error = name + " is larger than a manifest can be";
        return r;
    }
    return readListing(text, name);
}

VerifyResult verifyManifest(const std::string& manifestPath) {
    VerifyResult r;
    // Never blocking, and only a regular file: a FIFO or a device named as
    // the manifest would hold verify up for good.
    int fd;
    do {
        fd = ::open(manifestPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        r.error = "cannot open " + manifestPath + ": " + std::strerror(errno);
        return r;
    }
    struct stat st {};
    // Asked of the open descriptor, not the path, so the file checked is the one read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.error = "cannot open " + manifestPath + ": not a regular file";
        return r;
    }
    if (static_cast<uint64_t>(st.st_size) > kManifestMostBytes) {
        ::close(fd);
        r.error = manifestPath + " is larger than a manifest can be (" +
                  std::to_string(kManifestMostBytes >> 20) + " MiB)";
        return r;
    }
    // From here the stream owns the descriptor and fclose closes it; the failures before it close
    // it themselves.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        r.error = "cannot open " + manifestPath + ": " + std::strerror(errno);
        return r;
    }
    // Has to come before the first read from the stream.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    ManifestListing listing = readListing(file, manifestPath);
    std::fclose(file);
    if (!listing.readable) {
        r.error = listing.error;
        return r;
    }
    r.outcome = listing.outcome;
    const auto& listed = listing.files;

    // Every name is taken inside the manifest's folder, opened once.
    const std::string folder = folderOf(manifestPath);
    int dir;
    do {
        dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) {
        r.error = "cannot open " + folder + ": " + std::strerror(errno);
        return r;
    }
    // The files are hashed side by side, one thread per core.
    r.files.resize(listed.size());
    std::atomic<size_t> next{0};
    auto hashListed = [&] {
        // One hasher per thread, as each runs its own copy of this loop's state; only `next` is
        // shared, and it hands out every index once.
        FileHasher hasher(1 << 20);
        HashBounds bounds;
        bounds.noFollow = true;
        bounds.folder = dir;
        for (size_t i; (i = next.fetch_add(1)) < listed.size();) {
            // Bounds the reading: a file listed with 1000 bytes that has grown to many more is
            // reported as longer without being read to its end.
            bounds.most = listed[i].sizeBytes;
            const FileDigest d = hasher.hash(listed[i].path, bounds);
            VerifiedFile& v = r.files[i];
            v.path = listed[i].path;
            v.isReport = i >= listing.outputFiles;
            // Any other failure, such as a read error, counts as Changed. A file that matches
            // keeps the default verdict, Ok.
            if (!d.ok)
                v.verdict = d.missing   ? FileVerdict::Missing
                            : d.notFile ? FileVerdict::NotAFile
                                        : FileVerdict::Changed;
            else if (d.longer || d.size != listed[i].sizeBytes || d.sha256 != listed[i].sha256)
                v.verdict = FileVerdict::Changed;
        }
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because this thread hashes too: with 4 threads allowed, 10 files get 3 helpers,
    // 2 files get 1, and an empty list none.
    for (size_t t = 1; t < std::min(hashingThreads(), listed.size()); ++t)
        helpers.emplace_back(hashListed);
    hashListed();
    // The helpers use `dir`, `listing` and `r` by reference, so all must end before the folder is
    // closed and the result returned.
    for (std::thread& t : helpers)
        t.join();
    ::close(dir);
    // Says that the check ran to its end, not that the files match.
    r.readable = true;
    return r;
}

}  // namespace tarvel
