// Console output, one message per call, written out before the call returns.
#pragma once

#include <cstdint>

// Formats like TextFormat (%d, %s, %08X, %%) and writes the result to standard
// output as the C locale writes wide text: a unit below 256 as the byte of
// that value, any other unit as '?', and a line feed as CR LF. Messages are
// short: the longest, a refusal that names a path of 259 units, has about 330.
//
// The format is ASCII, kept a byte a unit: the messages are most of the
// shipped file's constant data, and twice their size would take it past
// 16 KiB. The texts that %s inserts stay wide.
void ConsolePrint(const char* format, ...);

// The byte conversion on its own. Converts `units` (terminated) into `bytes`,
// which holds `capacity` bytes, and returns the number written; stops early
// rather than split a CR LF pair or overrun.
std::uint32_t EncodeConsoleBytes(const char16_t* units, char* bytes, std::uint32_t capacity);
