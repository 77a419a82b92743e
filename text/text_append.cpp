#include "text/fixed_wide_text.h"

TextStatus TextAppend(char16_t* destination, std::uint32_t capacity, const char16_t* source)
{
    // No length is kept anywhere: the current end is found afresh each time.
    for (std::uint32_t length = 0; length < capacity; ++length) {
        if (destination[length] == 0) {
            return TextCopy(destination + length, capacity - length, source);
        }
    }
    return TEXT_INVALID_PARAMETER;
}
