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

// Writes units after the destination's current text, stopping (terminated)
// at the capacity, the way TextAppend does.
struct Writer {
    char16_t* destination;
    std::uint32_t capacity;
    std::uint32_t length;
    TextStatus status;

    void Put(char16_t unit)
    {
        if (status != TEXT_OK) {
            return;
        }
        if (length + 1 >= capacity) {
            destination[capacity - 1] = 0;
            status = TEXT_INSUFFICIENT_BUFFER;
            return;
        }
        destination[length++] = unit;
        destination[length] = 0;
    }

    void PutRepeated(char16_t unit, std::uint32_t count)
    {
        for (std::uint32_t index = 0; index < count; ++index) {
            Put(unit);
        }
    }
};

}  // namespace

TextStatus AppendQuotedArgument(char16_t* destination, std::uint32_t capacity,
                                const char16_t* argument)
{
    if (!NeedsQuotes(argument)) {
        return TextAppend(destination, capacity, argument);
    }
    // Find the current end the way TextAppend would, refusing the same cases.
    std::uint32_t length = 0;
    while (length < capacity && destination[length] != 0) {
        ++length;
    }
    if (length == capacity) {
        return TEXT_INVALID_PARAMETER;
    }

    Writer writer{destination, capacity, length, TEXT_OK};
    writer.Put(u'"');
    std::uint32_t backslashes = 0;
    for (const char16_t* cursor = argument; *cursor != 0; ++cursor) {
        if (*cursor == u'\\') {
            ++backslashes;
            continue;
        }
        if (*cursor == u'"') {
            writer.PutRepeated(u'\\', 2 * backslashes + 1);
        } else {
            writer.PutRepeated(u'\\', backslashes);
        }
        backslashes = 0;
        writer.Put(*cursor);
    }
    writer.PutRepeated(u'\\', 2 * backslashes);
    writer.Put(u'"');
    return writer.status;
}
