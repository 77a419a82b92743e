#include "launcher/launcher_main.h"

#include <cstdint>

#include "console/console_print.h"
#include "identify/identify_system.h"
#include "launcher/argument_quote.h"
#include "launcher/exit_status.h"
#include "launcher/installer_path.h"
#include "launcher/installer_start.h"
#include "launcher/run_log.h"
#include "launcher/self_start_check.h"
#include "launcher/settings_file.h"
#include "text/fixed_wide_text.h"

namespace {

// Builds " DEFAULTS arg1 arg2 ... argN " in ArgumentTail (without the
// defaults when there are none: " arg1 ... argN ") and appends it to
// CommandLine. The defaults are the package's, already a command line's
// text. Any status but TEXT_OK means the line would have been cut.
TextStatus AppendArguments(LauncherText& CommandLine, LauncherText& ArgumentTail, const char16_t* defaults,
                           int argumentCount, const char16_t* const* arguments)
{
    TextStatus status = TextCopy(ArgumentTail, u" ");
    if (defaults[0] != 0 && status == TEXT_OK) {
        status = TextAppend(ArgumentTail, defaults);
        if (status == TEXT_OK) {
            status = TextAppend(ArgumentTail, u" ");
        }
    }
    for (int index = 1; index < argumentCount && status == TEXT_OK; ++index) {
        status = AppendQuotedArgument(ArgumentTail, arguments[index]);
        if (status == TEXT_OK) {
            status = TextAppend(ArgumentTail, u" ");
        }
    }
    if (status != TEXT_OK) {
        return status;
    }
    return TextAppend(CommandLine, ArgumentTail);
}

// The run itself, once the settings are read: identify, announce, start
// the installer with `defaults` before the caller's arguments, wait for it.
int Launch(const Console& console, const LauncherLocation& launcher, int argumentCount, const char16_t* const* arguments,
           const char16_t* defaults)
{
    LauncherText DisplayName;
    LauncherText CommandLine;
    LauncherText ArgumentTail;

    // Identification writes an installer name only when one suits the
    // machine; an empty line is how we tell.
    CommandLine[0] = 0;
    const Identification identified = IdentifySystem(DisplayName, CommandLine);
    if (identified.result == VERSION_UNKNOWN) {
        ConsolePrint(console, "Cannot identify this version of Windows (%d).\n", static_cast<std::int32_t>(identified.error));
        return LAUNCH_UNSUPPORTED;
    }
    if (identified.result == SYSTEM_NOT_SUPPORTED) {
        ConsolePrint(console, "This program does not support this version of Windows.\n");
        return LAUNCH_UNSUPPORTED;
    }
    ConsolePrint(console, "\n%s\n", DisplayName);

    if (CommandLine[0] == 0) {
        ConsolePrint(console, "No driver installer suits this system.\n");
        return LAUNCH_NO_INSTALLER;
    }
    // Found while CommandLine still holds the installer's name alone.
    InstallerPathText applicationName;
    if (!InstallerPathBesideLauncher(console, launcher, applicationName, CommandLine)) {
        return LAUNCH_NO_INSTALLER_PATH;
    }
    int refusal = LAUNCH_WOULD_START_ITSELF;
    if (!InstallerIsNotTheLauncher(console, launcher.path, applicationName, refusal)) {
        return refusal;
    }
    const bool anyArguments = argumentCount > 1 || defaults[0] != 0;
    if (anyArguments &&
        AppendArguments(CommandLine, ArgumentTail, defaults, argumentCount, arguments) != TEXT_OK) {
        ConsolePrint(console, "The command line is too long for the installer.\n");
        return LAUNCH_LINE_TOO_LONG;
    }
    // What follows the name and its space, for an elevated start.
    const char16_t* const parameters = anyArguments ? ArgumentTail + 1 : u"";
    ConsoleNote(console, "Starting %s with the command line: %s", applicationName, CommandLine);
    return StartInstaller(console, applicationName, CommandLine, parameters);
}

}  // namespace

int LauncherMain(int argumentCount, const char16_t* const* arguments)
{
    // First thing: a launcher in an installer's place reads no settings and
    // writes no log; the launcher that started it says what happened.
    Console console;
    LauncherLocation launcher;
    LocateLauncher(launcher);
    if (StartedByALauncher(console, launcher.path)) {
        return LAUNCH_STARTED_BY_A_LAUNCHER;
    }
    Settings settings;
    const int refusal = ReadSettings(settings, launcher);
    SayLogProblem(console, settings);
    // A file that cannot be used is refused in the log it names too, where
    // it names one that can be: for a startup script the log is the only
    // record.
    RunLog log;
    const bool logged = settings.log[0] != 0 && StartRunLog(log, console, settings.log, settings.logAsWritten, launcher.folder);
    int status = refusal;
    if (refusal != LAUNCH_COMPLETED) {
        SaySettingsProblem(console, settings);
    } else {
        status = Launch(console, launcher, argumentCount, arguments, settings.arguments);
    }
    if (logged) {
        EndRunLog(log, status);
    }
    return status;
}
