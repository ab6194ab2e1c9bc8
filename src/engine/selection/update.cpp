#include "engine/selection/update.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/catalogue/work_folder.h"
#include "engine/formats/endian.h"
#include "engine/formats/frame_record.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_io.h"
#include "engine/io/free_space.h"
#include "engine/io/source_volume.h"

namespace tarvel {

std::string mbText(int64_t bytes, int64_t divisor) {
    return std::to_string(divisor > 0 ? bytes / divisor : 0) + " MB ";
}

int64_t sumDataFileBytes(const std::vector<std::string>& list, size_t first, size_t count) {
    int64_t total = 0;
    const size_t end = std::min(list.size(), first + std::min(count, list.size()));
    std::string iPath;
    RecordingReader reader;
    for (size_t i = first; i < end; ++i) {
        iPath = list[i];
        if (iPath.size() >= 3)
            iPath[iPath.size() - 3] = 'i';
        total += static_cast<int64_t>(reader.fileBytes(iPath).value_or(0));
    }
    return total;
}

namespace {

enum class Probe { CannotOpen, Empty, Found };

// What cannot be a record of its recording (a time far from the start its
// name gives: a flipped bit, payload bytes) sets no span. A first record
// gives way to the recording's named start, so the range still reaches the
// recording and the export counts its damage.
int32_t firstTimeOf(const uint8_t* first, const std::string& path) {
    const int32_t t = getI32le(first + frame_field::kFrameTime);
    const std::optional<int32_t> start = startTimeOf(path);
    return start && !plausibleRecordTime(t, *start) ? *start : t;
}

Probe firstRecordTime(InputFile& f, const std::string& path, int32_t& out) {
    if (!f.open(path))
        return Probe::CannotOpen;
    uint8_t b[kFrameRecordSize];
    bool got = f.readExact(b, sizeof b);
    f.close();
    if (!got)
        return Probe::Empty;
    out = firstTimeOf(b, path);
    return Probe::Found;
}

// The records a span's end may step back over when the last ones cannot be
// records of the recording (one small read).
constexpr uint64_t kSpanEndRecords = 64;

// The last whole record of the open file `f` that can be a record of the
// recording `path`; its named start when none of the last few can.
Probe lastRecordOf(InputFile& f, const std::string& path, int32_t& out) {
    const uint64_t size = f.openedSize();
    if (size < kFrameRecordSize)
        return Probe::Empty;
    const uint64_t records = size / kFrameRecordSize;
    const uint64_t n = std::min(records, kSpanEndRecords);
    uint8_t b[kFrameRecordSize * kSpanEndRecords];
    // A short l file is already in the buffer the first read filled.
    if (!f.seek(static_cast<int64_t>((records - n) * kFrameRecordSize)) ||
        !f.readExact(b, static_cast<size_t>(n * kFrameRecordSize)))
        return Probe::Empty;
    const std::optional<int32_t> start = startTimeOf(path);
    for (uint64_t k = n; k-- > 0;) {
        const int32_t t = getI32le(b + k * kFrameRecordSize + frame_field::kFrameTime);
        if (!start || plausibleRecordTime(t, *start)) {
            out = t;
            return Probe::Found;
        }
    }
    out = *start;
    return Probe::Found;
}

Probe lastRecordTime(InputFile& f, const std::string& path, int32_t& out) {
    if (!f.open(path))
        return Probe::CannotOpen;
    const Probe p = lastRecordOf(f, path, out);
    f.close();
    return p;
}

// One recording's span from one open of its l file `f`.
FrameSpan spanOfOpen(InputFile& f, const std::string& path) {
    FrameSpan span;
    uint8_t b[kFrameRecordSize];
    if (f.readExact(b, sizeof b))
        span.firstFrameTime = firstTimeOf(b, path);
    int32_t t = 0;
    if (lastRecordOf(f, path, t) == Probe::Found)
        span.lastFrameTime = t;
    else
        span.lastFrameTime = span.firstFrameTime;
    f.close();
    return span;
}

}  // namespace

FrameSpan RecordingReader::spanOf(const std::string& lPath) {
    return file_.open(lPath, folders_) ? spanOfOpen(file_, lPath) : FrameSpan{};
}

std::optional<uint64_t> RecordingReader::fileBytes(const std::string& path) {
    const SourceStat st = folders_.stat(path);
    if (st.type != EntryType::File)
        return std::nullopt;
    return st.size;
}

FrameSpan readFrameSpan(const std::vector<std::string>& list, size_t first, size_t count) {
    FrameSpan span;
    if (first >= list.size() || count == 0)
        return span;
    const size_t end = std::min(list.size(), first + std::min(count, list.size()));
    InputFile f(4096);
    if (end - first == 1)
        return f.open(list[first]) ? spanOfOpen(f, list[first]) : span;
    int32_t t = 0;
    switch (firstRecordTime(f, list[first], t)) {
        case Probe::Found:
            span.firstFrameTime = t;
            break;
        case Probe::CannotOpen:
            break;
        case Probe::Empty:
            for (size_t i = first + 1; i < end; ++i) {
                if (firstRecordTime(f, list[i], t) == Probe::Found) {
                    span.firstFrameTime = t;
                    break;
                }
            }
            break;
    }
    switch (lastRecordTime(f, list[end - 1], t)) {
        case Probe::Found:
            span.lastFrameTime = t;
            break;
        case Probe::CannotOpen:
            break;
        case Probe::Empty:
            span.lastFrameTime = span.firstFrameTime;
            break;
    }
    return span;
}

UpdateFigures computeUpdateFigures(const std::vector<std::string>& sortedList,
                                   const std::string& workFolder) {
    UpdateFigures fig;
    fig.totalDataBytes = sumDataFileBytes(sortedList, 0, sortedList.size());
    fig.freeBytes = freeSpaceBytes(workFolder);
    fig.span = readFrameSpan(sortedList, 0, sortedList.size());
    return fig;
}

}  // namespace tarvel
