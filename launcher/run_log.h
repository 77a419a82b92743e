// The run's log: every line the launcher shows, written as it is shown, and
// what the screen does not say (who ran it, where, the installer's command
// line and raw status, how the run ended), each line stamped with the time
// and the run it belongs to. Runs at the same time may share one log.
#pragma once

#include <cstdint>

#include "console/console_print.h"
#include "platform/platform.h"

struct RunLog {
    os::HANDLE file;
    // How the console hands it each message.
    MessageRecorder recorder;
    // Each line's mark: the computer and the process, "PC01 #4321".
    char16_t run[40];
    // The last message shown ended inside a line, which is already logged.
    bool midLine;
    // Nothing written yet: the first line decides whether the file is new.
    bool first;
};

// Opens the log at `path` (a full path) to append, creating it, and starts
// this run's entry with the launcher's version, account, computer and
// `folder`; from then on every message goes to it too
// (console/console_print.h). Returns false, having said so in one line on
// screen, when it cannot be opened: the run then goes on unlogged.
bool StartRunLog(RunLog& log, const char16_t* path, const char16_t* folder);

// Ends the entry with the launcher's status, in its number and in words,
// and closes the log.
void EndRunLog(RunLog& log, int status);

// The log's bytes for UTF-16 units: UTF-8, a lone surrogate as U+FFFD.
// Writes at most `capacity` bytes into `bytes` and returns how many; stops
// before a character that would not fit whole.
std::uint32_t Utf8Bytes(const char16_t* units, const char16_t* end, char* bytes, std::uint32_t capacity);
