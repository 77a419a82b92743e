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

// Copies our own texts, kept a byte a unit (the messages' formats, the
// release texts), widening each byte to the unit of its value; cuts as
// TextCopy cuts.
TextStatus TextWiden(char16_t* destination, std::uint32_t capacity, const char* source);

// Directives: %d (32-bit signed integer), %s (UTF-16 text), %08X (32-bit
// unsigned integer as eight hexadecimal digits), %% (a percent sign).
TextStatus TextFormat(char16_t* destination, std::uint32_t capacity, const char16_t* format, ...);

// The same operations on a whole buffer, whose type states its capacity, so
// that no call can name a capacity the buffer does not have.
template <std::uint32_t Capacity>
TextStatus TextCopy(FixedWideText<Capacity>& destination, const char16_t* source)
{
    return TextCopy(destination, Capacity, source);
}

template <std::uint32_t Capacity>
TextStatus TextAppend(FixedWideText<Capacity>& destination, const char16_t* source)
{
    return TextAppend(destination, Capacity, source);
}

template <std::uint32_t Capacity>
TextStatus TextWiden(FixedWideText<Capacity>& destination, const char* source)
{
    return TextWiden(destination, Capacity, source);
}

template <std::uint32_t Capacity, typename... Values>
TextStatus TextFormat(FixedWideText<Capacity>& destination, const char16_t* format, Values... values)
{
    return TextFormat(destination, Capacity, format, values...);
}

// The launcher's display name, installer command line and argument tail.
constexpr std::uint32_t LAUNCHER_TEXT_UNITS = 256;
using LauncherText = FixedWideText<LAUNCHER_TEXT_UNITS>;
