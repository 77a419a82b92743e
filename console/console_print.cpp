#include "console/console_print.h"

#include <cstdarg>

#include "platform/platform.h"
#include "text/bounded_formatter.h"

namespace {

// Room for the longest message twice over; a CR LF pair doubles a unit.
constexpr std::uint32_t MESSAGE_UNITS = 512;
constexpr std::uint32_t MESSAGE_BYTES = 2 * MESSAGE_UNITS;

// Writes every byte, in order, however little a pipe takes at a time. A
// missing or broken standard output cannot be reported anywhere else, so the
// message is dropped and the run goes on.
void WriteStandardOutput(const char* bytes, std::uint32_t count)
{
    const os::HANDLE output = os::GetStandardOutput();
    if (output == nullptr) {
        return;
    }
    while (count > 0) {
        os::DWORD written = 0;
        if (os::WriteFile(output, bytes, count, &written) == 0 || written == 0 || written > count) {
            return;
        }
        bytes += written;
        count -= written;
    }
}

}  // namespace

std::uint32_t EncodeConsoleBytes(const char16_t* units, char* bytes, std::uint32_t capacity)
{
    std::uint32_t count = 0;
    for (; *units != 0; ++units) {
        const char16_t unit = *units;
        if (unit == u'\n') {
            if (capacity - count < 2) break;
            bytes[count++] = '\r';
            bytes[count++] = '\n';
        } else {
            if (capacity - count < 1) break;
            bytes[count++] = unit < 256 ? static_cast<char>(static_cast<unsigned char>(unit)) : '?';
        }
    }
    return count;
}

void ConsolePrint(const char* format, ...)
{
    // Our formats are far shorter than this; a longer one would lose its end.
    char16_t wideFormat[MESSAGE_UNITS];
    std::uint32_t length = 0;
    for (; format[length] != 0 && length < MESSAGE_UNITS - 1; ++length) {
        wideFormat[length] = static_cast<unsigned char>(format[length]);
    }
    wideFormat[length] = 0;

    char16_t message[MESSAGE_UNITS];
    std::va_list values;
    va_start(values, format);
    FormatBounded(message, MESSAGE_UNITS, MESSAGE_UNITS - 1, wideFormat, values);
    va_end(values);

    char bytes[MESSAGE_BYTES];
    const std::uint32_t count = EncodeConsoleBytes(message, bytes, MESSAGE_BYTES);
    // One write per message, so it is complete on the console (or in a log
    // file) before the launcher takes its next step.
    WriteStandardOutput(bytes, count);
}
