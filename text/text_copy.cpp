#include "text/fixed_wide_text.h"

namespace {

// One pass; at most `capacity` source units are read, so an unterminated
// source is safe as long as it is that long.
template <typename Unit>
TextStatus CopyUnits(char16_t* destination, std::uint32_t capacity, const Unit* source)
{
    if (capacity == 0) {
        return TEXT_INVALID_PARAMETER;
    }
    for (std::uint32_t index = 0; index < capacity; ++index) {
        const char16_t unit = static_cast<char16_t>(source[index]);
        destination[index] = unit;
        if (unit == 0) {
            return TEXT_OK;
        }
    }
    destination[capacity - 1] = 0;
    return TEXT_INSUFFICIENT_BUFFER;
}

}  // namespace

TextStatus TextCopy(char16_t* destination, std::uint32_t capacity, const char16_t* source)
{
    return CopyUnits(destination, capacity, source);
}

TextStatus TextWiden(char16_t* destination, std::uint32_t capacity, const char* source)
{
    // A byte is the unit of its value, never a negative char's.
    return CopyUnits(destination, capacity, reinterpret_cast<const unsigned char*>(source));
}
