/*
 * Turns the result of an ended export into the lines a front shows. summarizeJob goes through the
 * result in a fixed order (problems, files that hold data, manifest, outcome) and puts each kind
 * into its own list of a JobSummary. nothingWrittenWhy serves the whole job as well as single
 * event parts, so both give their reasons in the same words. jobSummaryText joins the lists in
 * another order, outcome first and problems last, and leaves the timing lines out.
 */
#include "engine/selection/job_summary.h"

#include <cstdio>

#include "engine/export/output_plan.h"
#include "engine/export/timing_report.h"
#include "engine/formats/recorder_signal.h"
#include "engine/io/path_names.h"
#include "engine/selection/messages.h"
#include "engine/selection/time_text.h"

namespace tarvel {

namespace {

// One line per channel that has pictures: the rate, the long gaps (the first
// few) and the pictures out of order.
std::vector<std::string> timingLines(const std::array<ChannelTiming, 16>& timing) {
    // Caps only the gaps written out with their dates; the number in front of them still counts
    // them all.
    constexpr size_t kGapsShown = 3;
    std::vector<std::string> lines;
    for (size_t c = 0; c < 16; ++c) {
        const ChannelTiming& t = timing[c];
        // A channel without a single picture still gets its line when repeated or backward
        // pictures were counted, so those counts are not lost.
        if (t.pictures == 0 && t.repeated == 0 && t.backwards == 0)
            continue;
        char rate[96];
        std::snprintf(rate, sizeof rate, "%lld/%.1f/%lld", static_cast<long long>(t.leastPerSecond),
                      t.meanPerSecond, static_cast<long long>(t.mostPerSecond));
        std::string line = "Channel " + std::to_string(c + 1) + ": " + std::to_string(t.pictures) +
                           " picture(s), " + rate + " per second (least/mean/most), " +
                           std::to_string(t.gaps.size()) + " gap(s) over " +
                           std::to_string(kLongGapSeconds) + " s";
        for (size_t g = 0; g < t.gaps.size() && g < kGapsShown; ++g)
            line += (g == 0 ? ": " : ", ") + dateTimeText(t.gaps[g].start) + " - " +
                    dateTimeText(t.gaps[g].end);
        // With five gaps, three are written out and this adds " and 2 more"; with exactly three
        // nothing is added.
        if (t.gaps.size() > kGapsShown)
            line += " and " + std::to_string(t.gaps.size() - kGapsShown) + " more";
        line += "; " + std::to_string(t.repeated) + " repeated, " + std::to_string(t.backwards) +
                " going back in time";
        lines.push_back(std::move(line));
    }
    return lines;
}

// "3 s", or "5600 days 03:05:00 (483851100 s)" from a minute on.
std::string distanceText(int64_t seconds) {
    // A negative distance would end here too and be written as plain seconds.
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    char text[96];
    // Each unit is divided out and then cut to its own range: 3725 s gives 0 days, 3725 / 3600 = 1
    // hour, 62 % 60 = 2 minutes and 5 seconds, so "0 day(s) 01:02:05 (3725 s)".
    std::snprintf(text, sizeof text, "%lld day(s) %02lld:%02lld:%02lld (%lld s)",
                  static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds / 3600 % 24),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(seconds));
    return text;
}

// Pictures shown as the card: how many, the first, and where their bytes are.
std::string damagedPicturesText(const ExportRequest& request, const ExportResult& result) {
    // firstDamagedPicture is read without a check of its own, so call this only when
    // picturesDamaged is above 0, as summarizeJob does.
    const auto& first = result.firstDamagedPicture;
    const std::string where =
        "channel " + std::to_string(first.channel) + ", recorded " + dateTimeText(first.time);
    const std::string kept =
        request.kind == OutputKind::Still ? "; the .jpg holds the recorded bytes" : std::string();
    if (result.picturesDamaged == 1)
        return "Picture of " + where + ": " + noticeText(Notice::PictureUndecodable) +
               " whole; its view shows the \"Picture cannot be decoded\" card" + kept;
    return std::to_string(result.picturesDamaged) + " pictures (the first: " + where +
           "): " + noticeText(Notice::PictureUndecodable) +
           " whole; their views show the \"Picture cannot be decoded\" card" + kept;
}

}  // namespace

