/*
 * Checks two message builders with tables of cases: checkPlan, which turns an output plan, the
 * overwrite flag and a line limit into an outcome and a text, and cutListText, which shortens a
 * list under its heading. The helpers names and listed build the plans' file lists as well as most
 * expected texts, so both sides start from the same run of paths. The paths are plain strings, and
 * the tests create no files for them.
 */
#include "engine/selection/job_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/selection/messages.h"

namespace tarvel {
namespace {

// Numbering starts at 1 and does not depend on count, so names(20) is exactly the start of
// names(25) or names(1000). The expected cut lists rely on that.
std::vector<std::string> names(size_t count) {
    std::vector<std::string> out;
    for (size_t k = 1; k <= count; ++k)
        out.push_back("/out/job_" + std::to_string(k) + ".avi");
    return out;
}

// The newline goes before each line and not after the last. An empty list therefore gives the bare
// heading, and a tail such as "\n... and 1 more" can be added directly.
std::string listed(const std::string& heading, const std::vector<std::string>& lines) {
    std::string text = heading;
    for (const auto& l : lines)
        text += "\n" + l;
    return text;
}

// What each plan lets a job do, with and without the user's word to replace,
// and the list of existing files cut where a front asks for it.
TEST(CheckPlan, RefusesAsksOrWritesAndCutsALongList) {
    const std::string exist = "These files already exist:";
    const auto twenty = names(20);
    // Every field is filled whatever the verdict, so a text that used a field of another verdict
    // would show up as a difference.
    auto plan = [](OutputVerdict verdict, size_t existing) {
        OutputPlan p;
        p.verdict = verdict;
        p.existing = names(existing);
        p.name = "/out/job.avi";
        p.source = "/disk/s/rec.l";
        p.neededChars = 300;
        p.limitChars = 255;
        return p;
    };
    struct Case {
        const char* name;
        OutputPlan plan;
        bool overwrite;
        // SIZE_MAX asks for no cut at all: 25 existing files are then all listed.
        size_t shown;
        PlanOutcome outcome;
        std::string text;
    };
    // The limit is tested on both sides: 20 files with 20 shown have no tail, 21 leave 1 over, and
    // 1000 leave 980.
    const Case cases[] = {
        {"nothing exists", plan(OutputVerdict::Ready, 0), false, 20, PlanOutcome::Write, ""},
        {"nothing exists, overwrite", plan(OutputVerdict::Ready, 0), true, 20, PlanOutcome::Write,
         ""},
        {"exists, overwrite", plan(OutputVerdict::Exists, 25), true, 20, PlanOutcome::Replace, ""},
        {"exists, uncut", plan(OutputVerdict::Exists, 25), false, SIZE_MAX, PlanOutcome::Exists,
         listed(exist, names(25))},
        {"exists, as many as shown", plan(OutputVerdict::Exists, 20), false, 20,
         PlanOutcome::Exists, listed(exist, twenty)},
        {"exists, one more than shown", plan(OutputVerdict::Exists, 21), false, 20,
         PlanOutcome::Exists, listed(exist, twenty) + "\n... and 1 more"},
        {"exists, many more", plan(OutputVerdict::Exists, 1000), false, 20, PlanOutcome::Exists,
         listed(exist, twenty) + "\n... and 980 more"},
        // A refusal stands whatever the user said.
        {"name too long", plan(OutputVerdict::NameTooLong, 0), true, 20, PlanOutcome::Refused,
         "The output name is too long: /out/job.avi (its parts need names of 300 characters; at "
         "most 255 are possible)"},
        {"a source file", plan(OutputVerdict::IsInput, 21), true, 20, PlanOutcome::Refused,
         "The output /out/job.avi is the source file /disk/s/rec.l: the recorder disk is only "
         "read, never written."},
        {"on the source disk", plan(OutputVerdict::InsideSource, 0), false, 20,
         PlanOutcome::Refused,
         "The output folder /out/job.avi is on the source disk /disk/s/rec.l: the recorder disk "
         "is only read, never written. Choose a folder elsewhere."},
        {"a folder", plan(OutputVerdict::IsFolder, 0), true, SIZE_MAX, PlanOutcome::Refused,
         "The output name /out/job.avi is taken by a folder: it is not replaced. Move it away or "
         "choose another name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlanCheck check = checkPlan(c.plan, c.overwrite, c.shown);
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(check.text, c.text);
        // Exists must not count as leave to write: the user has not yet agreed to replace
        // anything.
        EXPECT_EQ(check.mayWrite(),
                  c.outcome == PlanOutcome::Write || c.outcome == PlanOutcome::Replace);
    }
}

// A message box's list: the heading always, then at most the lines shown and
// how many more there are (never "and 0 more").
TEST(CutListText, KeepsTheHeadingAndCountsWhatItLeavesOut) {
    struct Case {
        size_t lines;  // after the heading
        std::string tail;
    };
    const Case cases[] = {
        {0, ""}, {3, ""}, {20, ""}, {21, "\n... and 1 more"}, {40, "\n... and 20 more"}};
    // The heading is not counted against the limit, so 20 lines after it, 21 entries in all, still
    // come back uncut.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        std::vector<std::string> lines = {"Heading!"};
        const auto body = names(c.lines);
        lines.insert(lines.end(), body.begin(), body.end());
        // The smaller of the two counts keeps the end iterator inside body: 3 lines keep 3, 40
        // keep 20.
        const std::vector<std::string> kept(
            body.begin(), body.begin() + static_cast<long>(std::min<size_t>(c.lines, 20)));
        EXPECT_EQ(cutListText(lines, 20), listed("Heading!", kept) + c.tail);
    }
    // With no heading to keep, the result is empty text.
    EXPECT_EQ(cutListText({}, 20), "");
}

}  // namespace
}  // namespace tarvel
