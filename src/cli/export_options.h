// tarvel-export's command line: what a run asks for, judged as far as it can
// be without the source, and the exit statuses and usage text it answers with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/export_job.h"
#include "engine/export/report_html.h"
#include "engine/selection/list_table.h"
#include "engine/selection/recording_mode.h"

namespace tarvel::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPartial = 3;  // written, but some frames or recordings could not be read

struct Options {
    std::string source;
    std::string output;
    bool list = false;
    std::optional<ListFormat> listAs;
    std::optional<OutputKind> format;
    std::optional<std::string> from, to;
    std::optional<int64_t> fromTime, toTime;
    bool overwrite = false;
    std::optional<ChannelSet> channels;
    std::optional<RecordingMode> mode;
    std::optional<long> event;
    std::optional<std::vector<size_t>> events;  // --events; empty for "all"
    CaseDetails caseDetails;
    bool hashSources = false;
    bool noSpaceCheck = false;
    std::optional<std::string> verify;  // the manifest to verify
    std::optional<std::string> still;   // the time of --still
    std::optional<int64_t> stillTime;
    std::optional<int> volume;
    std::optional<std::string> tz;  // --tz, already in effect
};

// Prints why with the usage text on the standard error; returns kExitUsage.
int usageError(const std::string& why);

// Returns an exit status when the run ends here: --help, --version, or
// arguments that are not usable (told on the standard error, the first bad
// one from the left). Everything that can be judged without the source is
// judged here, before it is catalogued. --tz takes effect as it is read.
std::optional<int> parseArgs(int argc, char** argv, Options& o);

}  // namespace tarvel::cli
