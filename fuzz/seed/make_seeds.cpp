// Writes the seed inputs of every fuzz harness from a small sample disk: real
// l, i and x files, the catalogue's index files, recording lists, picker texts
// and a .drv export. Usage: make-fuzz-seeds OUT_DIR (one folder per harness
// is created inside). scripts/fuzz.sh minimises them into fuzz/corpus.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/catalogue/index_files.h"
#include "engine/export/export_job.h"
#include "engine/formats/endian.h"
#include "sample_disk/sample_disk.h"

using namespace tarvel;
namespace fs = std::filesystem;

namespace {

// Base second of the seeds. jobInput counts start gaps and windows from it, so it must equal kT0
// in fuzz/lfile_first_pass.cpp, or the rebuilt names and windows would shift.
constexpr int32_t kT0 = 1110164700;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the harness folder on first use and replaces a seed of the same name.
void save(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& b) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Low byte first: 0x1234 is stored as 34 12. put32 builds on this, low half first.
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, static_cast<uint16_t>(x));
    put16(v, static_cast<uint16_t>(x >> 16));
}
void append(std::vector<uint8_t>& v, const std::vector<uint8_t>& b) {
    v.insert(v.end(), b.begin(), b.end());
}

// One lfile_first_pass input over the given recordings (start times from their names).
std::vector<uint8_t> jobInput(const std::vector<std::string>& lPaths, bool avi, uint16_t mask,
                              int16_t from, uint16_t length) {
    // Takes one to four recordings, because the count less one has to fit in bits 1-2 of the
    // flags: three recordings for an .avi give 1 | (2 << 1) = 5.
    std::vector<uint8_t> v;
    v.push_back(static_cast<uint8_t>((avi ? 1 : 0) | ((lPaths.size() - 1) << 1)));
    put16(v, mask);
    put16(v, static_cast<uint16_t>(from));
    put16(v, length);
    // The harness starts counting from the same point, so a first recording at kT0 gets the gap
    // byte 64.
    int32_t prev = kT0 - 64;
    for (const auto& l : lPaths) {
        const int32_t start = std::stoi(fs::path(l).filename().string().substr(0, 10));
        // The gap is one byte and cannot go backwards, so it is clamped to 0..255. prev then
        // advances by the byte written, not by the real gap, which keeps it equal to the start the
        // harness will rebuild: after a gap of 300, stored as 255, the next one is counted from
        // 255.
        v.push_back(static_cast<uint8_t>(std::min(255, std::max(0, start - prev))));
        prev += v.back();
        v.push_back(static_cast<uint8_t>(std::stoi(l.substr(l.size() - 2))));
        std::string i = l;
        // The kind letter is third from the end: 1110164700.l01 becomes 1110164700.i01.
        i[i.size() - 3] = 'i';
        auto lb = bytesOf(l), ib = bytesOf(i);
        put32(v, static_cast<uint32_t>(lb.size()));
        append(v, lb);
        put32(v, static_cast<uint32_t>(ib.size()));
        append(v, ib);
    }
    return v;
}

std::vector<uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace

