// The two recording modes. Normal lists the s and e recordings ("idx_sch") and
// lets the user check channels; Event lists the d and e recordings ("idx_dup",
// "idx_event") and their events, from which one is picked.
#pragma once

namespace tarvel {

enum class RecordingMode { Normal, Event };

}  // namespace tarvel
