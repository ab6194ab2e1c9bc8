// What each output kind is: its extension, the files it writes, how its files
// begin, and what it makes of a save name. One table for the plan, the space
// check, the manifest, the session and the window's output choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/export/output_kind.h"

namespace tarvel {

struct OutputKindFacts {
    OutputKind kind;
    const char* extension;  // with its dot: ".drv"
    bool typed;             // a typed save name with this extension chooses the kind
    bool perChannel;        // one file per channel "NAME_NN" (else one stream for all)
    bool split;             // parts "(n)" once a file would pass its limit
    bool audioTrack;        // the sound goes into a track of its own
    // The bytes a file of the kind holds before its first picture or sound
    // (an .avi part: its header and the head of its empty index): a file no
    // longer than this holds nothing. None where that length depends on
    // what the file holds (.mkv, .mp4): those are judged by their content.
    std::optional<uint64_t> headerBytes;
    // Whether `head`, a file's first bytes (all of it when it is shorter),
    // begins as the kind's writer begins a file: how a file of ours, even one
    // cut short, is told from one someone else put under the name.
    bool (*startsAsWritten)(std::span<const uint8_t> head);
};

// As much of a file's head as any kind's startsAsWritten looks at.
inline constexpr size_t kWrittenHeadBytes = 1024;

const OutputKindFacts& outputKindFacts(OutputKind kind);
// Every kind, in the order of the enum.
std::span<const OutputKindFacts> outputKinds();

// The name's last component ends with the kind's extension, exactly as
// written: ".AVI" is no ".avi", and a bare ".avi" is one (std::filesystem
// gives such a name no extension; the users have always had it as one).
bool nameHasExtension(const std::string& name, OutputKind kind);
// The name without the kind's extension when it has it, else the name.
std::string nameWithoutExtension(const std::string& name, OutputKind kind);
// The kind whose extension a typed save name carries (".drv", ".avi",
// ".mkv", ".mp4"), if any.
std::optional<OutputKind> typedKindOf(const std::string& name);

}  // namespace tarvel
