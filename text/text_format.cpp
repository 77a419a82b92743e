#include <cstdarg>

#include "text/bounded_formatter.h"
#include "text/fixed_wide_text.h"

TextStatus TextFormat(char16_t* destination, std::uint32_t capacity, const char16_t* format, ...)
{
    if (capacity > 0x7FFFFFFFu || capacity == 0) {
        return TEXT_INVALID_PARAMETER;
    }
    std::va_list values;
    va_start(values, format);
    // Terminated whether it fits or not.
    const int written = FormatBounded(destination, capacity, format, values);
    va_end(values);
    return written < 0 ? TEXT_INSUFFICIENT_BUFFER : TEXT_OK;
}
