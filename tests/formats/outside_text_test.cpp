#include "engine/formats/outside_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarvel {
namespace {

// UTF-8 stays as it is; anything else becomes UTF-8 that JSON holds and that
// gives its bytes back, whatever they were.
TEST(OutsideText, KeepsUtf8AndEscapesEverythingElseReversibly) {
    struct Case {
        std::string given;
        std::string recorded;
    };
    const Case cases[] = {
        {"", ""},
        {"plain a\\b", "plain a\\b"},  // UTF-8: not touched
        {"M\xc3\xbcller \xe2\x80\xae", "M\xc3\xbcller \xe2\x80\xae"},
        {"M\xfcller", "M\\xfcller"},                   // a Latin-1 byte
        {"a\\b\xff", "a\\\\b\\xff"},                   // backslash doubled then
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                    // cut short
        {"ok \xc3\xa9 \x80", "ok \xc3\xa9 \\x80"},     // the valid part kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        EXPECT_EQ(recordText(c.given), c.recorded);
        EXPECT_TRUE(isUtf8(recordText(c.given)));
        EXPECT_EQ(isUtf8(c.given), c.given == c.recorded);
        if (!isUtf8(c.given)) {
            EXPECT_EQ(rawTextOf(c.recorded), c.given);
        }
        // An independent judge: a JSON writer that refuses bad UTF-8.
        EXPECT_NO_THROW((void)nlohmann::json(recordText(c.given)).dump());
    }
    // Every byte value, alone and after text, comes back.
    for (int b = 0; b < 256; ++b) {
        const std::string given = std::string("x") + static_cast<char>(b) + "\xfe";
        EXPECT_EQ(rawTextOf(recordText(given)), given) << b;
    }
}

}  // namespace
}  // namespace tarvel
