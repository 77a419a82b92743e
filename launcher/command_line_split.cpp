#include "launcher/command_line_split.h"

namespace {

bool IsBlank(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

struct Splitter {
    char16_t* units;
    std::uint32_t unitCapacity;
    std::uint32_t used;
    const char16_t** arguments;
    std::uint32_t argumentCapacity;
    std::uint32_t count;
    bool overflow;

    void Put(char16_t unit)
    {
        if (used < unitCapacity) {
            units[used++] = unit;
        } else {
            overflow = true;
        }
    }

    void Begin()
    {
        if (count < argumentCapacity && used < unitCapacity) {
            arguments[count++] = units + used;
        } else {
            overflow = true;
        }
    }
};

// The program name: quotes switch quoting and are dropped; backslashes are
// ordinary units here.
const char16_t* SplitProgramName(const char16_t* cursor, Splitter& out)
{
    bool quoted = false;
    out.Begin();
    for (; *cursor != 0; ++cursor) {
        if (*cursor == u'"') {
            quoted = !quoted;
        } else if (IsBlank(*cursor) && !quoted) {
            break;
        } else {
            out.Put(*cursor);
        }
    }
    out.Put(0);
    return cursor;
}

// One argument after the program name, from its first unit.
const char16_t* SplitArgument(const char16_t* cursor, Splitter& out)
{
    bool quoted = false;
    out.Begin();
    while (*cursor != 0 && !(IsBlank(*cursor) && !quoted)) {
        std::uint32_t backslashes = 0;
        while (*cursor == u'\\') {
            ++backslashes;
            ++cursor;
        }
        if (*cursor != u'"') {
            // Backslashes not followed by a quote are kept as they are.
            for (; backslashes > 0; --backslashes) out.Put(u'\\');
            if (*cursor != 0 && !(IsBlank(*cursor) && !quoted)) {
                out.Put(*cursor++);
            }
            continue;
        }
        for (std::uint32_t half = backslashes / 2; half > 0; --half) out.Put(u'\\');
        if (backslashes % 2 == 1) {
            out.Put(u'"');  // escaped: a literal quote
            ++cursor;
        } else if (quoted && cursor[1] == u'"') {
            out.Put(u'"');  // a doubled quote inside quotes: literal, still quoted
            cursor += 2;
        } else {
            quoted = !quoted;
            ++cursor;
        }
    }
    out.Put(0);
    return cursor;
}

}  // namespace

int SplitCommandLine(const char16_t* line, char16_t* units, std::uint32_t unitCapacity,
                     const char16_t** arguments, std::uint32_t argumentCapacity)
{
    Splitter out{units, unitCapacity, 0, arguments, argumentCapacity, 0, false};
    const char16_t* cursor = SplitProgramName(line, out);
    for (;;) {
        while (IsBlank(*cursor)) ++cursor;
        if (*cursor == 0 || out.overflow) break;
        cursor = SplitArgument(cursor, out);
    }
    return out.overflow ? -1 : static_cast<int>(out.count);
}
