#include "launcher/argument_quote.h"

namespace {

bool NeedsQuotes(const char16_t* argument)
{
    if (argument[0] == 0) {
        return true;
    }
    for (; *argument != 0; ++argument) {
        if (*argument == u' ' || *argument == u'\t' || *argument == u'"') {
            return true;
        }
    }
    return false;
}

// The quoted form of one argument, built apart and then appended, so that
// the destination is only ever written by TextAppend and cut by its rules.
struct QuotedArgument {
    LauncherText units;
    std::uint32_t length;
    bool cut;

    void Put(char16_t unit)
    {
        if (length < LAUNCHER_TEXT_UNITS - 1) {
            units[length++] = unit;
        } else {
            cut = true;  // cannot fit in the destination either
        }
    }

    void PutRepeated(char16_t unit, std::uint32_t count)
    {
        for (std::uint32_t index = 0; index < count; ++index) {
            Put(unit);
        }
    }
};

}  // namespace

TextStatus AppendQuotedArgument(LauncherText& destination, const char16_t* argument)
{
    if (!NeedsQuotes(argument)) {
        return TextAppend(destination, argument);
    }
    QuotedArgument quoted{{}, 0, false};
    quoted.Put(u'"');
    std::uint32_t backslashes = 0;
    for (const char16_t* cursor = argument; *cursor != 0; ++cursor) {
        if (*cursor == u'\\') {
            ++backslashes;
            continue;
        }
        if (*cursor == u'"') {
            quoted.PutRepeated(u'\\', 2 * backslashes + 1);
        } else {
            quoted.PutRepeated(u'\\', backslashes);
        }
        backslashes = 0;
        quoted.Put(*cursor);
    }
    quoted.PutRepeated(u'\\', 2 * backslashes);
    quoted.Put(u'"');
    quoted.units[quoted.length] = 0;

    const TextStatus status = TextAppend(destination, quoted.units);
    return status == TEXT_OK && quoted.cut ? TEXT_INSUFFICIENT_BUFFER : status;
}
