// UTF-8, both ways: the log is written in it, and a settings file may be
// saved in it.
#pragma once

#include <cstdint>

// The bytes for UTF-16 units: UTF-8, a lone surrogate as U+FFFD. Writes at
// most `capacity` bytes into `bytes` and returns how many; stops before a
// character that would not fit whole.
std::uint32_t Utf8Bytes(const char16_t* units, const char16_t* end, char* bytes, std::uint32_t capacity);

// The UTF-16 units for `count` bytes of UTF-8, into `units` of `capacity`
// (no terminator). False, with nothing promised of `units`, when the bytes
// are not well-formed UTF-8 (an overlong form, a surrogate, a value past
// U+10FFFF, a sequence cut short) or do not fit.
bool Utf8Units(const char* bytes, std::uint32_t count, char16_t* units, std::uint32_t capacity,
               std::uint32_t& written);
