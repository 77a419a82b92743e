// Names of our own, ASCII, found in a text ignoring case, as Windows
// compares the names of its devices and shares and as a settings file's
// names are compared.
#pragma once

// Whether the units [begin, end) are `name` (written in small letters),
// their letters in either case.
bool IsAsciiName(const char16_t* begin, const char16_t* end, const char* name);
