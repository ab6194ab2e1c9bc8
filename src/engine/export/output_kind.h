// The kinds of file an export writes.
#pragma once

namespace tarvel {

// Still: one picture per channel as NAME_NN.jpg (see still_sink.h).
enum class OutputKind { Drv, Avi, Mkv, Still, Mp4 };

}  // namespace tarvel