// Works from the finished result alone and fills the lists of the summary. The tests stand side by
// side instead of excluding each other, so one job can leave several problem lines, and their
// order here is the order in which a front shows them.
JobSummary summarizeJob(const ExportRequest& request, const RecordedExport& job) {
    JobSummary s;
    const ExportResult& result = job.result;
    // Output errors first, as the job raised them; what the source disk cost
    // is told apart from them.
    if (result.statuses & kWriteError)
        s.problems.push_back(noticeText(Notice::WriteError));
    // An output that could not be created, in words that fit its kind.
    if (result.statuses & kOutputOpenError)
        s.problems.push_back(request.kind == OutputKind::Drv
                                 ? noticeText(Notice::OpenError)
                                 : std::string("Open output file error!"));
    if (!result.errorMessage.empty())
        s.problems.push_back(result.errorMessage);
    if (result.statuses & kNoSpace)
        s.problems.push_back("Nothing was written (--no-space-check starts the export anyway).");
    // The source's own message is added in brackets when there is one; otherwise the count stands
    // alone.
    if (result.recordingsSkipped > 0)
        s.problems.push_back(
            std::to_string(result.recordingsSkipped) +
            " recording(s) could not be opened on the source disk" +
            (result.sourceErrorMessage.empty() ? "" : " (" + result.sourceErrorMessage + ")"));
    if (result.recordsDamaged > 0)
        s.problems.push_back(std::to_string(result.recordsDamaged) + " damaged record(s) skipped");
    if (result.picturesDamaged > 0)
        s.problems.push_back(damagedPicturesText(request, result));
    // A still is the first picture at or after the time asked: how far after.
    if (request.kind == OutputKind::Still && job.parts.empty())
        for (size_t c = 0; c < result.stillTimes.size(); ++c)
            if (const auto& t = result.stillTimes[c]; t && *t > request.windowStart)
                s.problems.push_back("Channel " + std::to_string(c + 1) +
                                     ": the picture was recorded " + dateTimeText(*t) + ", " +
                                     distanceText(static_cast<int64_t>(*t) - request.windowStart) +
                                     " after the time asked (" + dateTimeText(request.windowStart) +
                                     ")");
    if (result.recordsCutOff > 0)
        s.problems.push_back(
            std::to_string(result.recordsCutOff) +
            " record(s) could not be read: a recording's l file became shorter during the "
            "export");
    if (result.recordsAfterRun > 0)
        s.problems.push_back(
            std::to_string(result.recordsAfterRun) +
            " record(s) inside the time range follow a break in the recording and were not "
            "exported");
    // A job of several events: each event that wrote nothing, and why.
    for (const EventPart& p : job.parts)
        if (p.result.outcome == ExportOutcome::NothingToWrite)
            s.problems.push_back("Event row " + std::to_string(p.row) + ": " +
                                 nothingWrittenWhy(p.result));
    // The list keeps just the outputs that outputHoldsData accepts for this kind. The count in the
    // lost-manifest line below and the heading in jobSummaryText both come from it, so it has to
    // be filled before the manifest is dealt with.
    for (const auto& f : result.files)
        if (outputHoldsData(f, request.kind))
            s.files.push_back(f);

    // A job that found nothing or was refused has no manifest.
    if (job.manifest) {
        // Set inside this branch, so a job without a manifest has no timing lines even if its
        // timing array holds counts.
        s.timing = timingLines(job.timing);
        const ManifestWritten& w = *job.manifest;
        for (const auto& path : w.sourcesChanged)
            s.record.push_back(
                "A source file changed during the export (named so in the manifest): " + path);
        // Stands apart from w.ok: a failed acquisition check is reported whether or not the
        // manifest itself was written.
        if (!w.acquisitionCheckFailed.empty())
            s.record.push_back(w.acquisitionCheckFailed);
        if (w.ok) {
            s.record.push_back("Manifest: " + w.manifestPath + " (sums: " + w.sumsPath +
                               ", report: " + w.reportPath + ")");
        } else {
            s.record.push_back(manifestLostText(w));
            // The sums file is asked about first because its text also says the report was
            // written; reportWritten alone decides only when the sums are missing.
            s.record.push_back(w.sumsWritten ? "The sums file " + w.sumsPath +
                                                   " and the report were written; no manifest"
                               : w.reportWritten
                                   ? "The report " + w.reportPath +
                                         " was written; neither the manifest nor the sums file"
                                   : "None of the report, the manifest and the sums file was "
                                     "written");
            s.record.push_back("The " + std::to_string(s.files.size()) +
                               " file(s) on the standard output are complete, but no manifest "
                               "proves them.");
        }
    }

    // The switch names the outcomes one by one. Done gives the closing notice alone, while the
    // others add a reason or a count, or leave that to the problem lines.
    switch (result.outcome) {
        case ExportOutcome::Done:
            s.outcome.push_back(noticeText(Notice::Finished));
            break;
        case ExportOutcome::DoneWithWarnings:
            s.outcome.push_back(noticeText(Notice::Finished));
            // Nothing was lost but the proof: the source changed, or its
            // acquisition hashes failed their check (said above).
            if (result.framesSkipped == 0 && result.recordingsSkipped == 0 &&
                result.recordsCutOff == 0 && job.manifest &&
                (!job.manifest->sourcesChanged.empty() ||
                 !job.manifest->acquisitionCheckFailed.empty())) {
                s.outcome.push_back(
                    "Every chosen frame was written, but the source is not proven to be as "
                    "it was acquired or as the export found it.");
                break;
            }
            // The first two counts are shown even when they are 0; cut-off records and undecodable
            // pictures are added only when there are some. Two skipped frames and nothing else
            // read "2 frame(s) could not be read, 0 recording(s) skipped".
            s.outcome.push_back(
                std::to_string(result.framesSkipped) + " frame(s) could not be read, " +
                std::to_string(result.recordingsSkipped) + " recording(s) skipped" +
                (result.recordsCutOff > 0
                     ? ", " + std::to_string(result.recordsCutOff) + " record(s) cut off"
                     : std::string()) +
                (result.picturesDamaged > 0 ? ", " + std::to_string(result.picturesDamaged) +
                                                  " picture(s) could not be decoded"
                                            : std::string()));
            break;
        case ExportOutcome::NothingToWrite:
            s.outcome.push_back(noticeText(Notice::NothingSelected));
            s.outcome.push_back(nothingWrittenWhy(result));
            break;
        case ExportOutcome::Cancelled:
            s.outcome.push_back("Cancelled; the files written so far are complete.");
            break;
        // Adds no outcome line. What is known of the failure is in the problems list, so a front
        // has to show that list too and must not count on outcome having an entry.
        case ExportOutcome::Failed:
            break;
    }
    return s;
}

