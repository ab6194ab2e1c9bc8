// The file layer under injected faults: what a reader gets around a bad region,
// what a writer leaves behind when the disk fills or the file is removed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "engine/io/file_faults.h"
#include "engine/io/file_io.h"
#include "reliability_util.h"

namespace tarvel {
namespace {

using rel::fileBytes;
using rel::TempDir;

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return v;
}

void writePlain(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(FileFaults, ReadStopsAtABadRegionAndReadsAroundIt) {
    fault::Scope scope;
    TempDir dir;
    const std::string path = dir / "src";
    const auto data = counting(3 << 20);
    writePlain(path, data);
    // One bad "sector" in the middle of the first buffer fill.
    fault::addReadFault({path, 300000, 304096});

    InputFile in(1 << 20);
    ASSERT_TRUE(in.open(path));
    std::vector<uint8_t> got(400000);
    // The data before the bad sector is not lost with the failed big read.
    EXPECT_EQ(in.read(got.data(), got.size()), 300000u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 300000, data.begin()));
    ASSERT_TRUE(in.error());
    EXPECT_EQ(in.error()->code, std::error_code(EIO, std::generic_category()));
    // Positioned reads past the region still work.
    std::vector<uint8_t> after(1000);
    EXPECT_EQ(in.readAt(310000, after.data(), after.size()), after.size());
    EXPECT_TRUE(std::equal(after.begin(), after.end(), data.begin() + 310000));
    // And so does sequential reading once the reader moves past it.
    ASSERT_TRUE(in.seek(304096));
    EXPECT_EQ(in.read(got.data(), 1000), 1000u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, data.begin() + 304096));
    EXPECT_GE(fault::fired(), 1u);
}

// A disk that fails every read touching a bad sector: the reader falls back to
// sector-sized reads and gets everything before the bad sector.
TEST(FileFaults, WholeReadFailuresFallBackToSectors) {
    fault::Scope scope;
    TempDir dir;
    const std::string path = dir / "src";
    const auto data = counting(3 << 20);
    writePlain(path, data);
    fault::addReadFault({path, 300000, 300100, EIO, false});
    InputFile in(1 << 20);
    ASSERT_TRUE(in.open(path));
    std::vector<uint8_t> got(400000);
    EXPECT_EQ(in.read(got.data(), got.size()), 299520u);  // up to the failing sector
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 299520, data.begin()));
    ASSERT_TRUE(in.error());
    in.clearError();
    ASSERT_TRUE(in.seek(300544));  // the sector after the bad one
    EXPECT_EQ(in.read(got.data(), got.size()), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 300544));
    EXPECT_FALSE(in.error());
}

TEST(FileFaults, OpenFaultsAndPrefixRules) {
    fault::Scope scope;
    TempDir dir;
    writePlain(dir / "a", counting(10));
    fault::addOpenFault({dir.path() + "/", EACCES, true, false});
    InputFile in;
    EXPECT_FALSE(in.open(dir / "a"));
    ASSERT_TRUE(in.error());
    EXPECT_EQ(in.error()->code.value(), EACCES);
    OutputFile out;
    EXPECT_TRUE(out.create(dir / "b"));  // the rule names reads only
    EXPECT_TRUE(out.close());
    fault::clear();
    EXPECT_TRUE(in.open(dir / "a"));
}

// A container-like writer: blocks of varying size, each marked complete.
// Whatever the byte at which the disk fills, the file ends on a block boundary.
TEST(FileFaults, DiskFullLeavesOnlyWholeUnits) {
    TempDir dir;
    const std::string path = dir / "out";
    std::vector<uint64_t> ends{0};
    std::vector<uint8_t> block(70000);
    std::iota(block.begin(), block.end(), 0);
    const size_t sizes[] = {100, 70000, 3, 5000, 65536, 1, 30000};
    for (int k = 0; k < 60; ++k)
        ends.push_back(ends.back() + sizes[k % 7]);
    const uint64_t total = ends.back();
    for (uint64_t limit : {uint64_t{0}, uint64_t{50}, uint64_t{100}, uint64_t{101}, uint64_t{70099},
                           uint64_t{1} << 20, (uint64_t{1} << 20) + 1, total / 2, total - 1}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        fault::Scope scope;
        fault::addWriteFault({path, limit});
        OutputFile out(1 << 20);
        ASSERT_TRUE(out.create(path));
        for (int k = 0; k < 60; ++k) {
            out.write(block.data(), sizes[k % 7]);
            out.markComplete();
        }
        EXPECT_FALSE(out.close());
        ASSERT_TRUE(out.error());
        EXPECT_EQ(out.error()->code.value(), ENOSPC);
        const uint64_t size = rel::fileSize(path);
        EXPECT_LE(size, limit);
        EXPECT_TRUE(std::find(ends.begin(), ends.end(), size) != ends.end()) << size;
        // At most one buffer of whole blocks is given up.
        EXPECT_GT(size + (1 << 20) + 70000, limit);
    }
}

