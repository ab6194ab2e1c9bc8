// Fuzzes the manifest reader of --verify: whatever the text, it ends within
// its caps, keeps only names that stay in the manifest's folder, each once,
// reads a file the same as the same text in memory, and every kept name gives
// one line of a sums file.
#include <set>
#include <string>

#include "engine/export/manifest.h"
#include "engine/export/manifest_verify.h"
#include "fuzz_util.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ManifestListing listing = readManifestListing(text, "m");
    if (!listing.readable && !listing.files.empty())
        fuzz::violated("an unreadable manifest lists files");
    if (listing.files.size() > kManifestMostFiles)
        fuzz::violated("more files than the cap");
    std::set<std::string> names;
    for (const auto& f : listing.files) {
        if (f.path.empty() || f.path == "." || f.path == ".." ||
            f.path.find('/') != std::string::npos)
            fuzz::violated("a name that leaves the manifest's folder");
        if (!names.insert(f.path).second)
            fuzz::violated("a name listed twice");
        const std::string line = sumsLine("00", f.path);
        if (line.find('\n') != line.size() - 1 || line.find('\r') != std::string::npos)
            fuzz::violated("a sums line that is not one line");
    }
    // The same bytes as a file: the same verdict on the manifest itself (its
    // names are looked for in the scratch folder, where none is a file but
    // the manifest).
    const std::string path = fuzz::scratch() + "/m.manifest.json";
    fuzz::writeFile(path, text);
    const VerifyResult v = verifyManifest(path);
    if (v.readable != listing.readable || v.files.size() != listing.files.size() ||
        (v.readable && v.outcome != listing.outcome))
        fuzz::violated("the file and the text read differently");
    return 0;
}
