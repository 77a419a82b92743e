// Splitting a command line into arguments, as the Windows C runtime does
// before a program's entry point runs.
#pragma once

#include <cstdint>

// Splits `line` into terminated arguments stored one after another in
// `units` (capacity in units), with a pointer to each in `arguments`
// (capacity in entries). The first argument is the program name.
//
// Returns the number of arguments, or -1 when they do not fit; nothing is
// written outside either array.
int SplitCommandLine(const char16_t* line, char16_t* units, std::uint32_t unitCapacity,
                     const char16_t** arguments, std::uint32_t argumentCapacity);
