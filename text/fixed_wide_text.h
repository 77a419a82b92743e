// Bounded UTF-16 text in buffers that the caller owns.
//
// A buffer of capacity N holds at most N-1 units followed by a zero unit.
// The operations never write outside the buffer, leave it terminated whenever
// they write at all, and cut an overlong result instead of refusing it.
#pragma once

#include <cstdint>

template <std::uint32_t Capacity>
using FixedWideText = char16_t[Capacity];

// Results use the platform's result-code form: negative means failure.
using TextStatus = std::int32_t;

constexpr TextStatus TEXT_OK = 0;
// E_INVALIDARG: nothing was written.
constexpr TextStatus TEXT_INVALID_PARAMETER = static_cast<TextStatus>(0x80070057u);
// HRESULT form of ERROR_INSUFFICIENT_BUFFER: the text was cut, still terminated.
constexpr TextStatus TEXT_INSUFFICIENT_BUFFER = static_cast<TextStatus>(0x8007007Au);

TextStatus TextCopy(char16_t* destination, std::uint32_t capacity, const char16_t* source);

TextStatus TextAppend(char16_t* destination, std::uint32_t capacity, const char16_t* source);

// Directives: %d (32-bit signed integer), %s (UTF-16 text), %% (a percent sign).
TextStatus TextFormat(char16_t* destination, std::uint32_t capacity, const char16_t* format, ...);
