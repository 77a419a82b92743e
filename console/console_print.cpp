#include "console/console_print.h"

#include <cstdarg>

#include "platform/platform.h"
#include "text/bounded_formatter.h"
#include "text/fixed_wide_text.h"

namespace {

// Room for the longest message twice over; a CR LF pair doubles a unit.
constexpr std::uint32_t MESSAGE_UNITS = CONSOLE_MESSAGE_UNITS;
constexpr std::uint32_t LINE_UNITS = 2 * MESSAGE_UNITS;

// Writes every unit (byte or UTF-16 unit), in order, however little the
// output takes at a time. A broken standard output cannot be reported
// anywhere else, so the rest of the message is dropped and the run goes on.
template <typename Unit, typename Write>
void WriteWhole(os::HANDLE output, const Unit* units, std::uint32_t count, Write write)
{
    while (count > 0) {
        os::DWORD written = 0;
        if (write(output, units, count, &written) == 0 || written == 0 || written > count) {
            return;
        }
        units += written;
        count -= written;
    }
}

// The format widened, then formatted into `message`.
void FormatMessage(char16_t (&message)[MESSAGE_UNITS], const char* format, std::va_list values)
{
    // Our formats are far shorter than this; a longer one would lose its end.
    FixedWideText<MESSAGE_UNITS> wideFormat;
    TextWiden(wideFormat, format);
    FormatBounded(message, MESSAGE_UNITS, wideFormat, values);
}

}  // namespace

std::uint32_t ExpandLineEnds(const char16_t* units, char16_t* lines, std::uint32_t capacity)
{
    std::uint32_t count = 0;
    for (; *units != 0; ++units) {
        if (*units == u'\n') {
            if (capacity - count < 2) break;
            lines[count++] = u'\r';
        } else if (capacity - count < 1) {
            break;
        }
        lines[count++] = *units;
    }
    return count;
}

char RedirectedByte(char16_t unit)
{
    return unit < 256 ? static_cast<char>(static_cast<unsigned char>(unit)) : '?';
}

namespace {

void ShowLines(const char16_t* lines, std::uint32_t count)
{
    const os::HANDLE output = os::GetStandardOutput();
    if (output == nullptr) {
        return;
    }
    os::DWORD mode = 0;
    if (os::GetConsoleMode(output, &mode) != 0) {
        // The console's code page would show only some scripts.
        WriteWhole(output, lines, count, os::WriteConsoleW);
        return;
    }
    char bytes[LINE_UNITS];
    for (std::uint32_t index = 0; index < count; ++index) {
        bytes[index] = RedirectedByte(lines[index]);
    }
    WriteWhole(output, bytes, count, os::WriteFile);
}

// A message shown (and then recorded), or only recorded.
void Emit(const Console& console, bool shown, const char* format, std::va_list values)
{
    char16_t message[MESSAGE_UNITS];
    FormatMessage(message, format, values);
    if (shown) {
        char16_t lines[LINE_UNITS];
        const std::uint32_t count = ExpandLineEnds(message, lines, LINE_UNITS);
        // One write per message, so it is complete on the console (or in a
        // log file) before the launcher takes its next step.
        ShowLines(lines, count);
    }
    // Then in the log, as it is shown: a run ended from outside keeps every
    // line it had shown.
    if (console.recorder != nullptr) {
        console.recorder->record(console.recorder->context, message, shown);
    }
}

}  // namespace

void ConsolePrint(const Console& console, const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    Emit(console, true, format, values);
    va_end(values);
}

void ConsoleNote(const Console& console, const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    Emit(console, false, format, values);
    va_end(values);
}