std::string manifestLostText(const ManifestWritten& written) {
    return "The manifest could not be written: " + written.error;
}

// The tests run from the most specific case to the most general, and the first that fits returns.
// Moving the check for skipped frames ahead of the audio check would hide that sound was found in
// the range.
std::string nothingWrittenWhy(const ExportResult& result) {
    // Skipped frames rule this text out: pictures were then there but could not be used, which the
    // last part explains.
    if (result.audioBlocksInRun > 0 && result.framesSkipped == 0) {
        char seconds[32];
        // The cast makes the division a floating one, so a fraction of a second survives into the
        // one decimal shown.
        std::snprintf(seconds, sizeof seconds, "%.1f",
                      static_cast<double>(result.audioSamplesInRun) / kAudioSamplesPerSecond);
        return "No picture of the chosen channels lies in the time range, only " +
               std::to_string(result.audioBlocksInRun) + " audio block(s) (" + seconds +
               " s of sound), which no export holds without a picture; nothing was written.";
    }
    // Nothing at all in the range is told apart from records without a picture, which the next
    // test covers.
    if (result.recordsInRun == 0)
        return "No record of the chosen channels lies in the time range; nothing was written.";
    if (result.framesSkipped == 0)
        return "No picture of the chosen channels lies in the time range; nothing was written.";
    std::string why = "No picture could be written: " + std::to_string(result.framesSkipped) +
                      " frame(s) of the chosen channels could not be used (";
    // framesUnusable is a part of framesSkipped, and the rest is put down to the source disk. Five
    // skipped with two unusable gives "2 with a length or quality level no picture can have, 3 not
    // readable from the source disk"; a part that is 0 is left out together with the comma.
    const int64_t unreadable = result.framesSkipped - result.framesUnusable;
    if (result.framesUnusable > 0)
        why += std::to_string(result.framesUnusable) +
               " with a length or quality level no picture can have";
    if (result.framesUnusable > 0 && unreadable > 0)
        why += ", ";
    if (unreadable > 0)
        why += std::to_string(unreadable) + " not readable from the source disk";
    return why + "); nothing was written.";
}

// Puts one entry on each line. The timing list is not read here, so a front that wants it has to
// print it separately.
std::string jobSummaryText(const JobSummary& summary) {
    std::string text;
    auto line = [&text](const std::string& l) { text += l + "\n"; };
    for (const auto& l : summary.outcome)
        line(l);
    if (!summary.files.empty()) {
        // The folder is taken from the first file alone, so the heading holds for the whole list
        // only while a job's files share one folder.
        line(std::to_string(summary.files.size()) + " file(s) in " +
             folderOf(summary.files.front()) + ":");
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is
        // shown whole.
        for (const auto& f : summary.files)
            line("  " + f.substr(f.find_last_of('/') + 1));
    } else {
        line("No file holds a picture.");
    }
    for (const auto& l : summary.record)
        line(l);
    for (const auto& l : summary.problems)
        line(l);
    // The lambda ends each line with a newline; the last one is dropped so that the text does not
    // close with an empty line.
    if (!text.empty())
        text.pop_back();
    return text;
}

}  // namespace tarvel
