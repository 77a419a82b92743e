// A small bounded wide formatter, so that formatting needs nothing from the
// C runtime (the oldest releases we run on ship a runtime without it).
#pragma once

#include <cstdarg>
#include <cstdint>

// Formats into destination, which holds `size` units: at most `size` - 1
// units and a terminator.
//  - Output fits: returns the number of units written.
//  - Output is longer: keeps its first `size` - 1 units, terminates after
//    them and returns -1.
//  - Unknown directive or a null text for %s: leaves an empty text, returns -1.
// Directives: %d (int32_t), %s (const char16_t*), %08X (uint32_t as eight
// hexadecimal digits, capitals), %%.
int FormatBounded(char16_t* destination, std::uint32_t size, const char16_t* format, std::va_list values);
