#include "engine/export/output_kind_table.h"

#include <array>
#include <cstring>
#include <filesystem>

namespace tarvel {

namespace {

constexpr std::array<OutputKindFacts, 5> kKinds = {{
    // kind, extension, typed, perChannel, split, audioTrack
    {OutputKind::Drv, ".drv", true, false, true, false},
    {OutputKind::Avi, ".avi", true, true, true, true},
    {OutputKind::Mkv, ".mkv", true, true, false, true},
    {OutputKind::Still, ".jpg", false, true, false, false},
    {OutputKind::Mp4, ".mp4", true, true, false, true},
}};

}  // namespace

const OutputKindFacts& output_kind_facts(OutputKind kind) {
    for (const OutputKindFacts& k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

std::span<const OutputKindFacts> output_kinds() {
    return kKinds;
}

bool name_has_extension(const std::string& name, OutputKind kind) {
    return std::filesystem::path(name).filename().string().ends_with(
        output_kind_facts(kind).extension);
}

std::string name_without_extension(const std::string& name, OutputKind kind) {
    if (!name_has_extension(name, kind))
        return name;
    return name.substr(0, name.size() - std::strlen(output_kind_facts(kind).extension));
}

std::optional<OutputKind> typed_kind_of(const std::string& name) {
    for (const OutputKindFacts& k : kKinds)
        if (k.typed && name_has_extension(name, k.kind))
            return k.kind;
    return std::nullopt;
}

}  // namespace tarvel
