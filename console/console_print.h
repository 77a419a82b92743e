// Console output, one message per call, written out before the call returns.
#pragma once

#include <cstdint>

// The run's log (launcher/run_log.h) as a second place each message goes:
// record(context, message, shown) with `message` as formatted (line feeds,
// no CR), `shown` false for a line the log alone receives (ConsoleNote).
struct MessageRecorder {
    void (*record)(void* context, const char16_t* message, bool shown);
    void* context;
};

// Where the launcher's messages go: standard output and, once the run keeps
// one, its log (launcher/run_log.h). The launcher makes one for its run and
// hands it to each part that speaks.
struct Console {
    // Handed every message right after it is shown; nullptr: the screen alone.
    const MessageRecorder* recorder = nullptr;
};

// Formats like TextFormat (%d, %s, %08X, %%), turns each line feed into
// CR LF, and writes the result to standard output:
//  - to a console (GetConsoleMode succeeds on it) as UTF-16, with
//    WriteConsoleW, so that every script shows as it is;
//  - to anything else (a file, a pipe) as the C locale writes wide text: a
//    unit below 256 as the byte of that value, any other unit as '?'. Logs
//    and the scripts that read them rely on these bytes.
// Messages are short: the longest, the log's note of the installer's path
// (259 units) and command line (255 units), has about 560.
//
// The format is ASCII, kept a byte a unit (widened as it is printed, by
// TextWiden): the messages and texts are most of the shipped file's constant
// data, about 5 KB, and at two bytes a unit they would take the 32-bit file
// past its 28 KiB. The texts that %s inserts stay wide.
void ConsolePrint(const Console& console, const char* format, ...);

// The longest message, terminator included; a longer one would be cut.
constexpr std::uint32_t CONSOLE_MESSAGE_UNITS = 640;

// The line ends on their own. Copies `units` (terminated) into `lines`, which
// holds `capacity` units, with each line feed as CR LF, and returns the
// number written (no terminator); stops early rather than split a CR LF pair
// or overrun.
std::uint32_t ExpandLineEnds(const char16_t* units, char16_t* lines, std::uint32_t capacity);

// A unit as the byte written for it when standard output is not a console.
char RedirectedByte(char16_t unit);

// Formats like ConsolePrint and hands the text to the recorder alone; with
// none, does nothing. For what the log says and the screen does not.
void ConsoleNote(const Console& console, const char* format, ...);
