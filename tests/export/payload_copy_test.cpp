// Payloads at the copy limit.
#include <gtest/gtest.h>

#include "engine/io/file_io.h"
#include "fixture.h"

namespace tarvel {
namespace {

using test::file_bytes;
using test::pattern;

// A picture-sized payload goes to the disk inside the kernel right away (the
// buffered bytes before it first); a tiny one waits in the buffer. Either way
// the file ends up holding exactly the bytes asked for.
TEST(PayloadCopy, PicturesMoveInsideTheKernelTinyPayloadsStayBuffered) {
    test::TempDir dir;
    const std::string src_path = dir / "src";
    const auto data = pattern(256 << 10, 7);
    {
        OutputFile w;
        ASSERT_TRUE(w.create(src_path));
        w.write(data.data(), data.size());
        ASSERT_TRUE(w.close());
    }
    constexpr uint64_t kMin = OutputFile::kKernelCopyMinBytes;
    struct Case {
        uint64_t bytes;
        bool kernel;
    };
    for (const Case& c : {Case{512, false}, Case{kMin - 1, false}, Case{kMin, true},
                          Case{20 << 10, true}, Case{60 << 10, true}}) {
        SCOPED_TRACE(c.bytes);
        InputFile src(4096);
        ASSERT_TRUE(src.open(src_path));
        OutputFile out;  // its buffer holds every case whole
        ASSERT_TRUE(out.create(dir / "dst"));
        out.write("chunk-head", 10);
        ASSERT_TRUE(out.copy_exact(src, 1000, c.bytes));
        EXPECT_EQ(out.position(), 10 + c.bytes);
        EXPECT_EQ(out.durable_end(), c.kernel ? 10 + c.bytes : 0);
        out.write("tail", 4);
        ASSERT_TRUE(out.close());
        const auto got = file_bytes(dir / "dst");
        ASSERT_EQ(got.size(), 10 + c.bytes + 4);
        EXPECT_TRUE(
            std::equal(data.begin() + 1000, data.begin() + 1000 + c.bytes, got.begin() + 10));
        EXPECT_EQ(std::string(got.end() - 4, got.end()), "tail");
    }
}

}  // namespace
}  // namespace tarvel