TEST(FileFaults, BudgetIsSharedAndCuttingGivesSpaceBack) {
    fault::Scope scope;
    TempDir dir;
    fault::setDiskBudget(10000);
    OutputFile a(4096), b(4096);
    ASSERT_TRUE(a.create(dir / "a"));
    ASSERT_TRUE(b.create(dir / "b"));
    std::vector<uint8_t> chunk(3000, 1);
    a.write(chunk.data(), chunk.size());
    a.write(chunk.data(), chunk.size());
    EXPECT_TRUE(a.close());  // 6000 used
    b.write(chunk.data(), chunk.size());
    b.write(chunk.data(), chunk.size());
    EXPECT_FALSE(b.close());                     // 4000 left: the second write does not fit
    EXPECT_EQ(rel::fileSize(dir / "b"), 4000u);  // unmarked: what the disk took stays

    // A file cut back frees its bytes for the next one.
    OutputFile c(4096);
    ASSERT_TRUE(c.create(dir / "c"));  // nothing left
    c.write(chunk.data(), 10);
    EXPECT_FALSE(c.close());
    fault::setDiskBudget(0);
    OutputFile d(4096);
    ASSERT_TRUE(d.create(dir / "d"));
    d.write(chunk.data(), 3000);
    d.markComplete();
    d.write(chunk.data(), 3000);
    d.writeAt(0, chunk.data(), 10);  // flushes: no room
    EXPECT_FALSE(d.ok());
    EXPECT_FALSE(d.close());
    EXPECT_EQ(rel::fileSize(dir / "d"), 0u);
}

TEST(FileFaults, RecoverAfterALostWriteKeepsWhatTheDiskTook) {
    fault::Scope scope;
    TempDir dir;
    const std::string path = dir / "r";
    fault::addWriteFault({path, 5000});
    OutputFile out(1024);
    ASSERT_TRUE(out.create(path));
    const auto data = counting(8000);
    out.write(data.data(), data.size());
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.durableEnd(), 5000u);
    EXPECT_FALSE(out.recoverTo(6000));  // never past what reached the disk
    ASSERT_TRUE(out.recoverTo(4000));
    EXPECT_TRUE(out.ok());
    ASSERT_TRUE(out.lostError());
    const uint8_t tail[4] = {'e', 'n', 'd', '!'};
    out.write(tail, 4);
    EXPECT_TRUE(out.close());
    auto b = fileBytes(path);
    ASSERT_EQ(b.size(), 4004u);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 4000, data.begin()));
    EXPECT_EQ(b[4003], '!');
}

TEST(FileFaults, OutputRemovedWhileOpenIsAFailure) {
    TempDir dir;
    const std::string path = dir / "gone";
    OutputFile out;
    ASSERT_TRUE(out.create(path));
    out.write("abc", 3);
    std::filesystem::remove(path);
    EXPECT_FALSE(out.close());
    ASSERT_TRUE(out.error());
    EXPECT_EQ(out.error()->code.value(), ENOENT);
}

