#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <limits>
#include <string>

#include "test_support.h"
#include "text/bounded_formatter.h"

namespace {

int Format(char16_t* destination, std::uint32_t size, const char16_t* format, ...)
{
    std::va_list values;
    va_start(values, format);
    const int result = FormatBounded(destination, size, format, values);
    va_end(values);
    return result;
}

TEST(FormatBounded, WritesSignedDecimals)
{
    struct Case {
        std::int32_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {2195, "2195"},
        {-1, "-1"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        // A build number of 0x80000000 or more reads as negative.
        {static_cast<std::int32_t>(0xFFFFFFFEu), "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char16_t buffer[40];
        const int written = Format(buffer, 40, u"%d", c.value);
        EXPECT_EQ(Show(buffer), c.text);
        EXPECT_EQ(written, static_cast<int>(std::string(c.text).size()));
    }
}

TEST(FormatBounded, WritesEightHexDigits)
{
    struct Case {
        std::uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "00000000"},
        {0x40000001u, "40000001"},
        {0xC0000005u, "C0000005"},
        {0x0ABCDEF9u, "0ABCDEF9"},
        {0xFFFFFFFFu, "FFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char16_t buffer[16];
        EXPECT_EQ(Format(buffer, 16, u"0x%08X.", c.value), 11);
        EXPECT_EQ(Show(buffer), std::string("0x") + c.text + ".");
    }
    // Cut like any output: the first digits are kept.
    char16_t buffer[8];
    EXPECT_EQ(Format(buffer, 6, u"%08X", 0x12345678u), -1);
    EXPECT_EQ(Show(buffer), "12345");
}

TEST(FormatBounded, OnlyTheOneHexFormIsKnown)
{
    // Other widths, lower case or no width are not directives of ours.
    for (const char16_t* format : {u"%X", u"%8X", u"%08x", u"%07X", u"%0", u"%08"}) {
        SCOPED_TRACE(Show(format));
        char16_t buffer[16] = {u'#', 0};
        EXPECT_EQ(Format(buffer, 16, format, 1u), -1);
        EXPECT_EQ(buffer[0], 0);
    }
}

TEST(FormatBounded, WritesTextsAndPercentSigns)
{
    char16_t buffer[40];
    EXPECT_EQ(Format(buffer, 40, u"\n%s\n%%%d", u"name", 5), 8);
    EXPECT_EQ(Show(buffer), "\\u000Aname\\u000A%5");
}

TEST(FormatBounded, KeepsTheFirstSizeLessOneUnitsOfLongOutput)
{
    char16_t buffer[8];
    for (char16_t& unit : buffer) unit = u'#';
    EXPECT_EQ(Format(buffer, 6, u"abc%d", 12345), -1);
    EXPECT_EQ(Show(buffer), "abc12");
    EXPECT_EQ(buffer[6], u'#');
}

TEST(FormatBounded, SizeZeroWritesNothing)
{
    char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(Format(buffer, 0, u"abc"), -1);
    EXPECT_EQ(Show(std::u16string(buffer, 4).c_str()), "####");
}

TEST(FormatBounded, WritesNothingPastTheSize)
{
    char16_t buffer[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(Format(buffer, 4, u"abcdef"), -1);
    EXPECT_EQ(Show(buffer), "abc");
    EXPECT_EQ(buffer[4], u'#');
    char16_t fits[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(Format(fits, 4, u"abc"), 3);
    EXPECT_EQ(Show(fits), "abc");
    EXPECT_EQ(fits[4], u'#');
}

TEST(FormatBounded, UnknownDirectiveOrMissingTextLeavesEmptyText)
{
    char16_t buffer[8] = {u'x', u'y', 0};
    EXPECT_EQ(Format(buffer, 8, u"ab%x", 1), -1);
    EXPECT_EQ(buffer[0], 0);
    buffer[0] = u'x';
    EXPECT_EQ(Format(buffer, 8, u"ab%s", static_cast<const char16_t*>(nullptr)), -1);
    EXPECT_EQ(buffer[0], 0);
    buffer[0] = u'x';
    EXPECT_EQ(Format(buffer, 8, u"ab%"), -1);  // a lone % at the end
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace
