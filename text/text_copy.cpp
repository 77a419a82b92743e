#include "text/fixed_wide_text.h"

TextStatus TextCopy(char16_t* destination, std::uint32_t capacity, const char16_t* source)
{
    if (capacity == 0) {
        return TEXT_INVALID_PARAMETER;
    }
    // One pass; at most `capacity` source units are read, so an unterminated
    // source is safe as long as it is that long.
    for (std::uint32_t index = 0; index < capacity; ++index) {
        const char16_t unit = source[index];
        destination[index] = unit;
        if (unit == 0) {
            return TEXT_OK;
        }
    }
    destination[capacity - 1] = 0;
    return TEXT_INSUFFICIENT_BUFFER;
}
