// Fuzzes the l-file record reader, the first and second pass over a crafted
// recording list and both writers. Input: a small job description, then up to
// four recordings, each an l file and an i file:
//   u8 flags (bit 0: .avi, bits 1-2: recordings - 1), u16 channel mask,
//   u16 window start (signed seconds from T0), u16 window length,
//   per recording: u8 seconds after the previous start, u8 suffix,
//                  u32 l-file bytes + data, u32 i-file bytes + data.
// Properties beyond "no crash": the job never fails on a healthy output
// folder, every .drv it writes reads back to a clean end, and every .avi
// closes with sizes that match the file.
//
// Speed: every job allocates its file buffers anew (sixteen 1 MiB writers for
// an .avi job), and under ASan each such block is a fresh mapping whose pages
// fault in and are cleared again on every input; that was most of the time.
// Large blocks are therefore kept for reuse (see BlockCache): a freed block is
// poisoned while it waits, so a use after free is still caught, and ASan's own
// redzones around it stay in place.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEL_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_FUZZ_ASAN 1
#endif
#ifdef TARVEL_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

#include "engine/export/export_job.h"
#include "engine/formats/drv_reader.h"
#include "engine/formats/endian.h"
#include "engine/formats/frame_record.h"
#include "fuzz_util.h"

using namespace tarvel;

#ifdef TARVEL_FUZZ_ASAN
namespace {

// Freed blocks of 256 KiB and more, by size, for the next allocation of the
// same size. Bounded: a job needs at most a few dozen at a time.
class BlockCache {
  public:
    static constexpr size_t kMin = 256 << 10;
    static constexpr int kSlots = 64;

    void* take(size_t n) {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < used_; ++i)
            if (slots_[i].size == n) {
                void* p = slots_[i].ptr;
                slots_[i] = slots_[--used_];
                ASAN_UNPOISON_MEMORY_REGION(p, n);
                return p;
            }
        return nullptr;
    }
    bool keep(void* p) {
        const size_t n = __sanitizer_get_allocated_size(p);
        std::lock_guard lock(mutex_);
        if (n < kMin || used_ == kSlots)
            return false;
        ASAN_POISON_MEMORY_REGION(p, n);
        slots_[used_++] = {p, n};
        return true;
    }

  private:
    struct Slot {
        void* ptr;
        size_t size;
    };
    std::mutex mutex_;
    Slot slots_[kSlots]{};
    int used_ = 0;
};

BlockCache& blockCache() {
    static BlockCache* cache = new BlockCache;  // never destroyed
    return *cache;
}

void* allocate(size_t n) {
    if (n >= BlockCache::kMin)
        if (void* p = blockCache().take(n))
            return p;
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    if (p && !blockCache().keep(p))
        std::free(p);
}

}  // namespace

void* operator new(size_t n) {
    return allocate(n);
}
void* operator new[](size_t n) {
    return allocate(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
#endif

namespace {

constexpr int32_t kT0 = 1110164700;

std::string nameOf(int32_t start, int suffix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010d.l%02d", start, suffix);
    return buf;
}

void checkAvi(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        fuzz::violated("an .avi part listed in the result does not exist");
    InputFile f(4096);
    uint8_t head[8];
    if (!f.open(path) || f.readAt(0, head, 8) != 8)
        fuzz::violated("an .avi part cannot be read");
    if (getU32le(head + 4) != static_cast<uint64_t>(st.st_size) - 8)
        fuzz::violated("an .avi part's RIFF size does not match the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::resetScratch();
    const std::string& dir = fuzz::scratch();
    // The disk in its own folder: an export never writes on the source disk.
    ::mkdir((dir + "/disk").c_str(), 0755);
    const std::string folder = dir + "/disk/s";
    ::mkdir(folder.c_str(), 0755);

    const uint8_t flags = in.u8();
    uint16_t mask = in.u16();
    if (mask == 0)
        mask = 1;
    ExportRequest req;
    req.kind = (flags & 1) ? OutputKind::Avi : OutputKind::Drv;
    for (int c = 0; c < 16; ++c)
        req.channels.setIndex(static_cast<size_t>(c), (mask >> c) & 1);
    req.windowStart = kT0 + static_cast<int16_t>(in.u16());
    req.windowEnd = req.windowStart + in.u16();
    req.outputName = dir + "/out";

    const int count = 1 + ((flags >> 1) & 3);
    int32_t start = kT0 - 64;
    for (int k = 0; k < count && in.left() > 0; ++k) {
        start += in.u8();
        const int suffix = in.u8() % 3;
        const std::string lPath = folder + "/" + nameOf(start, suffix);
        std::string_view l = in.bytes(in.u32() % (1u << 20));
        std::string_view i = in.bytes(in.u32() % (1u << 20));
        fuzz::writeFile(lPath, l);
        std::string iPath = lPath;
        iPath[iPath.size() - 3] = 'i';
        fuzz::writeFile(iPath, i);
        req.recordings.push_back(lPath);

        // The span readers and the plain record reader on the same file.
        (void)firstFrameTime(lPath);
        (void)lastFrameTime(lPath);
        LFileReader reader(4096);
        FrameRecord r;
        if (reader.open(lPath))
            while (reader.next(r)) {
            }
    }

    JobControl control;
    ExportResult result = runExport(req, control);
    if (result.outcome == ExportOutcome::Failed)
        fuzz::violated("the job failed although its output folder is healthy");
    if (result.recordsProcessed > result.recordsInRun)
        fuzz::violated("the second pass read more records than the first found");
    for (const auto& f : result.files) {
        if (req.kind == OutputKind::Avi) {
            checkAvi(f);
            continue;
        }
        DrvReader drv(false);
        if (!drv.open(f))
            fuzz::violated("a .drv part has no valid header");
        DrvBlock block;
        while (drv.next(block)) {
        }
        if (!drv.error().empty() || !drv.atEnd())
            fuzz::violated("a .drv part does not read back to a clean end");
    }
    return 0;
}
