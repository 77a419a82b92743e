// Reading the identity that every build of the launcher carries in its
// version record, from records of any shape.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/version_record.h"
#include "platform/sim/simulated_version_record.h"

namespace {

using sim::VersionBlock;
using sim::VersionRecordOf;
using sim::VersionTexts;

// A text block as the resource compiler writes it, its terminator held.
std::u16string Text(const std::u16string& key, const std::u16string& value)
{
    return VersionBlock(key, value + u'\0', true);
}

const std::u16string& Ours()
{
    return sim::LauncherVersionRecord();
}

// The record in a buffer of exactly its size, so that a read past its end
// is caught (AddressSanitizer, memcheck).
bool Same(const std::u16string& ours, const std::u16string& theirs)
{
    const std::vector<char16_t> a(ours.begin(), ours.end());
    const std::vector<char16_t> b(theirs.begin(), theirs.end());
    return SameLauncherIdentity(VersionRecord{a.data(), static_cast<std::uint32_t>(a.size())},
                                VersionRecord{b.data(), static_cast<std::uint32_t>(b.size())});
}

VersionTexts IdentityWith(const std::u16string& key, const std::u16string& value)
{
    VersionTexts texts = sim::LauncherVersionTexts(u"1.1.0.0");
    for (auto& [name, text] : texts) {
        if (name == key) text = value;
    }
    return texts;
}

// Sets the unit at `offset` of a copy of the launcher's record.
std::u16string OursWith(std::size_t offset, char16_t unit)
{
    std::u16string record = Ours();
    record[offset] = unit;
    return record;
}

// The offset of the block whose key is `key` in the launcher's record.
std::size_t BlockOf(const std::u16string& key)
{
    const std::size_t at = Ours().find(key + u'\0');
    EXPECT_NE(at, std::u16string::npos) << "no block named so";
    return at - 3;
}

TEST(SameLauncherIdentity, TheFourTextsDecideWhateverTheVersion)
{
    struct Case {
        const char* name;
        std::u16string theirs;
        bool same;
    };
    const Case cases[] = {
        {"the launcher's own", Ours(), true},
        {"an older version", VersionRecordOf(sim::LauncherVersionTexts(u"1.0.0.1")), true},
        {"a later version", VersionRecordOf(sim::LauncherVersionTexts(u"2.0.0.0")), true},
        {"the texts in another order and among others",
         VersionRecordOf({{u"CompanyName", u"Someone"}, {u"ProductName", u"drvsetup"},
                          {u"OriginalFilename", u"drvsetup.exe"}, {u"InternalName", u"drvsetup"},
                          {u"FileDescription", u"Driver installer launcher"}}),
         true},
        {"another table's language", VersionRecordOf(sim::LauncherVersionTexts(u"1.1.0.0"), u"040704B0"), true},
        {"only the four", VersionRecordOf({{u"FileDescription", u"Driver installer launcher"},
                                           {u"InternalName", u"drvsetup"}, {u"OriginalFilename", u"drvsetup.exe"},
                                           {u"ProductName", u"drvsetup"}}),
         true},
        {"another description", VersionRecordOf(IdentityWith(u"FileDescription", u"Driver installer launcher!")), false},
        {"another internal name", VersionRecordOf(IdentityWith(u"InternalName", u"drvsetu")), false},
        {"another file name", VersionRecordOf(IdentityWith(u"OriginalFilename", u"drvsetup.ex")), false},
        {"another product", VersionRecordOf(IdentityWith(u"ProductName", u"DRVSETUP")), false},
        {"an empty product name", VersionRecordOf(IdentityWith(u"ProductName", u"")), false},
        {"three of the four", VersionRecordOf({{u"FileDescription", u"Driver installer launcher"},
                                               {u"InternalName", u"drvsetup"}, {u"ProductName", u"drvsetup"}}),
         false},
        {"a key that only begins like one",
         VersionRecordOf({{u"FileDescription", u"Driver installer launcher"}, {u"InternalNameX", u"drvsetup"},
                          {u"OriginalFilename", u"drvsetup.exe"}, {u"ProductName", u"drvsetup"}}),
         false},
        {"the texts outside StringFileInfo",
         VersionBlock(u"VS_VERSION_INFO", std::u16string(26, u'\0'), false,
                      {VersionBlock(u"VarFileInfo", u"", true,
                                    {VersionBlock(u"040904B0", u"", true,
                                                  {Text(u"FileDescription", u"Driver installer launcher"),
                                                   Text(u"InternalName", u"drvsetup"),
                                                   Text(u"OriginalFilename", u"drvsetup.exe"),
                                                   Text(u"ProductName", u"drvsetup")})})}),
         false},
        {"empty", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Same(Ours(), c.theirs), c.same);
        EXPECT_EQ(Same(c.theirs, Ours()), c.same) << "the same either way round";
    }
}

TEST(SameLauncherIdentity, OnlyTheFirstTableCounts)
{
    const std::u16string english =
        VersionBlock(u"040904B0", u"", true,
                     {Text(u"FileDescription", u"Driver installer launcher"), Text(u"InternalName", u"drvsetup"),
                      Text(u"OriginalFilename", u"drvsetup.exe"), Text(u"ProductName", u"drvsetup")});
    const std::u16string other = VersionBlock(u"040704B0", u"", true, {Text(u"CompanyName", u"x")});
    const auto record = [](const std::vector<std::u16string>& tables) {
        return VersionBlock(u"VS_VERSION_INFO", std::u16string(26, u'\0'), false,
                            {VersionBlock(u"StringFileInfo", u"", true, tables)});
    };
    EXPECT_TRUE(Same(Ours(), record({english, other})));
    EXPECT_FALSE(Same(Ours(), record({other, english})));
}

TEST(SameLauncherIdentity, ATextEndsAtItsTerminatorOrWithItsBlock)
{
    // "drvsetup" without a terminator, the block ending right after it.
    const std::u16string unterminated = VersionBlock(u"ProductName", u"drvsetup", true);
    std::u16string record = Ours();
    const std::size_t at = BlockOf(u"ProductName");
    const std::u16string terminated = record.substr(at, record[at] / 2);
    ASSERT_EQ(terminated, Text(u"ProductName", u"drvsetup"));
    // Same length in units once padded: swap the block in place.
    ASSERT_EQ(unterminated.size() + 1, terminated.size());
    record.replace(at, terminated.size(), unterminated + u'\0');
    EXPECT_TRUE(Same(Ours(), record));
    EXPECT_TRUE(Same(record, Ours()));
    // Cut in the middle of the text by its block's length: "drvset".
    record = Ours();
    record[at] = static_cast<char16_t>(record[at] - 4);
    EXPECT_FALSE(Same(Ours(), record));
    EXPECT_FALSE(Same(record, Ours()));
}

TEST(SameLauncherIdentity, NoPrefixOfARecordMatches)
{
    // Each block's length then runs past the end of what is there; nothing
    // beyond it is read.
    const std::u16string bare = {0x0004, 0x0000, 0x0000, u'x', u'x', u'x'};  // a block shorter than its header
    EXPECT_FALSE(Same(Ours(), bare));
    for (std::size_t units = 0; units < Ours().size(); ++units) {
        SCOPED_TRACE(units);
        EXPECT_FALSE(Same(Ours(), Ours().substr(0, units)));
        EXPECT_FALSE(Same(Ours().substr(0, units), Ours()));
    }
}

TEST(SameLauncherIdentity, ABrokenBlockIsNoMatch)
{
    const std::size_t root = 0;
    const std::size_t strings = BlockOf(u"StringFileInfo");
    const std::size_t table = BlockOf(u"040904B0");
    const std::size_t product = BlockOf(u"ProductName");
    const std::size_t rootKeyEnd = root + 3 + std::u16string(u"VS_VERSION_INFO").size();
    struct Case {
        const char* name;
        std::u16string record;
    };
    const Case cases[] = {
        {"the root's length 0", OursWith(root, 0)},
        {"the root's length 5 bytes, less than its header", OursWith(root, 5)},
        {"the root's length past the record", OursWith(root, static_cast<char16_t>(Ours().size() * 2 + 2))},
        {"the root's key unterminated", [&] {
             std::u16string record = Ours();
             for (std::size_t at = rootKeyEnd; at < record.size(); ++at) {
                 if (record[at] == 0) record[at] = u'x';
             }
             return record;
         }()},
        {"the root's value past its end", OursWith(root + 1, 0xFFFF)},
        {"StringFileInfo's length past the root's end", OursWith(strings, 0xFFFE)},
        {"StringFileInfo's value past its end", OursWith(strings + 1, 0xFFFF)},
        {"the table's length 0", OursWith(table, 0)},
        {"the table's length past StringFileInfo's end", OursWith(table, static_cast<char16_t>(Ours()[table] + 4))},
        {"ProductName's length 0: the search ends", OursWith(product, 0)},
        {"ProductName's length 4 bytes, less than its header", OursWith(product, 4)},
        {"ProductName's length past the table's end", OursWith(product, static_cast<char16_t>(Ours()[product] + 64))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.record, Ours());
        EXPECT_FALSE(Same(Ours(), c.record));
        EXPECT_FALSE(Same(c.record, Ours()));
        EXPECT_FALSE(Same(c.record, c.record)) << "not even itself: the texts are not there to compare";
    }
}

// A record laid out by hand: `key`, then `value` (binary, counted in bytes),
// then `children` exactly as given, each already at an even offset.
std::u16string Parent(const std::u16string& key, const std::u16string& value, const std::u16string& children)
{
    std::u16string block = VersionBlock(key, value + children, false);
    block[1] = static_cast<char16_t>(value.size() * 2);
    return block;
}

// A block with a padding unit after it where it ends at an odd offset.
std::u16string Padded(std::u16string block)
{
    if (block.size() % 2 != 0) block += u'\0';
    return block;
}

// A record whose only table holds `tableChildren` as they are, followed in
// StringFileInfo by `afterTable`.
std::u16string RecordWithTable(const std::u16string& tableChildren, const std::u16string& afterTable = u"")
{
    return Parent(u"VS_VERSION_INFO", std::u16string(26, u'\0'),
                  Parent(u"StringFileInfo", u"", Padded(Parent(u"040904B0", u"", tableChildren)) + afterTable));
}

const std::u16string FOUR_TEXTS = Padded(Text(u"FileDescription", u"Driver installer launcher")) +
                                  Padded(Text(u"InternalName", u"drvsetup")) +
                                  Padded(Text(u"OriginalFilename", u"drvsetup.exe")) +
                                  Padded(Text(u"ProductName", u"drvsetup"));

// The record ending where readable memory ends: the page after it is
// mapped with no access, so a read past its last unit ends the test
// program at once, with or without a memory checker.
bool SameAtMappingEnd(const std::u16string& theirs)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = theirs.size() * 2;
    const std::size_t readable = (bytes + page - 1) / page * page;
    void* mapped = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    if (mapped == MAP_FAILED) return false;
    char* const start = static_cast<char*>(mapped);
    EXPECT_EQ(mprotect(start + readable, page, PROT_NONE), 0);
    char16_t* const units = reinterpret_cast<char16_t*>(start + readable - bytes);
    std::memcpy(units, theirs.data(), bytes);
    const std::vector<char16_t> ours(Ours().begin(), Ours().end());
    const bool same = SameLauncherIdentity(VersionRecord{ours.data(), static_cast<std::uint32_t>(ours.size())},
                                           VersionRecord{units, static_cast<std::uint32_t>(theirs.size())});
    munmap(mapped, readable + page);
    return same;
}

