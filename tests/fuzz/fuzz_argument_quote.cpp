// Quoting arguments and splitting the line back: any arguments that fit must
// come back exactly, and quoting into a tight buffer must stay inside it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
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

    // Joined as the launcher joins them, in a buffer that is always big enough.
    std::vector<char16_t> line(4096, 0);
    TextCopy(line.data(), 4096, u"dpinst.exe ");
    for (const std::u16string& argument : arguments) {
        Require(AppendQuotedArgument(line.data(), 4096, argument.c_str()) == TEXT_OK);
        Require(TextAppend(line.data(), 4096, u" ") == TEXT_OK);
    }
    std::vector<char16_t> units(4097);
    std::vector<const char16_t*> split(4097);
    const int count = SplitCommandLine(line.data(), units.data(), 4097, split.data(), 4097);
    Require(count == static_cast<int>(arguments.size()) + 1);
    Require(std::u16string(split[0]) == u"dpinst.exe");
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        Require(std::u16string(split[index + 1]) == arguments[index]);
    }

    // Into a buffer of exactly `capacity` units: never past it, always
    // terminated, and TEXT_OK only when the whole quoted form fits.
    if (!arguments.empty()) {
        const std::uint32_t capacity = input.ConsumeIntegralInRange<std::uint32_t>(1, 64);
        std::vector<char16_t> tight(capacity, u'#');
        tight[0] = 0;
        const TextStatus status = AppendQuotedArgument(tight.data(), capacity, arguments[0].c_str());
        std::vector<char16_t> whole(256, 0);
        AppendQuotedArgument(whole.data(), 256, arguments[0].c_str());
        const std::u16string quoted(whole.data());
        const std::u16string kept(tight.data(), std::char_traits<char16_t>::length(tight.data()));
        Require(kept.size() < capacity);
        if (status == TEXT_OK) {
            Require(kept == quoted);
        } else {
            Require(status == TEXT_INSUFFICIENT_BUFFER);
            Require(quoted.size() >= capacity && quoted.compare(0, kept.size(), kept) == 0);
        }
    }
    return 0;
}