// Payload copies: a bad source region is not an output failure and leaves the
// output as it was; a full disk during the kernel copy is.
TEST(FileFaults, CopyTellsSourceFromOutputFaults) {
    TempDir dir;
    const std::string srcPath = dir / "src";
    const auto data = counting(2 << 20);
    writePlain(srcPath, data);
    for (size_t n : {size_t{1000}, size_t{1} << 20}) {  // buffered and kernel copy
        SCOPED_TRACE(n);
        fault::Scope scope;
        fault::addReadFault({srcPath, 500000 + 500, 500000 + 600});
        InputFile src(4096);
        ASSERT_TRUE(src.open(srcPath));
        OutputFile out(256 << 10);
        ASSERT_TRUE(out.create(dir / "dst"));
        out.write("head", 4);
        EXPECT_FALSE(out.copyExact(src, 500000, n));
        EXPECT_TRUE(out.ok());
        EXPECT_EQ(out.position(), 4u);
        EXPECT_TRUE(out.copyExact(src, 1 << 20, n));
        EXPECT_TRUE(out.close());
        EXPECT_EQ(rel::fileSize(dir / "dst"), 4 + n);
    }
    {
        fault::Scope scope;
        fault::addWriteFault({dir / "dst2", 300000});
        InputFile src(4096);
        ASSERT_TRUE(src.open(srcPath));
        OutputFile out(64 << 10);
        ASSERT_TRUE(out.create(dir / "dst2"));
        EXPECT_FALSE(out.copyExact(src, 0, 1 << 20));
        EXPECT_FALSE(out.ok());
        EXPECT_EQ(out.error()->code.value(), ENOSPC);
        EXPECT_FALSE(out.close());
    }
}

