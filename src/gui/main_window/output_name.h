// The shortened display of the output name in the main window's "Save" line.
#pragma once

#include <string>

#include "engine/export/export_job.h"

namespace tarvel {

// Paths of more than 50 characters lose folder levels after the leading "/",
// which is replaced by "/...", one level per pass, until at most 50 remain;
// the file name stays whole as long as a "/" is left to cut at.
std::string shortenPath(std::string text);

// The kind of a typed name: its extension when it is one the window writes
// (".drv", ".avi", ".mkv", ".mp4", as tarvel-export reads it), else the filter's.
OutputKind kindOfTypedName(const std::string& name, OutputKind filterKind);

// What the "Save" line shows for a chosen name and kind.
std::string outputDisplayName(const std::string& fileName, OutputKind kind);

}  // namespace tarvel
