#include "launcher/launcher_main.h"

#include <cstring>

#include "console/console_print.h"
#include "identify/identify_system.h"
#include "launcher/argument_quote.h"
#include "launcher/exit_status.h"
#include "platform/platform.h"
#include "text/fixed_wide_text.h"

namespace {

constexpr std::uint32_t TEXT_UNITS = 256;

// Builds " arg1 arg2 ... argN " in ArgumentTail and appends it to
// CommandLine. Any status but TEXT_OK means the line would have been cut.
TextStatus AppendArguments(char16_t* CommandLine, char16_t* ArgumentTail, int argumentCount,
                           const char16_t* const* arguments)
{
    TextStatus status = TextCopy(ArgumentTail, TEXT_UNITS, u" ");
    for (int index = 1; index < argumentCount && status == TEXT_OK; ++index) {
        status = AppendQuotedArgument(ArgumentTail, TEXT_UNITS, arguments[index]);
        if (status == TEXT_OK) {
            status = TextAppend(ArgumentTail, TEXT_UNITS, u" ");
        }
    }
    if (status != TEXT_OK) {
        return status;
    }
    return TextAppend(CommandLine, TEXT_UNITS, ArgumentTail);
}

}  // namespace

int LauncherMain(int argumentCount, const char16_t* const* arguments)
{
    FixedWideText<TEXT_UNITS> DisplayName;
    FixedWideText<TEXT_UNITS> CommandLine;
    FixedWideText<TEXT_UNITS> ArgumentTail;

    // Identification writes an installer name only when one suits the
    // machine; an empty line is how we tell.
    CommandLine[0] = 0;
    if (IdentifySystem(DisplayName, CommandLine) == 0) {
        return LAUNCH_UNSUPPORTED;
    }
    ConsolePrint(u"\n%s\n", DisplayName);

    if (CommandLine[0] == 0) {
        ConsolePrint(u"No driver installer suits this system.\n");
        return LAUNCH_NO_INSTALLER;
    }
    if (argumentCount > 1 &&
        AppendArguments(CommandLine, ArgumentTail, argumentCount, arguments) != TEXT_OK) {
        ConsolePrint(u"The command line is too long for the installer.\n");
        return LAUNCH_LINE_TOO_LONG;
    }

    os::STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    os::PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);

    // No application name: the platform finds the installer named at the head
    // of the command line by its usual search for executables.
    if (os::CreateProcessW(nullptr, CommandLine, nullptr, nullptr, 0, 0, nullptr, nullptr,
                           &startup, &process) == 0) {
        const os::DWORD error = os::GetLastError();
        ConsolePrint(u"CreateProcess failed (%d).\n", static_cast<std::int32_t>(error));
        return LAUNCH_START_FAILED;
    }
    ConsolePrint(u"Installing drivers...");
    os::WaitForSingleObject(process.hProcess, os::WAIT_FOREVER);
    os::CloseHandle(process.hProcess);
    os::CloseHandle(process.hThread);
    return LAUNCH_COMPLETED;
}
