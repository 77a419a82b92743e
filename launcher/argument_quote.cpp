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

// Appends `count` copies of `unit`, by TextAppend's rules.
TextStatus AppendUnits(LauncherText& text, char16_t unit, std::uint32_t count)
{
    const char16_t piece[2] = {unit, 0};
    TextStatus status = TEXT_OK;
    for (; count > 0 && status == TEXT_OK; --count) {
        status = TextAppend(text, piece);
    }
    return status;
}

}  // namespace

TextStatus AppendQuotedArgument(LauncherText& destination, const char16_t* argument)
{
    if (!NeedsQuotes(argument)) {
        return TextAppend(destination, argument);
    }
    // The quoted form is built apart, by the text operations alone, and then
    // appended: whatever is too long is cut by their rules, once.
    LauncherText quoted;
    TextStatus status = TextCopy(quoted, u"\"");
    std::uint32_t backslashes = 0;
    for (const char16_t* cursor = argument; *cursor != 0 && status == TEXT_OK; ++cursor) {
        if (*cursor == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        status = AppendUnits(quoted, u'\\', *cursor == u'"' ? 2 * backslashes + 1 : backslashes);
        if (status == TEXT_OK) {
            status = AppendUnits(quoted, *cursor, 1);
        }
        backslashes = 0;
    }
    if (status == TEXT_OK) {
        // Doubled before the closing quote, so that they stay backslashes.
        status = AppendUnits(quoted, u'\\', 2 * backslashes);
    }
    if (status == TEXT_OK) {
        status = AppendUnits(quoted, u'"', 1);
    }
    const TextStatus appended = TextAppend(destination, quoted);
    return appended == TEXT_OK ? status : appended;
}
