// UTF-8 both ways: the log's bytes, and a settings file's text.
#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace {

struct Pair {
    const char* name;
    std::u16string units;
    std::string bytes;
};

// Each boundary where the number of bytes changes, both sides of it.
const Pair BOUNDARIES[] = {
    {"ASCII", u"a~", "a~"},
    {"U+007F, the last of one byte", u"\u007F", "\x7F"},
    {"U+0080, the first of two", u"\u0080", "\xC2\x80"},
    {"two bytes", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
    {"U+0800, the first of three", u"\u0800", "\xE0\xA0\x80"},
    {"three bytes", u"\u4E2D\uFFFF", "\xE4\xB8\xAD\xEF\xBF\xBF"},
    {"U+10000, the first of four", u"\U00010000", "\xF0\x90\x80\x80"},
    {"a surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"U+10FFFF, the last there is", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
};

TEST(Utf8, BytesOfEachKindOfUnit)
{
    for (const Pair& pair : BOUNDARIES) {
        SCOPED_TRACE(pair.name);
        char bytes[32];
        const std::uint32_t count =
            Utf8Bytes(pair.units.data(), pair.units.data() + pair.units.size(), bytes, sizeof bytes);
        EXPECT_EQ(std::string(bytes, count), pair.bytes);
    }
}

TEST(Utf8, LoneSurrogatesBecomeTheReplacementCharacter)
{
    const Pair cases[] = {
        {"a lone high surrogate", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
        {"a lone low surrogate", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
        {"a low surrogate of an odd value", std::u16string(1, char16_t(0xDC01)), "\xEF\xBF\xBD"},
        {"a high surrogate at the very end", std::u16string(1, char16_t(0xDBFF)), "\xEF\xBF\xBD"},
    };
    for (const Pair& c : cases) {
        SCOPED_TRACE(c.name);
        char bytes[32];
        const std::uint32_t count = Utf8Bytes(c.units.data(), c.units.data() + c.units.size(), bytes, sizeof bytes);
        EXPECT_EQ(std::string(bytes, count), c.bytes);
    }
}

TEST(Utf8, ACharacterThatDoesNotFitIsLeftOutWhole)
{
    char bytes[8] = {};
    const std::u16string text = u"ab\u4E2D";
    EXPECT_EQ(Utf8Bytes(text.data(), text.data() + 3, bytes, 4), 2u);
    const std::u16string pair = u"a\U0001F600";
    EXPECT_EQ(Utf8Bytes(pair.data(), pair.data() + pair.size(), bytes, 4), 1u) << "a pair is one character";
}

TEST(Utf8, UnitsOfEachKindOfSequence)
{
    for (const Pair& pair : BOUNDARIES) {
        SCOPED_TRACE(pair.name);
        char16_t units[8];
        std::uint32_t written = 99;
        ASSERT_TRUE(Utf8Units(pair.bytes.data(), static_cast<std::uint32_t>(pair.bytes.size()), units, 8, written));
        EXPECT_EQ(std::u16string(units, written), pair.units);
    }
}

TEST(Utf8, BytesThatAreNoUtf8AreRefused)
{
    // ANSI text is mostly such bytes: the settings file is read as ANSI then.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a Latin-1 letter", "L\xE9"},
        {"a continuation byte alone", "\x80"},
        {"a sequence cut short", "\xE4\xB8"},
        {"a sequence cut short by ASCII", "\xE4" "a"},
        {"an overlong slash", "\xC0\xAF"},
        {"an overlong U+0800", "\xE0\x80\x80"},
        {"a surrogate, written as three bytes", "\xED\xA0\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"no lead byte has five bytes", "\xF8\x88\x80\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t units[8];
        std::uint32_t written = 0;
        EXPECT_FALSE(Utf8Units(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), units, 8, written));
    }
}

TEST(Utf8, UnitsThatDoNotFitAreRefused)
{
    char16_t units[2];
    std::uint32_t written = 0;
    EXPECT_TRUE(Utf8Units("ab", 2, units, 2, written));
    EXPECT_EQ(written, 2u);
    EXPECT_FALSE(Utf8Units("abc", 3, units, 2, written));
    EXPECT_FALSE(Utf8Units("a\xF0\x9F\x98\x80", 5, units, 2, written)) << "a pair needs two units";
}

}  // namespace
