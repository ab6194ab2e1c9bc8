// The second pass of an export: reads the run's records and payloads, applies
// the checks every output kind shares and hands what passes to the sink (see
// export_sink.h).
//
// Shared checks: an unreadable record is skipped and reported; a damaged
// record (zeroed, or a time its recording cannot hold) is counted as such; a picture goes on only
// when its tag names a checked channel; an audio block (only to a sink that takes audio) only when
// it is no repeat of the block before, lies in the window, carries something and its samples can be
// read.
#pragma once

#include "engine/export/export_sink.h"
#include "engine/export/run_locator.h"

namespace tarvel {

// The longest audio payload a record can carry (8-bit samples).
inline constexpr int32_t kAudioMaxBlock = 1640;
// The length an audio record has when the recorder stored the block without samples.
inline constexpr int32_t kAudioNoSamples = -1;

void walkRun(const ExportRequest& request, const RecordRun& run, const ChannelTags& tags,
             LFileReader& lfile, InputFile& ifile, JobControl& control, JobReport& report,
             ExportSink& sink);

}  // namespace tarvel
