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

Probe firstRecordTime(InputFile& f, const std::string& path, int32_t& out) {
    if (!f.open(path))
        return Probe::CannotOpen;
    uint8_t b[kFrameRecordSize];
    bool got = f.readExact(b, sizeof b);
    f.close();
    if (!got)
        return Probe::Empty;
    out = getI32le(b + frame_field::kFrameTime);
    return Probe::Found;
}

// The last whole record of the open file `f`.
Probe lastRecordOf(InputFile& f, int32_t& out) {
    const uint64_t size = f.openedSize();
    if (size < kFrameRecordSize)
        return Probe::Empty;
    uint8_t b[kFrameRecordSize];
    const uint64_t last = (size / kFrameRecordSize - 1) * kFrameRecordSize;
    // A short l file is already in the buffer the first read filled.
    if (!f.seek(static_cast<int64_t>(last)) || !f.readExact(b, sizeof b))
        return Probe::Empty;
    out = getI32le(b + frame_field::kFrameTime);
    return Probe::Found;
}

Probe lastRecordTime(InputFile& f, const std::string& path, int32_t& out) {
    if (!f.open(path))
        return Probe::CannotOpen;
    const Probe p = lastRecordOf(f, out);
    f.close();
    return p;
}

// One recording's span from one open of its l file `f`.
FrameSpan spanOfOpen(InputFile& f) {
    FrameSpan span;
    uint8_t b[kFrameRecordSize];
    if (f.readExact(b, sizeof b))
        span.firstFrameTime = getI32le(b + frame_field::kFrameTime);
    int32_t t = 0;
    if (lastRecordOf(f, t) == Probe::Found)
        span.lastFrameTime = t;
    else
        span.lastFrameTime = span.firstFrameTime;
    f.close();
    return span;
}

}  // namespace

FrameSpan RecordingReader::spanOf(const std::string& lPath) {
    return file_.open(lPath, folders_) ? spanOfOpen(file_) : FrameSpan{};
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
        return f.open(list[first]) ? spanOfOpen(f) : span;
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
