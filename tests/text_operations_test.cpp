#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "text/fixed_wide_text.h"

namespace {

constexpr char16_t FILL = u'#';

// A buffer with room beyond the capacity under test, so a write past the
// capacity shows up as a changed guard unit.
struct Guarded {
    static constexpr std::uint32_t SIZE = 600;
    char16_t units[SIZE];
    Guarded() { Fill(); }
    void Fill()
    {
        for (char16_t& unit : units) unit = FILL;
    }
    bool UntouchedFrom(std::uint32_t start) const
    {
        for (std::uint32_t index = start; index < SIZE; ++index) {
            if (units[index] != FILL) return false;
        }
        return true;
    }
};

std::u16string Repeat(char16_t unit, std::size_t count)
{
    return std::u16string(count, unit);
}

TEST(TextCopy, CapacityZeroWritesNothing)
{
    Guarded buffer;
    EXPECT_EQ(TextCopy(buffer.units, 0, u"abc"), TEXT_INVALID_PARAMETER);
    EXPECT_TRUE(buffer.UntouchedFrom(0));
}

TEST(TextCopy, FitsWholeOrCutsAtCapacity)
{
    struct Case {
        const char* name;
        std::uint32_t capacity;
        std::u16string source;
        TextStatus status;
        std::u16string kept;
    };
    const Case cases[] = {
        {"empty source", 10, u"", TEXT_OK, u""},
        {"capacity one, empty source", 1, u"", TEXT_OK, u""},
        {"capacity one, any source", 1, u"a", TEXT_INSUFFICIENT_BUFFER, u""},
        {"short source", 10, u"abc", TEXT_OK, u"abc"},
        {"255 units into 256", 256, Repeat(u'x', 255), TEXT_OK, Repeat(u'x', 255)},
        {"256 units into 256", 256, Repeat(u'x', 256), TEXT_INSUFFICIENT_BUFFER, Repeat(u'x', 255)},
        {"far too long", 4, u"abcdefgh", TEXT_INSUFFICIENT_BUFFER, u"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded buffer;
        EXPECT_EQ(TextCopy(buffer.units, c.capacity, c.source.c_str()), c.status);
        EXPECT_EQ(Show(buffer.units), Show(c.kept));
        EXPECT_TRUE(buffer.UntouchedFrom(c.capacity));
    }
}

TEST(TextWiden, EachByteBecomesTheUnitOfItsValueAndCutsAsTextCopy)
{
    struct Case {
        const char* name;
        std::uint32_t capacity;
        std::string source;
        TextStatus status;
        std::u16string kept;
    };
    const Case cases[] = {
        {"capacity zero", 0, "abc", TEXT_INVALID_PARAMETER, u""},
        {"empty source", 10, "", TEXT_OK, u""},
        {"short source", 20, "Microsoft ", TEXT_OK, u"Microsoft "},
        // A byte of 0x80 or more is never a negative char's unit (0xFFxx).
        {"bytes past ASCII", 10, "a\xE9\xFF", TEXT_OK, u"a\u00E9\u00FF"},
        {"exactly capacity-1", 4, "abc", TEXT_OK, u"abc"},
        {"one past", 4, "abcd", TEXT_INSUFFICIENT_BUFFER, u"abc"},
        {"255 into 256", 256, std::string(255, 'x'), TEXT_OK, Repeat(u'x', 255)},
        {"far too long", 256, std::string(700, 'x'), TEXT_INSUFFICIENT_BUFFER, Repeat(u'x', 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded buffer;
        EXPECT_EQ(TextWiden(buffer.units, c.capacity, c.source.c_str()), c.status);
        if (c.capacity == 0) {
            EXPECT_TRUE(buffer.UntouchedFrom(0));
            continue;
        }
        EXPECT_EQ(Show(buffer.units), Show(c.kept));
        EXPECT_TRUE(buffer.UntouchedFrom(c.capacity));
    }
}

TEST(TextCopy, ReadsNoMoreThanCapacityUnitsOfAnUnterminatedSource)
{
    // Only `capacity` units exist; reading one more would be caught by the
    // sanitizer build and would be a fault on real buffers.
    const char16_t source[4] = {u'a', u'b', u'c', u'd'};
    Guarded buffer;
    EXPECT_EQ(TextCopy(buffer.units, 4, source), TEXT_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Show(buffer.units), "abc");
    EXPECT_TRUE(buffer.UntouchedFrom(4));
}

TEST(TextCopy, CutInsideSurrogatePairKeepsTheFirstHalf)
{
    const char16_t source[] = {u'a', 0xD83D, 0xDE00, 0};
    Guarded buffer;
    EXPECT_EQ(TextCopy(buffer.units, 3, source), TEXT_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer.units[0], u'a');
    EXPECT_EQ(buffer.units[1], 0xD83D);
    EXPECT_EQ(buffer.units[2], 0);
}

TEST(TextAppend, AppendsWhatFitsAndCutsTheRest)
{
    struct Case {
        const char* name;
        std::uint32_t capacity;
        std::u16string before;
        std::u16string source;
        TextStatus status;
        std::u16string after;
    };
    const Case cases[] = {
        {"fits", 10, u"ab", u"cd", TEXT_OK, u"abcd"},
        {"fills exactly", 5, u"ab", u"cd", TEXT_OK, u"abcd"},
        {"overflows", 5, u"ab", u"cdef", TEXT_INSUFFICIENT_BUFFER, u"abcd"},
        {"empty source", 5, u"ab", u"", TEXT_OK, u"ab"},
        {"into empty", 5, u"", u"xyz", TEXT_OK, u"xyz"},
        {"already full, non-empty source", 3, u"ab", u"c", TEXT_INSUFFICIENT_BUFFER, u"ab"},
        {"already full, empty source", 3, u"ab", u"", TEXT_OK, u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded buffer;
        TextCopy(buffer.units, Guarded::SIZE, c.before.c_str());
        // Leave the units after the old terminator as they were, to show the
        // append starts exactly on the old terminator.
        for (std::uint32_t index = static_cast<std::uint32_t>(c.before.size()) + 1;
             index < Guarded::SIZE; ++index) {
            buffer.units[index] = FILL;
        }
        EXPECT_EQ(TextAppend(buffer.units, c.capacity, c.source.c_str()), c.status);
        EXPECT_EQ(Show(buffer.units), Show(c.after));
        EXPECT_TRUE(buffer.UntouchedFrom(c.capacity));
    }
}

TEST(TextAppend, RefusesADestinationWithoutTerminator)
{
    Guarded buffer;  // no zero unit anywhere
    EXPECT_EQ(TextAppend(buffer.units, 8, u"x"), TEXT_INVALID_PARAMETER);
    EXPECT_TRUE(buffer.UntouchedFrom(0));
    EXPECT_EQ(TextAppend(buffer.units, 0, u"x"), TEXT_INVALID_PARAMETER);
    EXPECT_TRUE(buffer.UntouchedFrom(0));
}

TEST(TextAppend, TerminatorJustPastCapacityIsNotSeen)
{
    Guarded buffer;
    buffer.units[8] = 0;  // outside a capacity of 8
    EXPECT_EQ(TextAppend(buffer.units, 8, u"x"), TEXT_INVALID_PARAMETER);
    EXPECT_EQ(buffer.units[0], FILL);
}

TEST(TextAppend, OnceCutFurtherAppendsChangeNothing)
{
    FixedWideText<8> text;
    TextCopy(text, 8, u"abc");
    EXPECT_EQ(TextAppend(text, 8, u"defghij"), TEXT_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Show(text), "abcdefg");
    EXPECT_EQ(TextAppend(text, 8, u"k"), TEXT_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Show(text), "abcdefg");
}

TEST(TextFormat, RefusesCapacityZeroAndAbove31Bits)
{
    for (std::uint32_t capacity : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(capacity);
        Guarded buffer;
        EXPECT_EQ(TextFormat(buffer.units, capacity, u"x"), TEXT_INVALID_PARAMETER);
        EXPECT_TRUE(buffer.UntouchedFrom(0));
    }
}

TEST(TextFormat, TheLargestCapacityIsAccepted)
{
    // Only the output and its terminator are written, whatever the capacity.
    Guarded buffer;
    EXPECT_EQ(TextFormat(buffer.units, 0x7FFFFFFFu, u"x%d", 42), TEXT_OK);
    EXPECT_EQ(Show(buffer.units), "x42");
    EXPECT_TRUE(buffer.UntouchedFrom(4));
}

TEST(TextFormat, KeepsOutputThatFitsAndCutsTheRest)
{
    struct Case {
        const char* name;
        std::uint32_t capacity;
        std::int32_t value;
        TextStatus status;
        const char* kept;
    };
    // " (build 1234)" is 13 units.
    const Case cases[] = {
        {"room to spare", 80, 1234, TEXT_OK, " (build 1234)"},
        {"exactly capacity-1", 14, 1234, TEXT_OK, " (build 1234)"},
        {"one unit short", 13, 1234, TEXT_INSUFFICIENT_BUFFER, " (build 1234"},
        {"capacity one", 1, 1234, TEXT_INSUFFICIENT_BUFFER, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guarded buffer;
        EXPECT_EQ(TextFormat(buffer.units, c.capacity, u" (build %d)", c.value), c.status);
        EXPECT_EQ(Show(buffer.units), c.kept);
        EXPECT_TRUE(buffer.UntouchedFrom(c.capacity));
    }
}

TEST(TextFormat, EmptyOutputInCapacityOneIsComplete)
{
    Guarded buffer;
    EXPECT_EQ(TextFormat(buffer.units, 1, u""), TEXT_OK);
    EXPECT_EQ(buffer.units[0], 0);
    EXPECT_TRUE(buffer.UntouchedFrom(1));
}

TEST(TextFormat, FailedFormattingLeavesAnEmptyText)
{
    Guarded buffer;
    EXPECT_EQ(TextFormat(buffer.units, 10, u"ab%q"), TEXT_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer.units[0], 0);
}

TEST(TextFormat, AWholeBufferGivesItsOwnCapacity)
{
    // Six units of buffer inside a guarded region: the cut comes at the
    // buffer's end, whatever room lies beyond it.
    Guarded buffer;
    auto& six = *reinterpret_cast<FixedWideText<6>*>(buffer.units);
    EXPECT_EQ(TextFormat(six, u"%d", 1234567), TEXT_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Show(buffer.units), "12345");
    EXPECT_TRUE(buffer.UntouchedFrom(6));
    EXPECT_EQ(TextFormat(six, u"x%sy", u"abc"), TEXT_OK);
    EXPECT_EQ(Show(buffer.units), "xabcy");
}

TEST(TextStatus, CodesAreThePlatformsResultCodes)
{
    EXPECT_EQ(TEXT_OK, 0) << "S_OK";
    EXPECT_EQ(static_cast<std::uint32_t>(TEXT_INVALID_PARAMETER), 0x80070057u) << "E_INVALIDARG";
    EXPECT_EQ(static_cast<std::uint32_t>(TEXT_INSUFFICIENT_BUFFER), 0x8007007Au)
        << "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)";
}

}  // namespace
