// What a job that has ended says about itself, in the words both fronts use:
// what went wrong and what the source disk cost, the files that hold
// pictures, the manifest (where it is, or why there is none) and how the job
// ended. tarvel-export prints the parts on stderr and stdout in its order;
// the window shows them as one text (jobSummaryText).
#pragma once

#include <string>
#include <vector>

#include "engine/export/recorded_export.h"

namespace tarvel {

struct JobSummary {
    std::vector<std::string> problems;  // output errors, then what the source disk cost
    std::vector<std::string> files;     // the outputs that hold pictures, in order
    // The timing report's short form, one line per channel with pictures
    // (a job with a manifest only); tarvel-export prints it, the window's
    // text leaves it out.
    std::vector<std::string> timing;
    std::vector<std::string> record;   // the manifest and sums file, or why they are missing
    std::vector<std::string> outcome;  // how the job ended
};

JobSummary summarizeJob(const ExportRequest& request, const RecordedExport& job);

// The first words of a job whose manifest was lost: the window also shows
// them in a box of their own.
std::string manifestLostText(const ManifestWritten& written);

// Why a job that found its run wrote no picture, with the counts.
std::string nothingWrittenWhy(const ExportResult& result);

// The whole summary for a window: how the job ended, where the files went
// and how many, the manifest, then what was left out and why.
std::string jobSummaryText(const JobSummary& summary);

}  // namespace tarvel
