// What each output kind is: its extension, the files it writes, and what it
// makes of a save name. One table for the plan, the space check, the
// manifest, the session and the window's output choice.
#pragma once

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
};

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
