#include <gtest/gtest.h>

#include "console/console_print.h"
#include "test_support.h"

namespace {

using ConsolePrintTest = SimulatedWindows;

TEST_F(ConsolePrintTest, WritesUnitsAsBytesAndLineFeedsAsCrLf)
{
    const char16_t name[] = {u'R', 0x00E9, u's', 0x0101, 0xD83D, 0xDE00, u'!', 0x00FF, 0x0100, 0};
    ConsolePrint("\n%s\n", name);
    // A unit below 256 becomes the byte of its value (U+00FF the last of
    // them); any other becomes '?', both halves of a surrogate pair included.
    EXPECT_EQ(Output(), std::string("\r\nR\xE9s?\?\?!\xFF?\r\n"));
}

TEST_F(ConsolePrintTest, EachPrintIsOneWrite)
{
    ConsolePrint("Installing drivers...");
    ConsolePrint("CreateProcess failed (%d).\n", -5);
    ASSERT_EQ(CountOf(sim::Call::WriteFile), 2);
    EXPECT_EQ(FirstOf(sim::Call::WriteFile)->bytesAsked, 21u);
    EXPECT_EQ(FirstOf(sim::Call::WriteFile)->handle, sim::STANDARD_OUTPUT);
    EXPECT_EQ(Output(), "Installing drivers...CreateProcess failed (-5).\r\n");
}

TEST_F(ConsolePrintTest, AWriteThatTakesLessIsCarriedOnToTheEnd)
{
    for (const std::uint32_t taken : {1u, 2u, 7u, 20u}) {
        SCOPED_TRACE(taken);
        world = sim::World{};
        world.faults.bytesPerWrite = taken;
        ConsolePrint("Installing drivers...");
        EXPECT_EQ(Output(), "Installing drivers...");
        EXPECT_EQ(CountOf(sim::Call::WriteFile), static_cast<int>((21 + taken - 1) / taken));
        // Each write asks for what is still to be written.
        std::uint32_t remaining = 21;
        for (int index = 0; index < world.log.count; ++index) {
            const sim::CallRecord& call = world.log.calls[index];
            if (call.call != sim::Call::WriteFile) continue;
            EXPECT_EQ(call.bytesAsked, remaining);
            remaining -= call.bytesTaken;
        }
        EXPECT_EQ(remaining, 0u);
    }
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
