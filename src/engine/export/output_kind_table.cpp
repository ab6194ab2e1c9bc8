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

const OutputKindFacts& outputKindFacts(OutputKind kind) {
    for (const OutputKindFacts& k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

std::span<const OutputKindFacts> outputKinds() {
    return kKinds;
}

bool nameHasExtension(const std::string& name, OutputKind kind) {
    return std::filesystem::path(name).filename().string().ends_with(
        outputKindFacts(kind).extension);
}

std::string nameWithoutExtension(const std::string& name, OutputKind kind) {
    if (!nameHasExtension(name, kind))
        return name;
    return name.substr(0, name.size() - std::strlen(outputKindFacts(kind).extension));
}

std::optional<OutputKind> typedKindOf(const std::string& name) {
    for (const OutputKindFacts& k : kKinds)
        if (k.typed && nameHasExtension(name, k.kind))
            return k.kind;
    return std::nullopt;
}

}  // namespace tarvel
