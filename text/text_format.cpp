/*
 * Wraps the bounded formatter for variadic callers, turning its unit count or -1 into a status and
 * keeping the text terminated within the buffer.
 */
#include <cstdarg>

#include "text/bounded_formatter.h"
#include "text/fixed_wide_text.h"

TextStatus TextFormat(char16_t* destination, std::uint32_t capacity, const char16_t* format, ...)
{
    // The formatter returns its count as an int, so capacity must not exceed INT32_MAX.
    if (capacity > 0x7FFFFFFFu || capacity == 0) {
        return TEXT_INVALID_PARAMETER;
    }
    std::va_list values;
    va_start(values, format);
    const int written = FormatBounded(destination, capacity, capacity - 1, format, values);
    va_end(values);

    const std::uint32_t last = capacity - 1;
    if (written < 0 || static_cast<std::uint32_t>(written) > last) {
        destination[last] = 0;
        return TEXT_INSUFFICIENT_BUFFER;
    }
    if (static_cast<std::uint32_t>(written) == last) {
        destination[last] = 0;
    }
    return TEXT_OK;
}
