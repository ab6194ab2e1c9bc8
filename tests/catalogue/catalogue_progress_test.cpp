// A catalogue run tells where it is as it goes and stops when asked, leaving
// no index files behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/catalogue/catalogue_run.h"
#include "engine/catalogue/work_folder.h"
#include "support/disk_fixture.h"

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

class CatalogueProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = makeRoot(tmp_);
        work_ = tmp_.dir("work");
        // More recordings per folder than one progress step, so each folder
        // tells its count more than once.
        int32_t t = 1110164700;
        for (int k = 0; k < 600; ++k, t += 10)
            makeRecording(root_, "ssde"[k % 4], t);
    }
    bool anyIndexFile() const {
        for (const char* name : {kIdxDup, kIdxEvent, kIdxSch})
            if (fs::exists(work_ + "/" + name))
                return true;
        return false;
    }

    TempDir tmp_;
    std::string root_, work_;
};

TEST_F(CatalogueProgressTest, ToldInFolderOrderWithCountsThatOnlyGrow) {
    std::vector<CatalogueProgress> told;
    CatalogueHooks hooks;
    hooks.progress = [&](const CatalogueProgress& p) { told.push_back(p); };
    const CatalogueRun run = catalogueSource(root_, work_, 0, hooks);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.end, CatalogueEnd::Finished);

    // Scanning: s, d, e in turn, each more than once; then reading, up to all 600.
    std::string folders;
    size_t last = 0;
    bool reading = false;
    for (const CatalogueProgress& p : told) {
        SCOPED_TRACE(p.folder);
        if (p.phase == CataloguePhase::Reading && !reading) {
            reading = true;
            last = 0;
        }
        EXPECT_EQ(p.phase == CataloguePhase::Reading, reading) << "no scan after the reading";
        EXPECT_GE(p.recordings, last);
        last = p.recordings;
        if (p.phase == CataloguePhase::Scanning) {
            ASSERT_EQ(p.folder.rfind(root_, 0), 0u);
            const char letter = p.folder.back();
            if (folders.empty() || folders.back() != letter)
                folders += letter;
            EXPECT_EQ(p.total, 0u);
        } else {
            EXPECT_EQ(p.total, 600u);
        }
    }
    EXPECT_EQ(folders, "sde");
    ASSERT_TRUE(reading);
    EXPECT_EQ(told.back().recordings, 600u);
    EXPECT_GT(std::count_if(told.begin(), told.end(),
                            [](const auto& p) { return p.phase == CataloguePhase::Scanning; }),
              3);
}

TEST_F(CatalogueProgressTest, AStopPartWayLeavesNoListAndNoIndexFiles) {
    // Stopped at the first word of each phase, and in the middle of each.
    struct Case {
        CataloguePhase phase;
        size_t at;  // the stop is asked once a word of this phase reaches this count
    };
    for (const Case c : {Case{CataloguePhase::Scanning, 0}, Case{CataloguePhase::Scanning, 200},
                         Case{CataloguePhase::Reading, 0}, Case{CataloguePhase::Reading, 256}}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.phase) << " at " << c.at);
        // Index files of an earlier run, as a stale catalogue would be.
        ASSERT_TRUE(catalogueSource(root_, work_).ok());
        ASSERT_TRUE(anyIndexFile());

        JobControl control;
        CatalogueHooks hooks;
        hooks.control = &control;
        size_t afterStop = 0;
        hooks.progress = [&](const CatalogueProgress& p) {
            if (control.cancelRequested())
                ++afterStop;
            if (p.phase == c.phase && p.recordings >= c.at)
                control.requestCancel();
        };
        const CatalogueRun run = catalogueSource(root_, work_, 0, hooks);
        EXPECT_EQ(run.end, CatalogueEnd::Stopped);
        EXPECT_FALSE(run.ok());
        EXPECT_EQ(run.source.status, SourceStatus::Ok);
        EXPECT_TRUE(run.recordings.empty());
        EXPECT_TRUE(run.messages.empty());
        EXPECT_FALSE(anyIndexFile());
        EXPECT_EQ(afterStop, 0u) << "the run went on after the stop";
    }
    // The next run is whole again.
    const CatalogueRun again = catalogueSource(root_, work_);
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(again.recordings.size(), 600u);
}

}  // namespace
}  // namespace tarvel::testing