// Builds two sample disks in a temporary folder, derives each harness's seeds from them or from
// fixed texts and pictures, and saves these under OUT_DIR. The temporary folder goes last, since
// the catalogue and the export are written there and read back.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds OUT_DIR\n");
        return 2;
    }
    const fs::path out(argv[1]);
    // The process id keeps parallel runs apart; the removal below clears what an earlier run with
    // the same id may have left.
    const fs::path tmp = fs::temp_directory_path() / ("tarvel-seeds-" + std::to_string(getpid()));
    fs::remove_all(tmp);

    sample::DiskOptions small;
    small.recordings = {1, 1, 1};
    small.seconds = 1;
    small.fps = 1;
    small.width = 32;
    small.height = 16;
    small.channels = {true,  true,  true,  false, false, false, false, false,
                      false, false, false, false, false, false, false, false};
    small.gapSeconds = 1;
    const std::string root = (tmp / "disk").string() + "/";
    auto recs = sample::makeDisk(root, small);

    // Starts from the small disk's options, so only what is set below differs.
    sample::DiskOptions odd = small;
    odd.recordings = {1, 0, 0};
    odd.seconds = 5;
    odd.audio = false;  // the awkward records are video; audio would only make the seed large
    odd.partialTail = odd.outOfOrder = odd.repeats = odd.oddTags = true;
    odd.quality11 = odd.payloadPastEnd = odd.noTrailer = odd.kind1Event = true;
    const std::string oddRoot = (tmp / "odd").string() + "/";
    auto oddRecs = sample::makeDisk(oddRoot, odd);

    // l files through the passes
    const fs::path lf = out / "lfile_first_pass";
    // The last two arguments are the window: it opens at kT0 - 100 and closes 400 seconds later,
    // at kT0 + 300.
    save(lf, "whole_drv", jobInput({recs[0]}, false, 0x7, -100, 400));
    save(lf, "whole_avi", jobInput({recs[0]}, true, 0x7, -100, 400));
    // Mask 0x2 selects only channel index 1, in a window from kT0 + 1 to kT0 + 5.
    save(lf, "three_middle_drv", jobInput(recs, false, 0x2, 1, 4));
    save(lf, "three_avi", jobInput(recs, true, 0x5, 0, 10));
    save(lf, "odd_drv", jobInput(oddRecs, false, 0x1, -10, 100));
    save(lf, "odd_avi", jobInput(oddRecs, true, 0x3, -10, 100));

    // x files
    const fs::path xf = out / "xfile_catalogue";
    // One counter runs over both disks, so the second disk's seeds do not overwrite the first's.
    int n = 0;
    for (const auto& list : {recs, oddRecs})
        for (const auto& l : list) {
            std::string x = l;
            x[x.size() - 3] = 'x';
            std::vector<uint8_t> v{static_cast<uint8_t>(n % 3)};
            append(v, bytesOf(x));
            save(xf, "x" + std::to_string(n++), v);
        }

    // index files as the catalogue writes them
    const fs::path work = tmp / "work";
    fs::create_directories(work);
    buildCatalogue(recs, root.size(), work.string());
    {
        auto sch = bytesOf((work / "idx_sch").string());
        auto dup = bytesOf((work / "idx_dup").string());
        auto ev = bytesOf((work / "idx_event").string());
        // The harness adds the 3 back, so a root of 40 characters is stored as 37. This holds for
        // roots of 3 to 130; the length must match the one given to buildCatalogue, because the
        // size of an index line depends on it.
        std::vector<uint8_t> v{static_cast<uint8_t>(root.size() - 3)};
        // Only the first two files need a length, which must fit 16 bits; the harness takes the
        // rest as idx_event.
        put16(v, static_cast<uint16_t>(sch.size()));
        put16(v, static_cast<uint16_t>(dup.size()));
        append(v, sch);
        append(v, dup);
        append(v, ev);
        save(out / "index_lines", "catalogue", v);
    }

    // recording lists
    {
        // The harness adds 1 to this byte modulo 40, so positions up to 40 survive. Counted from
        // 1, root.size() + 3 is where the file name starts after the root and "s/".
        std::vector<uint8_t> v{static_cast<uint8_t>(root.size() + 3 - 1)};
        put32(v, static_cast<uint32_t>(kT0 + 3));
        for (const auto& l : recs)
            append(v, text(l + "\n"));
        // Edge names: eleven digits, a start one past INT32_MAX, and a letter in the suffix. The
        // last line has no newline, so the split's final case is covered too.
        append(v, text(root + "s/1110164700.l01\n" + root + "s/99999999999.l00\n" + root +
                       "s/2147483648.l00\n" + root + "e/1110164700.lx0"));
        save(out / "recording_names", "list", v);
    }

    // picker and cell texts
    const fs::path pt = out / "picker_text";
    // Covers padded and unpadded fields, the epoch, a real leap day (2004) and a missing one
    // (2005), and cell texts that are not dates.
    int k = 0;
    for (const char* s :
         {"2005/3/7 9:5:0", "2005/03/07 09:05:00", "1970/1/1 0:0:0", "9999/12/31 23:59:59",
          "2004/2/29 0:0:0", "1900/1/1 0:0:0", "0103 / N / 12", "N / N / N", "2005/2/29 0:0:0"})
        save(pt, "t" + std::to_string(k++), text(s));

    // a small .drv export
    {
        ExportRequest req;
        req.recordings = recs;
        req.windowStart = kT0;
        req.windowEnd = kT0 + 10;
        req.channels.setChannel(1);
        req.channels.setChannel(3);
        req.kind = OutputKind::Drv;
        req.outputName = (tmp / "seed").string();
        JobControl control;
        ExportResult r = runExport(req, control);
        // One seed for each part the export wrote; an export without files adds none.
        for (size_t f = 0; f < r.files.size(); ++f)
            save(out / "drv_reader", "export" + std::to_string(f), bytesOf(r.files[f]));
    }
    // Pictures of the .mp4 path: a flags byte, two levels, the time, the first
    // payload's length, then both payloads (fuzz/mp4_picture.cpp).
    const fs::path mp = out / "mp4_picture";
    auto pictures = [](uint8_t flags, int levelA, int levelB, int32_t time,
                       const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        std::vector<uint8_t> v{flags, static_cast<uint8_t>(levelA), static_cast<uint8_t>(levelB)};
        for (int k = 0; k < 4; ++k)
            v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(time) >> (8 * k)));
        v.push_back(static_cast<uint8_t>(a.size() >> 8));
        v.push_back(static_cast<uint8_t>(a.size()));
        append(v, a);
        append(v, b);
        return v;
    };
    const auto first = sample::jpegPayload(4, 720, 224, 1, 1, 0);
    const auto second = sample::jpegPayload(4, 720, 224, 1, 2, 7);
    // Keeps the first third of the second payload, so its data stops early.
    const std::vector<uint8_t> cut(second.begin(),
                                   second.begin() + static_cast<std::ptrdiff_t>(second.size() / 3));
    std::vector<uint8_t> flipped = second;
    // Inverts four bits of the middle byte; the length stays the same.
    flipped[flipped.size() / 2] ^= 0x5A;
    const auto tiny = sample::jpegPayload(8, 32, 16, 1, 1, 0);
    save(mp, "two_whole_yuv", pictures(0, 4, 4, kT0, first, second));
    save(mp, "two_whole_rgb", pictures(1, 4, 4, kT0, first, second));
    save(mp, "whole_then_cut", pictures(0, 4, 4, kT0, first, cut));
    save(mp, "whole_then_flipped_rgb", pictures(1, 4, 4, kT0, first, flipped));
    // Time -1 is the second before the epoch.
    save(mp, "cut_then_whole", pictures(0, 4, 4, -1, cut, second));
    // The time is INT32_MAX, where the harness reuses it for the second picture instead of adding
    // one, which would overflow.
    save(mp, "other_size", pictures(0, 8, 8, 0x7FFFFFFF, tiny, tiny));

    fs::remove_all(tmp);
    return 0;
}
