// Payloads at the copy limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/io/file_io.h"
#include "fixture.h"

namespace tarvel {
namespace {

using test::fileBytes;
using test::pattern;

// A payload at the copy limit goes to the disk inside the kernel right away
// (the buffered bytes before it first); a picture-sized one waits in the
// buffer. Either way the file ends up holding exactly the bytes asked for.
TEST(PayloadCopy, LargePayloadsMoveInsideTheKernelPicturesStayBuffered) {
    test::TempDir dir;
    const std::string srcPath = dir / "src";
    const auto data = pattern(1 << 20, 7);
    {
        OutputFile w;
        ASSERT_TRUE(w.create(srcPath));
        w.write(data.data(), data.size());
        ASSERT_TRUE(w.close());
    }
    constexpr uint64_t kMin = OutputFile::kKernelCopyMinBytes;
    struct Case {
        uint64_t bytes;
        bool kernel;
    };
    for (const Case& c : {Case{512, false}, Case{60 << 10, false}, Case{kMin - 1, false},
                          Case{kMin, true}, Case{kMin + 4321, true}}) {
        SCOPED_TRACE(c.bytes);
        InputFile src(4096);
        ASSERT_TRUE(src.open(srcPath));
        OutputFile out;  // its buffer holds every case whole
        ASSERT_TRUE(out.create(dir / "dst"));
        out.write("chunk-head", 10);
        ASSERT_TRUE(out.copyExact(src, 1000, c.bytes));
        EXPECT_EQ(out.position(), 10 + c.bytes);
        EXPECT_EQ(out.durableEnd(), c.kernel ? 10 + c.bytes : 0);
        out.write("tail", 4);
        ASSERT_TRUE(out.close());
        const auto got = fileBytes(dir / "dst");
        ASSERT_EQ(got.size(), 10 + c.bytes + 4);
        EXPECT_TRUE(
            std::equal(data.begin() + 1000, data.begin() + 1000 + c.bytes, got.begin() + 10));
        EXPECT_EQ(std::string(got.end() - 4, got.end()), "tail");
    }
}

// Between two file systems an older kernel (or a file system without it)
// refuses the kernel copy: the payload then goes through user space, and the
// file remembers, so the next payload is buffered without asking again.
TEST(PayloadCopy, AFileTheKernelCannotCopyIntoIsAskedOnce) {
    char srcPath[] = "/dev/shm/tarvel-payload-XXXXXX";
    const int fd = ::mkstemp(srcPath);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/shm";
    const uint64_t n = OutputFile::kKernelCopyMinBytes + 8192;
    const auto data = pattern(2 * n, 9);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    test::TempDir dir;
    {
        // Only a pair of files the kernel refuses shows the fallback.
        const int in = ::open(srcPath, O_RDONLY);
        const int probe = ::open((dir / "probe").c_str(), O_WRONLY | O_CREAT, 0600);
        const ssize_t moved = ::copy_file_range(in, nullptr, probe, nullptr, 4096, 0);
        ::close(in);
        ::close(probe);
        if (moved >= 0) {
            ::unlink(srcPath);
            GTEST_SKIP() << "the kernel copies between these file systems";
        }
    }
    InputFile src(4096);
    ASSERT_TRUE(src.open(srcPath));
    OutputFile out;
    ASSERT_TRUE(out.create(dir / "dst"));
    ASSERT_TRUE(out.copyExact(src, 0, n));  // refused, then written from user space
    EXPECT_EQ(out.durableEnd(), n);
    ASSERT_TRUE(out.copyExact(src, n, n));  // straight into the buffer
    EXPECT_EQ(out.durableEnd(), n);
    EXPECT_EQ(out.position(), 2 * n);
    ASSERT_TRUE(out.close());
    src.close();
    ::unlink(srcPath);
    EXPECT_EQ(fileBytes(dir / "dst"), data);
}

}  // namespace
}  // namespace tarvel
