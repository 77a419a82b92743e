// The package's settings, read from drvsetup.ini beside the launcher: the
// installer's default arguments and the run's log. Without the file the
// launcher runs as it always has.
//
//   [drvsetup]
//   arguments=/q /se
//   log=%SystemRoot%\drvsetup.log
//
// The file is read the same way on every release: UTF-16 with its mark,
// UTF-8 with or without its mark, otherwise the system's ANSI code page.
// Blank lines and comments (";" or "#" first) may stand anywhere; other
// sections are left alone. In [drvsetup], every other line is a setting,
// each known and each once, and the section is there once: a typo must
// never start an unattended install without the package's arguments.
#pragma once

#include <cstdint>

#include "console/console_print.h"
#include "launcher/installer_path.h"
#include "launcher/log_path.h"
#include "platform/platform.h"
#include "text/fixed_wide_text.h"

// Why the file cannot be used; each has its line (SaySettingsProblems).
enum class SettingsProblem {
    NONE,
    UNREADABLE,          // opening or reading it failed: `error`
    TOO_LARGE,           // more than SETTINGS_FILE_BYTES
    NOTHING_SET,         // no [drvsetup] section, or nothing set in it
    NOT_A_SETTING,       // `line` in the section is no "key=value"
    UNKNOWN_KEY,         // `line` sets `key`, which the launcher does not know
    KEY_TWICE,           // `line` sets `key` again
    SECTION_TWICE,       // `line` starts a second [drvsetup] section
    ARGUMENTS_TOO_LONG,  // the arguments alone leave no room for the installer's name
};

// A settings file is a few lines; a larger one is no settings file.
constexpr std::uint32_t SETTINGS_FILE_BYTES = 8192;
// A key is named in a line of its own; a longer one is shown cut, with "...".
constexpr std::uint32_t SHOWN_KEY_UNITS = 64;

struct Settings {
    // Put before the caller's arguments, as written; empty: none.
    LauncherText arguments;
    // The log's full path, its environment variables expanded; empty: none.
    InstallerPathText log;
    // The log's path as the file gives it, expanded, and why it is not used.
    InstallerPathText logAsWritten;
    LogPathVerdict logVerdict;
    bool logTooLong;  // longer than a path may be, before or after expansion
    // The file's path: drvsetup.ini in the launcher's folder.
    InstallerPathText file;
    // The first reason the file cannot be used, if any.
    SettingsProblem problem;
    os::DWORD error;
    std::uint32_t line;
    char16_t key[SHOWN_KEY_UNITS + 4];
};

// Fills `settings` from the file beside the launcher, printing nothing. Returns 0 when the launcher goes on (no file is no settings);
// otherwise the launcher's status for the file (launcher/exit_status.h),
// and nothing is started. The log is kept where the file names one that
// can be used, even when something else in the file cannot be: the refusal
// is then logged too.
int ReadSettings(Settings& settings, const LauncherLocation& launcher);

// Says, a line each, why the log named is not used, if it is not.
void SayLogProblem(const Console& console, const Settings& settings);

// Says in one line why the file cannot be used, if it cannot.
void SaySettingsProblem(const Console& console, const Settings& settings);
