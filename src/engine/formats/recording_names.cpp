#include "engine/formats/recording_names.h"

namespace tarvel {

namespace {
bool all_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}
}  // namespace

std::string with_kind(std::string_view path, char kind) {
    std::string out(path);
    if (out.size() >= 3)
        out[out.size() - 3] = kind;
    return out;
}

std::string_view file_name_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<int32_t> start_time_of(std::string_view l_path) {
    std::string_view name = file_name_of(l_path);
    auto dot = name.find(".l");
    if (dot == std::string_view::npos || dot < 10)
        return std::nullopt;
    std::string_view digits = name.substr(dot - 10, 10);
    if (!all_digits(digits))
        return std::nullopt;
    int64_t v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    if (v > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

bool is_recording_name(std::string_view name, char kind) {
    return name.size() == kRecordingNameLength && all_digits(name.substr(0, 10)) &&
           name[10] == '.' && name[11] == kind && all_digits(name.substr(12, 2));
}

}  // namespace tarvel