TEST(ReadingABlock, TheFixtureIsTheLaunchersOwnRecord)
{
    // The hand-made records below differ from the launcher's only where a
    // case says.
    EXPECT_TRUE(SameAtMappingEnd(RecordWithTable(FOUR_TEXTS)));
    EXPECT_TRUE(SameAtMappingEnd(Ours()));
}

TEST(ReadingABlock, TheSmallestBlockIsItsHeaderAndAnEmptyKey)
{
    // A sibling before the texts: one the reader cannot read ends the
    // search, one it can is stepped over.
    struct Case {
        const char* name;
        std::u16string sibling;
        bool same;
    };
    const Case cases[] = {
        {"3 units: a header alone, no room for a key", {6, 0, 1, 0}, false},  // its padding after it
        {"4 units: the header and an empty key", {8, 0, 1, 0}, true},
        {"5 units: the header and a key of one letter", {10, 0, 1, u'x', 0, 0}, true},
        {"4 units stated as 7 bytes: rounded up", {7, 0, 1, 0}, true},
        {"3 units stated as 5 bytes: rounded up, still short", {5, 0, 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SameAtMappingEnd(RecordWithTable(c.sibling + FOUR_TEXTS)), c.same);
    }
}

TEST(ReadingABlock, ABlockFitsTheRoomItsParentLeaves)
{
    // ProductName last in its table, its stated length one unit short of
    // the room left, exactly it, and one unit over.
    const std::u16string three = Padded(Text(u"FileDescription", u"Driver installer launcher")) +
                                 Padded(Text(u"InternalName", u"drvsetup")) +
                                 Padded(Text(u"OriginalFilename", u"drvsetup.exe"));
    const std::u16string product = Text(u"ProductName", u"drvsetup");  // the table ends with it
    struct Case {
        const char* name;
        int stated;  // units, against the room it has
        bool same;
    };
    const Case cases[] = {
        {"one unit short: its text ends with its block, terminator or none", -1, true},
        {"exactly the room", 0, true},
        {"one unit over", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string stated = product;
        stated[0] = static_cast<char16_t>(stated[0] + 2 * c.stated);
        EXPECT_EQ(SameAtMappingEnd(RecordWithTable(three + stated)), c.same);
    }
}

TEST(ReadingABlock, NoHeaderIsReadWhereNoneFits)
{
    // Room for 2, 3 and 4 units after the last text, at the very end of the
    // record and of readable memory. ProductName is missing, so each search
    // for it reads on to the end: a header read with too little room runs
    // off the record. With 3 units the header is there, yet the block it
    // states does not fit; 4 hold an empty-key block, stepped over.
    const std::u16string three = Padded(Text(u"FileDescription", u"Driver installer launcher")) +
                                 Padded(Text(u"InternalName", u"drvsetup")) +
                                 Padded(Text(u"OriginalFilename", u"drvsetup.exe"));
    const std::u16string tails[] = {{8, 0}, {8, 0, 1}, {8, 0, 1, 0}};
    for (const std::u16string& tail : tails) {
        SCOPED_TRACE(tail.size());
        const std::u16string record = RecordWithTable(three + tail);
        if (tail.size() % 2 == 0) {
            ASSERT_EQ(record.substr(record.size() - tail.size()), tail) << "the record ends with the table";
        }
        EXPECT_FALSE(SameAtMappingEnd(record));
    }
    // The same tails before the texts, where the room is the table's: a
    // block of 4 units is there to step over.
    EXPECT_TRUE(SameAtMappingEnd(RecordWithTable(std::u16string{8, 0, 1, 0} + FOUR_TEXTS)));
}

TEST(ReadingABlock, ABinaryValueIsCountedInBytesRoundedUp)
{
    // The root's value stated in bytes, laid out in units padded to a
    // multiple of 4 bytes: its children follow the padding.
    struct Case {
        unsigned stated;  // bytes
        std::size_t laidOut;  // units, the padding included
    };
    const Case cases[] = {{0, 0}, {1, 2}, {3, 2}, {4, 2}, {5, 4}, {51, 26}, {52, 26}, {53, 28}, {55, 28}, {56, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stated);
        std::u16string record = Parent(u"VS_VERSION_INFO", std::u16string(c.laidOut, u'\0'),
                                       Parent(u"StringFileInfo", u"", Padded(Parent(u"040904B0", u"", FOUR_TEXTS))));
        record[1] = static_cast<char16_t>(c.stated);
        EXPECT_TRUE(SameAtMappingEnd(record));
    }
}

TEST(ReadingABlock, ATextValueIsCountedInUnits)
{
    // StringFileInfo and its table are text blocks; the resource compiler
    // gives them no value, yet one that has its own is counted in units,
    // padded to a multiple of 4 bytes, and the children follow it.
    const std::vector<std::u16string> texts = {
        Text(u"FileDescription", u"Driver installer launcher"), Text(u"InternalName", u"drvsetup"),
        Text(u"OriginalFilename", u"drvsetup.exe"), Text(u"ProductName", u"drvsetup")};
    const std::u16string values[] = {u"a", u"ab", u"ab\0", u"abc\0", u"abcdefg\0"};
    for (const std::u16string& value : values) {
        for (const bool ofStrings : {true, false}) {
            SCOPED_TRACE(std::to_string(value.size()) + (ofStrings ? " units, StringFileInfo's" : " units, the table's"));
            const std::u16string table = VersionBlock(u"040904B0", ofStrings ? u"" : value, true, texts);
            const std::u16string strings = VersionBlock(u"StringFileInfo", ofStrings ? value : u"", true, {table});
            ASSERT_EQ((ofStrings ? strings : table)[1], value.size()) << "stated in units";
            EXPECT_TRUE(SameAtMappingEnd(VersionBlock(u"VS_VERSION_INFO", std::u16string(26, u'\0'), false, {strings})));
        }
    }
}

TEST(ReadingABlock, NothingIsReadPastItsParent)
{
    // The table's last text ends at an odd offset, the table with it: the
    // next sibling would start one unit past the table's end. There, in
    // StringFileInfo after the table, sits a ProductName, which is not the
    // table's and must not be found.
    const std::u16string three = Padded(Text(u"FileDescription", u"Driver installer launcher")) +
                                 Padded(Text(u"InternalName", u"drvsetup")) +
                                 Padded(Text(u"OriginalFilename", u"drvsetup.exe"));
    const std::u16string outside = Padded(Text(u"ProductName", u"drvsetup"));
    struct Case {
        const char* name;
        std::u16string tail;  // the table's last child, after the three texts
        bool same;
    };
    const Case cases[] = {
        // Room for one unit: no header fits.
        {"the next sibling one unit before the table's end", {10, 0, 1, u'x', 0, 0, 0}, false},
        {"the next sibling at the table's end", {10, 0, 1, u'x', 0, 0}, false},
        {"the next sibling one unit past the table's end", {10, 0, 1, u'x', 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string table = Parent(u"040904B0", u"", three + c.tail);
        const std::u16string record = Parent(u"VS_VERSION_INFO", std::u16string(26, u'\0'),
                                             Parent(u"StringFileInfo", u"", Padded(table) + outside));
        EXPECT_EQ(SameAtMappingEnd(record), c.same);
    }
    // With the text inside the table it is found.
    EXPECT_TRUE(SameAtMappingEnd(RecordWithTable(three + Padded(Text(u"ProductName", u"drvsetup")))));
}

}  // namespace
