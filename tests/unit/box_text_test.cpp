#include "platform/box_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(BoxText, LineBreaksStayAndNoOtherControlCharacterIsDrawn) {
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"Connection problem!\r\n", "Connection problem!\n"},
        {"first\r\nsecond\rthird\nfourth", "first\nsecond\nthird\nfourth"},
        {"\r\r\n", "\n\n"},
        {"a\tb", "a\tb"},
        {std::string_view("a\0b\x01\x1b[0m\x7f", 9), "ab[0m"},
        // Big5 and UTF-8 bytes, whose second bytes may lie anywhere from 0x40 up.
        {"\xBF\xF9\xBB~\xAA\xBA\xB3s\xBDu", "\xBF\xF9\xBB~\xAA\xBA\xB3s\xBDu"},
        {"\xE9\x8C\xAF\xE8\xAA\xA4\r\n", "\xE9\x8C\xAF\xE8\xAA\xA4\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(boxText(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace platform
