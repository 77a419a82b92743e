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
    // How the console hands it each message, and the console that does,
    // told when logging stops.
    MessageRecorder recorder;
    Console* console;
    // Each line's mark: the computer and the process, "PC01 #4321".
    char16_t run[40];
    // The last message shown ended inside a line, which is already logged.
    bool midLine;
    // Nothing written yet: the first line decides whether the file is new.
    bool first;
};

// Opens the log at `full` (a full path, launcher/log_path.h) to append,
// creating it, and starts this run's entry with the launcher's version,
// account, computer and `folder`; from then on every message `console`
// shows goes to it too (console/console_print.h). The log is opened without following a link, and
// used only when it is a plain file on a disk with one name: another user
// must never have the run write into a file of their choosing. Returns
// false, having said so in one line on screen naming `path`, when it cannot
// be used: the run then goes on unlogged.
bool StartRunLog(RunLog& log, Console& console, const char16_t* full, const char16_t* path, const char16_t* folder);

// Ends the entry with the launcher's status, in its number and in words,
// and closes the log.
void EndRunLog(RunLog& log, int status);

// A logged text's bytes: UTF-8, with every control character (and every
// other unit that a viewer may take for a line's end) written as "\xHH" or
// "\uHHHH", so that no text the launcher is given can forge a line. Writes
// at most `capacity` bytes and returns how many; stops before a unit that
// would not fit whole.
std::uint32_t LoggedBytes(const char16_t* units, const char16_t* end, char* bytes, std::uint32_t capacity);

// The most bytes LoggedBytes makes of one unit.
constexpr std::uint32_t LOGGED_BYTES_PER_UNIT = 6;
