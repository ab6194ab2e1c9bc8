// The catalogue over a damaged disk and onto a failing work folder: an x file
// that cannot be read to its end is reported like one that cannot be opened;
// a catalogue that lost a line is removed rather than left short.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/catalogue/index_files.h"
#include "engine/formats/recording_names.h"
#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "reliability_util.h"

namespace tarvel {
namespace {

using rel::TempDir;

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class CatalogueFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(work_);
        clean_ = buildCatalogue(disk_.recordings, disk_.root.size() + 1, work_);
        ASSERT_TRUE(clean_.complete);
    }
    rel::SmallDisk disk_;
    TempDir dir_;
    const std::string work_ = dir_ / "work";
    CatalogueResult clean_;
    fault::Scope scope_;
};

// A read error inside an x file is reported like an x file that cannot be
// opened; the records before it are still catalogued.
TEST_F(CatalogueFaults, UnreadableXFileIsReported) {
    const std::string x = withKind(disk_.recordings[0], 'x');
    fault::addReadFault({x, 30, fault::kToEnd, EIO});
    CatalogueResult r = buildCatalogue(disk_.recordings, disk_.root.size() + 1, work_);
    EXPECT_TRUE(has(r.unreadableXFiles, x));
    EXPECT_TRUE(has(r.messages, kSourceXOpenError));
    // The records before the bad region and the other recordings still count.
    EXPECT_GE(r.linesWritten, clean_.linesWritten - 3);
    EXPECT_LT(r.linesWritten, clean_.linesWritten);
}

TEST_F(CatalogueFaults, XFileThatCannotBeOpenedIsReported) {
    const std::string x = withKind(disk_.recordings[2], 'x');
    fault::addOpenFault({x, EIO});
    CatalogueResult r = buildCatalogue(disk_.recordings, disk_.root.size() + 1, work_);
    EXPECT_TRUE(has(r.unreadableXFiles, x));
    EXPECT_TRUE(has(r.messages, kSourceXOpenError));
    EXPECT_TRUE(r.complete);
}

// The work folder's disk fills while the index files are written.
TEST_F(CatalogueFaults, WorkFolderFullRemovesTheCatalogue) {
    for (uint64_t budget : {uint64_t{0}, uint64_t{10}, uint64_t{200}}) {
        SCOPED_TRACE(budget);
        fault::clear();
        fault::setDiskBudget(budget);
        CatalogueResult r = buildCatalogue(disk_.recordings, disk_.root.size() + 1, work_);
        fault::clear();
        EXPECT_FALSE(r.complete);
        EXPECT_FALSE(r.messages.empty());
        EXPECT_NE(r.writeError.find("No space"), std::string::npos) << r.writeError;
        for (const char* name : {"idx_sch", "idx_dup", "idx_event"})
            EXPECT_FALSE(std::filesystem::exists(work_ + "/" + name)) << name;
    }
}

}  // namespace
}  // namespace tarvel
