/*
 * Takes recording paths apart by fixed character positions, without touching the disk. startTimeOf
 * accepts a longer name around the ten digits, while isRecordingName demands the exact form.
 */
#include "engine/formats/recording_names.h"

namespace tarvel {

namespace {
bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}
}  // namespace

std::string withKind(std::string_view path, char kind) {
    std::string out(path);
    // In "1700000000.l05" this is index 11, the "l"; a path shorter than three characters comes
    // back unchanged.
    if (out.size() >= 3)
        out[out.size() - 3] = kind;
    return out;
}

std::string_view fileNameOf(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<int32_t> startTimeOf(std::string_view lPath) {
    std::string_view name = fileNameOf(lPath);
    auto dot = name.find(".l");
    if (dot == std::string_view::npos || dot < 10)
        return std::nullopt;
    std::string_view digits = name.substr(dot - 10, 10);
    if (!allDigits(digits))
        return std::nullopt;
    // Ten digits reach 9999999999, so the sum needs 64 bits before the range test.
    int64_t v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    if (v > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

bool isRecordingName(std::string_view name, char kind) {
    // The length test comes first and keeps the later indexes in range.
    return name.size() == kRecordingNameLength && allDigits(name.substr(0, 10)) &&
           name[10] == '.' && name[11] == kind && allDigits(name.substr(12, 2));
}

}  // namespace tarvel
