// Splitting a command line into arguments, and quoting arguments so that the
// split gives them back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/argument_quote.h"
#include "launcher/command_line_split.h"
#include "test_support.h"

namespace {

using Arguments = std::vector<std::u16string>;

Arguments Split(const std::u16string& line)
{
    Arguments arguments = SplitArguments(line);
    EXPECT_GE(arguments.size(), 1u);
    return arguments;
}

std::string ShowAll(const Arguments& arguments)
{
    std::string shown;
    for (const std::u16string& argument : arguments) shown += "[" + Show(argument) + "]";
    return shown;
}

TEST(SplitCommandLine, FollowsTheRuntimeRules)
{
    struct Case {
        const char16_t* line;
        Arguments expected;
    };
    const Case cases[] = {
        {u"prog a b", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
        {u"pro\"g x\"y z", {u"prog xy", u"z"}},
        {u"C:\\dir\\\" a", {u"C:\\dir\\ a"}},  // backslashes ordinary in the name
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},  // 2n+1 backslashes and a quote
        {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},  // 2n backslashes and a quote
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},      // doubled quote inside quotes
        {u"p \"\"\"\"", {u"p", u"\""}},
        {u"p \"a\\\\\"\"b\"", {u"p", u"a\\\"b"}},  // the pair after even backslashes
        {u"p a\\b\\\\c", {u"p", u"a\\b\\\\c"}},   // backslashes without a quote
        {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
        {u"p a  \t b \t ", {u"p", u"a", u"b"}},
        {u" p a", {u"", u"p", u"a"}},
        {u"\tp", {u"", u"p"}},
        {u"p \"\"", {u"p", u""}},
        {u"p \"\" \"\"", {u"p", u"", u""}},
        {u"p a\\\\\\\\\"", {u"p", u"a\\\\"}},
        {u"p \"a b\"c", {u"p", u"a bc"}},
        // Backslashes at the very end, or before the end of a quoted stretch.
        {u"drvsetup.exe C:\\dir\\", {u"drvsetup.exe", u"C:\\dir\\"}},
        {u"p a\\\\", {u"p", u"a\\\\"}},
        {u"p a\\ b", {u"p", u"a\\", u"b"}},
        {u"p \"C:\\dir\\", {u"p", u"C:\\dir\\"}},
        {u"p \"C:\\dir\\\\\"", {u"p", u"C:\\dir\\"}},
        {u"p \"a\\\\\\\" b", {u"p", u"a\\\" b"}},
        {u"p", {u"p"}},
        {u"", {u""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.line));
        EXPECT_EQ(ShowAll(Split(c.line)), ShowAll(c.expected));
    }
}

TEST(SplitCommandLine, ReadsNothingPastTheTerminator)
{
    // Units after the terminator, each ending a different way.
    struct Case {
        const char* name;
        char16_t line[12];
        Arguments expected;
    };
    const Case cases[] = {
        {"after a backslash", {u'p', u' ', u'a', u'\\', 0, u'x', u' ', u'y', 0}, {u"p", u"a\\"}},
        {"inside quotes", {u'p', u' ', u'"', u'a', 0, u'x', u' ', u'y', 0}, {u"p", u"a"}},
        {"after a blank", {u'p', u' ', 0, u'x', 0}, {u"p"}},
        {"in the program name", {u'"', u'p', 0, u'x', u' ', u'y', 0}, {u"p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t units[32];
        const char16_t* pointers[8];
        const int count = SplitCommandLine(c.line, units, 32, pointers, 8);
        ASSERT_GE(count, 1);
        EXPECT_EQ(ShowAll(Arguments(pointers, pointers + count)), ShowAll(c.expected));
    }
}

TEST(SplitCommandLine, ReportsArgumentsThatDoNotFit)
{
    const char16_t* pointers[2];
    char16_t units[64];
    EXPECT_EQ(SplitCommandLine(u"p a b", units, 64, pointers, 2), -1);
    EXPECT_EQ(SplitCommandLine(u"p abcdef", units, 5, pointers, 2), -1);
    EXPECT_EQ(SplitCommandLine(u"p ab", units, 5, pointers, 2), 2);
}

TEST(AppendQuotedArgument, QuotesOnlyWhereNeeded)
{
    struct Case {
        const char16_t* argument;
        const char16_t* written;
    };
    const Case cases[] = {
        {u"x", u"x"},
        {u"/q", u"/q"},
        {u"", u"\"\""},
        {u"a b", u"\"a b\""},
        {u"a\tb", u"\"a\tb\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"a\\\"b", u"\"a\\\\\\\"b\""},
        {u"a b\\", u"\"a b\\\\\""},
        {u"a\\b", u"a\\b"},
        {u"a\\", u"a\\"},
        {u"\"", u"\"\\\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.argument));
        LauncherText text;
        TextCopy(text, u"head ");
        EXPECT_EQ(AppendQuotedArgument(text, c.argument), TEXT_OK);
        EXPECT_EQ(Show(text), "head " + Show(c.written));
    }
}

TEST(AppendQuotedArgument, CutsAndRefusesAsTextAppendDoes)
{
    // 250 units leave room for five: a quoted "c d e f" (9 units) is cut.
    const std::u16string head(250, u'h');
    LauncherText text;
    TextCopy(text, head.c_str());
    EXPECT_EQ(AppendQuotedArgument(text, u"c d e f"), TEXT_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Show(text), Show(head) + "\"c d ");

    // Exactly fitting: "x " quoted takes 4 units, ending at index 254.
    const std::u16string head251(251, u'h');
    TextCopy(text, head251.c_str());
    EXPECT_EQ(AppendQuotedArgument(text, u"x "), TEXT_OK);
    EXPECT_EQ(Show(text), Show(head251) + "\"x \"");

    // A quoted form longer than the whole buffer is cut, not wrapped.
    const std::u16string quotes(200, u'"');  // 402 units quoted
    TextCopy(text, u"");
    EXPECT_EQ(AppendQuotedArgument(text, quotes.c_str()), TEXT_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::char_traits<char16_t>::length(text), 255u);

    // No terminator within the buffer: refused, nothing written.
    LauncherText full;
    for (char16_t& unit : full) unit = u'f';
    EXPECT_EQ(AppendQuotedArgument(full, u"x y"), TEXT_INVALID_PARAMETER);
    for (const char16_t unit : full) ASSERT_EQ(unit, u'f');
}

// Writes arguments the way the launcher lays out the installer's line.
std::u16string Join(const Arguments& arguments)
{
    LauncherText line;
    TextCopy(line, u"dpinst.exe ");
    for (const std::u16string& argument : arguments) {
        EXPECT_EQ(AppendQuotedArgument(line, argument.c_str()), TEXT_OK);
        EXPECT_EQ(TextAppend(line, u" "), TEXT_OK);
    }
    return line;
}

// Started elevated, the installer gets its quoted full path and then the
// parameters: the text after "dpinst.exe " on the line that CreateProcessW
// is given (launcher/elevated_start.h).
const std::u16string ELEVATED_NAME = u"\"C:\\My Drivers\\dpinst.exe\" ";

std::u16string ElevatedLine(const Arguments& arguments)
{
    return ELEVATED_NAME + Join(arguments).substr(std::char_traits<char16_t>::length(u"dpinst.exe "));
}

TEST(QuoteRoundTrip, SplittingEitherLineGivesTheArgumentsBack)
{
    const Arguments awkward = {u"x",    u"",       u"a b",   u"a\tb",  u"\"",      u"\"\"",
                               u"\\",   u"\\\\",   u"\\\"",  u"a\\",   u"a b\\",   u"a b\\\\",
                               u"\\\"\\", u"C:\\Program Files\\", u"-f=\"x y\"",
                               u"\x00e9\x4e2d", u" ", u"\t"};
    // The line CreateProcessW is given, and the one an elevated installer
    // gets, whose program name is a quoted path with a space.
    struct Line {
        std::u16string (*make)(const Arguments&);
        const char* name;
    };
    for (const Line& line : {Line{Join, "dpinst.exe"}, Line{ElevatedLine, "C:\\My Drivers\\dpinst.exe"}}) {
        SCOPED_TRACE(line.name);
        for (const std::u16string& argument : awkward) {
            SCOPED_TRACE(Show(argument));
            const Arguments original = {argument, u"next"};
            Arguments split = Split(line.make(original));
            ASSERT_FALSE(split.empty());
            EXPECT_EQ(Show(split[0]), line.name);
            split.erase(split.begin());
            EXPECT_EQ(ShowAll(split), ShowAll(original));
        }
    }
    // No arguments: no parameters, nothing after the name.
    EXPECT_EQ(ShowAll(Split(ElevatedLine({}))), "[C:\\My Drivers\\dpinst.exe]");
}

TEST(QuoteRoundTrip, RandomVectorsOfAwkwardUnits)
{
    const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'\\', 0x00E9, 0xD83D};
    std::uint32_t state = 12345;
    auto next = [&state](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    for (int round = 0; round < 2000; ++round) {
        Arguments original(next(4) + 1);
        for (std::u16string& argument : original) {
            const std::uint32_t length = next(7);
            for (std::uint32_t index = 0; index < length; ++index) {
                argument += alphabet[next(sizeof alphabet / sizeof alphabet[0])];
            }
        }
        Arguments split = Split(Join(original));
        split.erase(split.begin());
        ASSERT_EQ(ShowAll(split), ShowAll(original)) << "line: " << Show(Join(original));
        Arguments elevated = Split(ElevatedLine(original));
        elevated.erase(elevated.begin());
        ASSERT_EQ(ShowAll(elevated), ShowAll(original)) << "elevated: " << Show(ElevatedLine(original));
    }
}

}  // namespace