// Rules may change while another thread reads: every pass of the reader sees
// the rule either armed (the read stops at the bad region with EIO, the bytes
// before it intact) or not (the whole file), never a torn rule or wrong bytes.
TEST(FileFaults, ArmingWhileAnotherThreadWorks) {
    fault::Scope scope;
    TempDir dir;
    const std::string path = dir / "t";
    const auto data = counting(1 << 16);
    writePlain(path, data);
    constexpr int kPasses = 50;
    std::atomic<bool> done{false};
    std::vector<std::string> wrong;  // the reader's findings, read after join()
    std::thread worker([&] {
        InputFile in(4096);
        std::vector<uint8_t> got(data.size());
        for (int pass = 0; pass < kPasses; ++pass) {
            if (!in.open(path)) {
                wrong.push_back("pass " + std::to_string(pass) + ": open failed");
                continue;
            }
            size_t total = 0, n = 0;
            do {
                n = in.read(got.data() + total, std::min<size_t>(4096, got.size() - total));
                total += n;
            } while (n == 4096 && total < got.size());
            const bool whole = total == data.size() && !in.error();
            const bool stopped = total == 8192 && in.error() &&
                                 in.error()->code == std::error_code(EIO, std::generic_category());
            if (!whole && !stopped)
                wrong.push_back("pass " + std::to_string(pass) + ": read " + std::to_string(total) +
                                " bytes" +
                                (in.error() ? ", error " + in.error()->code.message() : ""));
            else if (!std::equal(got.begin(), got.begin() + static_cast<long>(total), data.begin()))
                wrong.push_back("pass " + std::to_string(pass) + ": wrong bytes");
        }
        done = true;
    });
    // At least 200 changes of the rules, and on until the reader is through.
    for (int k = 0; k < 200 || !done.load(); ++k) {
        fault::addReadFault({path, 8192, 9000});
        fault::setObserver([](const fault::Event&) {});
        fault::clear();
    }
    worker.join();
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// A planted device, FIFO or folder never opens as a source file, and never
// blocks the open (a FIFO with no writer would wait for one forever).
TEST(FileFaults, OnlyRegularFilesOpenForReading) {
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo.l00";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.path() + "/zero.l00";
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    const std::string regular = dir.path() + "/plain.l00";
    writePlain(regular, counting(100));
    const std::string linkToRegular = dir.path() + "/linked.l00";
    ASSERT_EQ(::symlink(regular.c_str(), linkToRegular.c_str()), 0);

    struct Case {
        std::string path;
        bool opens;
    };
    for (const Case& c : {Case{fifo, false}, Case{link, false}, Case{dir.path(), false},
                          Case{regular, true}, Case{linkToRegular, true}}) {
        SCOPED_TRACE(c.path);
        InputFile in(4096);
        EXPECT_EQ(in.open(c.path), c.opens);
        EXPECT_EQ(in.error().has_value(), !c.opens);
    }
    InputFile in(4096);
    ASSERT_FALSE(in.open(fifo));
    EXPECT_NE(in.error()->message().find("not a regular file"), std::string::npos);
}

// ------------------------------------------------- published outputs

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// A published file has no name of its own until it is whole: it is written
// under a temporary name beside it, created with the usual mode, and renamed
// at close. A kill at any moment leaves either the complete file or the
// temporary one, never half a file under the name.
TEST(PublishedOutput, HasItsNameOnlyWhenComplete) {
    TempDir dir;
    const std::string path = dir / "out.drv";
    const mode_t oldMask = ::umask(027);
    OutputFile out(4096);
    ASSERT_TRUE(out.create(path, CreateMode::Publish));
    ::umask(oldMask);
    EXPECT_EQ(out.path(), path);
    const auto data = counting(3 << 20);
    out.write(data.data(), data.size() / 2);
    auto names = namesIn(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(isTemporaryNameOf(names[0], "out.drv")) << names[0];
    EXPECT_EQ(names[0].size(), std::string("out.drv").size() + kTemporarySuffixBytes);
    struct stat st {};
    ASSERT_EQ(::stat((dir / names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(path));
    out.write(data.data() + data.size() / 2, data.size() - data.size() / 2);
    ASSERT_TRUE(out.close());
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.drv"});
    EXPECT_EQ(fileBytes(path), data);

    // Names that are not temporary names of out.drv.
    for (const char* n : {"out.drv", "out.drv.tarvel-tmp-abc", "out.drv.tarvel-tmp-abc12!",
                          "xout.drv.tarvel-tmp-abc123", "out.drv.tarvel-tmp-abc1234"})
        EXPECT_FALSE(isTemporaryNameOf(n, "out.drv")) << n;
}

// Nothing under the name is ever written through or replaced: not a file,
// not a symbolic link (nor what it points at), not a file that appears under
// the name while the output is written (the data then stays under the
// temporary name, and the error says where).
TEST(PublishedOutput, NeverWritesOverAnything) {
    TempDir dir;
    const std::string target = dir / "target";
    writePlain(target, {'k', 'e', 'e', 'p'});
    const std::string file = dir / "file.drv", link = dir / "link.drv";
    writePlain(file, {'o', 'l', 'd'});
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& at : {file, link}) {
        SCOPED_TRACE(at);
        OutputFile out(4096);
        EXPECT_FALSE(out.create(at, CreateMode::Publish));
        ASSERT_TRUE(out.error());
        EXPECT_EQ(out.error()->code.value(), EEXIST);
    }
    EXPECT_EQ(fileBytes(file), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(fileBytes(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    fault::Scope scope;
    const std::string late = dir / "late.drv";
    fault::setObserver([&](const fault::Event& e) {
        if (e.kind == fault::Event::Close && e.path == late)
            writePlain(late, {'m', 'i', 'n', 'e'});
    });
    OutputFile out(4096);
    ASSERT_TRUE(out.create(late, CreateMode::Publish));
    out.write("data", 4);
    EXPECT_FALSE(out.close());
    fault::setObserver(nullptr);
    ASSERT_TRUE(out.error());
    EXPECT_EQ(out.error()->code.value(), EEXIST);
    EXPECT_EQ(fileBytes(late), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    std::string kept;
    for (const auto& n : namesIn(dir.path()))
        if (isTemporaryNameOf(n, "late.drv"))
            kept = dir / n;
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(fileBytes(kept), (std::vector<uint8_t>{'d', 'a', 't', 'a'}));
    EXPECT_NE(out.error()->message().find(kept), std::string::npos) << out.error()->message();
}

// A published file that lost data still gets its name, holding the whole
// units the disk took; one removed while it was written is a failure and
// leaves nothing behind.
TEST(PublishedOutput, LossesEndAsForAnyOutput) {
    fault::Scope scope;
    TempDir dir;
    const std::string path = dir / "full.drv";
    fault::setDiskBudget(250);
    OutputFile out(64);
    ASSERT_TRUE(out.create(path, CreateMode::Publish));
    for (int unit = 0; unit < 10; ++unit) {
        const auto bytes = counting(100);
        out.write(bytes.data(), bytes.size());
        out.markComplete();
    }
    EXPECT_FALSE(out.close());
    fault::clear();
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"full.drv"});
    EXPECT_GT(rel::fileSize(path), 0u);
    EXPECT_EQ(rel::fileSize(path) % 100, 0u);  // whole units only

    OutputFile gone(4096);
    ASSERT_TRUE(gone.create(dir / "gone.drv", CreateMode::Publish));
    gone.write("abc", 3);
    for (const auto& n : namesIn(dir.path()))
        if (isTemporaryNameOf(n, "gone.drv"))
            std::filesystem::remove(dir / n);
    EXPECT_FALSE(gone.close());
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"full.drv"});
}

}  // namespace
}  // namespace tarvel
