#include <gtest/gtest.h>

#include <string>

#include "console/console_print.h"
#include "test_support.h"

namespace {

using ConsolePrintTest = SimulatedWindows;

// An ASCII text as it reaches a console, shown like Screen().
std::string OnScreen(const std::string& ascii)
{
    return Show(std::u16string(ascii.begin(), ascii.end()));
}

TEST_F(ConsolePrintTest, WritesUnitsAsBytesAndLineFeedsAsCrLf)
{
    const char16_t name[] = {u'R', 0x00E9, u's', 0x0101, 0xD83D, 0xDE00, u'!', 0x00FF, 0x0100, 0};
    ConsolePrint(Console{}, "\n%s\n", name);
    // A unit below 256 becomes the byte of its value (U+00FF the last of
    // them); any other becomes '?', both halves of a surrogate pair included.
    EXPECT_EQ(Output(), std::string("\r\nR\xE9s?\?\?!\xFF?\r\n"));
    EXPECT_EQ(CountOf(sim::Call::WriteConsoleW), 0);
}

TEST_F(ConsolePrintTest, RedirectedEachUnitIsOneByteOrAQuestionMark)
{
    struct Case {
        char16_t unit;
        char byte;
    };
    const Case cases[] = {
        {0x0001, '\x01'}, {0x007F, '\x7F'}, {0x0080, '\x80'}, {0x00E9, '\xE9'}, {0x00FE, '\xFE'},
        {0x00FF, '\xFF'}, {0x0100, '?'},    {0x0101, '?'},    {0x0418, '?'},    {0x4E2D, '?'},
        {0xD83D, '?'},    {0xFF00, '?'},    {0xFFFF, '?'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        world = sim::World{};
        const char16_t text[] = {u'<', c.unit, u'>', 0};
        ConsolePrint(Console{}, "%s", text);
        const std::string expected = {'<', c.byte, '>'};
        EXPECT_EQ(Output(), expected);
        EXPECT_EQ(RedirectedByte(c.unit), c.byte);
    }
}

TEST_F(ConsolePrintTest, OnAConsoleEveryUnitArrivesAsItIs)
{
    world.facts.outputIsConsole = true;
    const char16_t name[] = {0x0418, 0x0432, u' ', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0x00FF, 0x0100, 0};
    ConsolePrint(Console{}, "\nName: %s\n", name);
    const char16_t expected[] = {u'\r', u'\n', u'N', u'a', u'm', u'e', u':', u' ', 0x0418, 0x0432, u' ', 0x00E9,
                                 0x4E2D, 0xD83D, 0xDE00, 0x00FF, 0x0100, u'\r', u'\n', 0};
    EXPECT_EQ(Show(Screen()), Show(expected));
    EXPECT_EQ(Output(), "") << "no byte goes to the console as well";
    ASSERT_EQ(CountOf(sim::Call::WriteConsoleW), 1);
    EXPECT_EQ(FirstOf(sim::Call::WriteConsoleW)->handle, sim::STANDARD_OUTPUT);
    EXPECT_EQ(FirstOf(sim::Call::WriteConsoleW)->bytesAsked, 19u) << "in units";
    EXPECT_EQ(FirstOf(sim::Call::GetConsoleMode)->handle, sim::STANDARD_OUTPUT);
}

TEST_F(ConsolePrintTest, EachPrintIsOneWrite)
{
    for (const bool console : {false, true}) {
        SCOPED_TRACE(console ? "console" : "redirected");
        world = sim::World{};
        world.facts.outputIsConsole = console;
        ConsolePrint(Console{}, "Installing drivers...");
        ConsolePrint(Console{}, "CreateProcess failed (%d).\n", -5);
        const sim::Call write = console ? sim::Call::WriteConsoleW : sim::Call::WriteFile;
        ASSERT_EQ(CountOf(write), 2);
        EXPECT_EQ(CountOf(console ? sim::Call::WriteFile : sim::Call::WriteConsoleW), 0);
        EXPECT_EQ(FirstOf(write)->bytesAsked, 21u);
        EXPECT_EQ(FirstOf(write)->handle, sim::STANDARD_OUTPUT);
        const std::string text = "Installing drivers...CreateProcess failed (-5).\r\n";
        EXPECT_EQ(console ? Show(Screen()) : Output(), console ? OnScreen(text) : text);
    }
}

TEST_F(ConsolePrintTest, AWriteThatTakesLessIsCarriedOnToTheEnd)
{
    for (const bool console : {false, true}) {
        for (const std::uint32_t taken : {1u, 2u, 7u, 20u}) {
            SCOPED_TRACE(testing::Message() << (console ? "console, " : "redirected, ") << taken);
            world = sim::World{};
            world.facts.outputIsConsole = console;
            world.faults.bytesPerWrite = console ? 0 : taken;
            world.faults.unitsPerConsoleWrite = console ? taken : 0;
            ConsolePrint(Console{}, "Installing drivers...");
            EXPECT_EQ(console ? Show(Screen()) : Output(), "Installing drivers...");
            const sim::Call write = console ? sim::Call::WriteConsoleW : sim::Call::WriteFile;
            EXPECT_EQ(CountOf(write), static_cast<int>((21 + taken - 1) / taken));
            // Each write asks for what is still to be written.
            std::uint32_t remaining = 21;
            for (int index = 0; index < world.log.count; ++index) {
                const sim::CallRecord& call = world.log.calls[index];
                if (call.call != write) continue;
                EXPECT_EQ(call.bytesAsked, remaining);
                remaining -= call.bytesTaken;
            }
            EXPECT_EQ(remaining, 0u);
        }
    }
}

TEST_F(ConsolePrintTest, AConsoleWriteThatFailsOrTakesNothingEndsTheMessage)
{
    // Nothing is written to the console in bytes instead, and nothing tried again.
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "fails" : "takes nothing");
        world = sim::World{};
        world.facts.outputIsConsole = true;
        world.faults.consoleWriteFails = fails;
        world.faults.consoleWriteTakesNothing = !fails;
        ConsolePrint(Console{}, "Installing drivers...");
        ConsolePrint(Console{}, "Done.\n");
        EXPECT_EQ(CountOf(sim::Call::WriteConsoleW), 2);
        EXPECT_EQ(CountOf(sim::Call::WriteFile), 0);
        EXPECT_EQ(Show(Screen()), "");
        EXPECT_EQ(Output(), "");
    }
}

TEST(ExpandLineEnds, StopsAtCapacityWithoutSplittingCrLf)
{
    char16_t lines[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(ExpandLineEnds(u"ab\ncd", lines, 3), 2u);
    EXPECT_EQ(Show(std::u16string(lines, 4)), "ab##");
    EXPECT_EQ(ExpandLineEnds(u"a\n", lines, 3), 3u);
    EXPECT_EQ(Show(std::u16string(lines, 3)), "a\\u000D\\u000A");
    EXPECT_EQ(ExpandLineEnds(u"\n\nx", lines, 4), 4u);
    EXPECT_EQ(Show(std::u16string(lines, 4)), "\\u000D\\u000A\\u000D\\u000A");
    EXPECT_EQ(ExpandLineEnds(u"", lines, 4), 0u);
}

}  // namespace
