#include "launcher/launcher_startup.h"

#include <cstdint>

#include "console/console_print.h"
#include "launcher/command_line_split.h"
#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "platform/platform.h"

namespace {

// Windows passes at most 32767 units of command line. Splitting adds at most
// one terminator, and every argument takes at least one unit plus a blank.
constexpr std::uint32_t LINE_UNITS = 32768;
constexpr std::uint32_t MAX_ARGUMENTS = LINE_UNITS / 2 + 1;

}  // namespace

int RunLauncher()
{
    const char16_t* line = os::GetCommandLineW();
    if (line[0] == 0) {
        // Started with no command line at all: like the C runtime, name the
        // program by its own path, but take that path whole. Split, a path
        // with a space would pass a piece of itself on to the installer.
        char16_t modulePath[LINE_UNITS];
        const os::DWORD length = os::GetModuleFileNameW(nullptr, modulePath, LINE_UNITS);
        modulePath[length < LINE_UNITS ? length : LINE_UNITS - 1] = 0;
        const char16_t* const programOnly[] = {modulePath};
        return LauncherMain(1, programOnly);
    }

    char16_t units[LINE_UNITS + 1];
    const char16_t* arguments[MAX_ARGUMENTS];
    const int count = SplitCommandLine(line, units, LINE_UNITS + 1, arguments, MAX_ARGUMENTS);
    if (count < 1) {
        // Windows never passes a line this long; never run on a part of it.
        ConsolePrint(u"The launcher's own command line is too long to read.\n");
        return LAUNCH_LINE_TOO_LONG;
    }
    return LauncherMain(count, arguments);
}
