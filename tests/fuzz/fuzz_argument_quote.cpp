// Quoting arguments and splitting the line back: any arguments that fit must
// come back exactly, and quoting into a full buffer must stay inside it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/argument_quote.h"
#include "launcher/command_line_split.h"
#include "text/fixed_wide_text.h"

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

// Mostly the units that matter to the splitting rules, some of anything.
char16_t NextUnit(FuzzedDataProvider& input)
{
    static const char16_t awkward[] = {u'a', u' ', u'\t', u'"', u'\\', u'\\', 0x00E9, 0xD83D};
    const std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
    if (pick < 224) return awkward[pick % 8];
    const char16_t unit = input.ConsumeIntegral<char16_t>();
    return unit == 0 ? u'b' : unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::u16string> arguments(input.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::u16string& argument : arguments) {
        const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 24);
        for (std::size_t index = 0; index < length; ++index) argument += NextUnit(input);
    }

    // Joined as the launcher joins them. When every piece fits, splitting
    // the line gives the arguments back exactly; when one does not, the line
    // is cut at the buffer's end and says so.
    LauncherText line;
    TextCopy(line, u"dpinst.exe ");
    TextStatus joined = TEXT_OK;
    for (const std::u16string& argument : arguments) {
        joined = AppendQuotedArgument(line, argument.c_str());
        if (joined != TEXT_OK) break;
        joined = TextAppend(line, u" ");
        if (joined != TEXT_OK) break;
    }
    const std::size_t lineLength = std::char_traits<char16_t>::length(line);
    if (joined != TEXT_OK) {
        Require(joined == TEXT_INSUFFICIENT_BUFFER && lineLength == LAUNCHER_TEXT_UNITS - 1);
    } else {
        std::vector<char16_t> units(LAUNCHER_TEXT_UNITS + 1);
        std::vector<const char16_t*> split(LAUNCHER_TEXT_UNITS + 1);
        const int count = SplitCommandLine(line, units.data(), LAUNCHER_TEXT_UNITS + 1,
                                           split.data(), LAUNCHER_TEXT_UNITS + 1);
        Require(count == static_cast<int>(arguments.size()) + 1);
        Require(std::u16string(split[0]) == u"dpinst.exe");
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            Require(std::u16string(split[index + 1]) == arguments[index]);
        }
        // Started elevated, the installer's line is its quoted full path and
        // the parameters, the text after "dpinst.exe ": the same arguments.
        const std::u16string elevated =
            u"\"C:\\My Drivers\\dpinst.exe\" " + std::u16string(line + std::char_traits<char16_t>::length(u"dpinst.exe "));
        std::vector<char16_t> elevatedUnits(elevated.size() + 2);
        std::vector<const char16_t*> elevatedSplit(elevated.size() + 2);
        const int elevatedCount = SplitCommandLine(elevated.c_str(), elevatedUnits.data(),
                                                   elevatedUnits.size(), elevatedSplit.data(),
                                                   elevatedSplit.size());
        Require(elevatedCount == count);
        Require(std::u16string(elevatedSplit[0]) == u"C:\\My Drivers\\dpinst.exe");
        for (std::size_t index = 0; index < arguments.size(); ++index) {
            Require(std::u16string(elevatedSplit[index + 1]) == arguments[index]);
        }
    }

    // After a text of any length: never past the buffer, always terminated,
    // and TEXT_OK only when the whole quoted form fits.
    if (!arguments.empty()) {
        const std::size_t prefix = input.ConsumeIntegralInRange<std::size_t>(0, LAUNCHER_TEXT_UNITS - 1);
        LauncherText tight;
        std::fill(std::begin(tight), std::end(tight), u'#');
        tight[prefix] = 0;
        const TextStatus status = AppendQuotedArgument(tight, arguments[0].c_str());
        LauncherText whole = {};
        Require(AppendQuotedArgument(whole, arguments[0].c_str()) == TEXT_OK);
        const std::u16string expected = std::u16string(prefix, u'#') + whole;
        const std::u16string kept(tight, std::char_traits<char16_t>::length(tight));
        if (status == TEXT_OK) {
            Require(kept == expected);
        } else {
            Require(status == TEXT_INSUFFICIENT_BUFFER);
            Require(kept.size() == LAUNCHER_TEXT_UNITS - 1 && expected.size() > kept.size() &&
                    expected.compare(0, kept.size(), kept) == 0);
        }
    }
    return 0;
}
