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

std::string MBText(int64_t bytes, int64_t divisor) {
    return std::to_string(divisor > 0 ? bytes / divisor : 0) + " MB ";
}

int64_t SumDataFileBytes(const std::vector<std::string>& list, size_t first, size_t count) {
    int64_t total = 0;
    const size_t end = std::min(list.size(), first + std::min(count, list.size()));
    std::string i_path;
    FolderHandles folders;
    for (size_t i = first; i < end; ++i) {
        i_path = list[i];
        if (i_path.size() >= 3)
            i_path[i_path.size() - 3] = 'i';
        const SourceStat st = folders.stat(i_path);
        if (st.type == EntryType::File)
            total += static_cast<int64_t>(st.size);
    }
    return total;
}

namespace {

enum class Probe { CannotOpen, Empty, Found };

Probe first_record_time(InputFile& f, const std::string& path, int32_t& out) {
    if (!f.open(path))
        return Probe::CannotOpen;
    uint8_t b[kFrameRecordSize];
    bool got = f.read_exact(b, sizeof b);
    f.close();
    if (!got)
        return Probe::Empty;
    out = get_i32le(b + frame_field::frameTime);
    return Probe::Found;
}

// The last whole record of the open file `f`.
Probe last_record_of(InputFile& f, int32_t& out) {
    const uint64_t size = f.opened_size();
    if (size < kFrameRecordSize)
        return Probe::Empty;
    uint8_t b[kFrameRecordSize];
    const uint64_t last = (size / kFrameRecordSize - 1) * kFrameRecordSize;
    // A short l file is already in the buffer the first read filled.
    if (!f.seek(static_cast<int64_t>(last)) || !f.read_exact(b, sizeof b))
        return Probe::Empty;
    out = get_i32le(b + frame_field::frameTime);
    return Probe::Found;
}

Probe last_record_time(InputFile& f, const std::string& path, int32_t& out) {
    if (!f.open(path))
        return Probe::CannotOpen;
    const Probe p = last_record_of(f, out);
    f.close();
    return p;
}

// One recording's span from one open of its l file.
FrameSpan span_of_one(const std::string& path) {
    FrameSpan span;
    InputFile f(4096);
    if (!f.open(path))
        return span;
    uint8_t b[kFrameRecordSize];
    if (f.read_exact(b, sizeof b))
        span.first_frame_time = get_i32le(b + frame_field::frameTime);
    int32_t t = 0;
    if (last_record_of(f, t) == Probe::Found)
        span.last_frame_time = t;
    else
        span.last_frame_time = span.first_frame_time;
    return span;
}

}  // namespace

FrameSpan ReadFrameSpan(const std::vector<std::string>& list, size_t first, size_t count) {
    FrameSpan span;
    if (first >= list.size() || count == 0)
        return span;
    const size_t end = std::min(list.size(), first + std::min(count, list.size()));
    if (end - first == 1)
        return span_of_one(list[first]);
    InputFile f(4096);
    int32_t t = 0;
    switch (first_record_time(f, list[first], t)) {
        case Probe::Found:
            span.first_frame_time = t;
            break;
        case Probe::CannotOpen:
            break;
        case Probe::Empty:
            for (size_t i = first + 1; i < end; ++i) {
                if (first_record_time(f, list[i], t) == Probe::Found) {
                    span.first_frame_time = t;
                    break;
                }
            }
            break;
    }
    switch (last_record_time(f, list[end - 1], t)) {
        case Probe::Found:
            span.last_frame_time = t;
            break;
        case Probe::CannotOpen:
            break;
        case Probe::Empty:
            span.last_frame_time = span.first_frame_time;
            break;
    }
    return span;
}

UpdateFigures ComputeUpdateFigures(const std::vector<std::string>& sorted_list,
                                   const std::string& work_folder) {
    UpdateFigures fig;
    fig.total_data_bytes = SumDataFileBytes(sorted_list, 0, sorted_list.size());
    fig.free_bytes = free_space_bytes(work_folder);
    fig.span = ReadFrameSpan(sorted_list, 0, sorted_list.size());
    return fig;
}

}  // namespace tarvel
