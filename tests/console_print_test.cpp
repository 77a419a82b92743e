#include <gtest/gtest.h>

#include "console/console_print.h"
#include "test_support.h"

namespace {

using ConsolePrintTest = SimulatedWindows;

TEST_F(ConsolePrintTest, WritesUnitsAsBytesAndLineFeedsAsCrLf)
{
    const char16_t name[] = {u'R', 0x00E9, u's', 0x0101, 0xD83D, 0xDE00, u'!', 0};
    ConsolePrint(u"\n%s\n", name);
    // U+00E9 is below 256 and becomes byte 0xE9; units above 255 become '?',
    // both halves of a surrogate pair included.
    EXPECT_EQ(Output(), std::string("\r\nR\xE9s?\?\?!\r\n"));
}

TEST_F(ConsolePrintTest, EachPrintIsOneWrite)
{
    ConsolePrint(u"Installing drivers...");
    ConsolePrint(u"CreateProcess failed (%d).\n", -5);
    ASSERT_EQ(CountOf(sim::Call::WriteStandardOutput), 2);
    EXPECT_EQ(world.calls[0].values[1], 21u);
    EXPECT_EQ(Output(), "Installing drivers...CreateProcess failed (-5).\r\n");
}

TEST(EncodeConsoleBytes, StopsAtCapacityWithoutSplittingCrLf)
{
    char bytes[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(EncodeConsoleBytes(u"ab\ncd", bytes, 3), 2u);
    EXPECT_EQ(std::string(bytes, 4), "ab##");
    EXPECT_EQ(EncodeConsoleBytes(u"a\n", bytes, 3), 3u);
    EXPECT_EQ(std::string(bytes, 3), "a\r\n");
}

}  // namespace
