// What the C runtime would do before main: read the launcher's own command
// line, split it into arguments, and run the launcher on them.
#include <cstdint>

#include "console/console_print.h"
#include "launcher/command_line_split.h"
#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "platform/platform.h"
#include "platform/program_main.h"

namespace {

// Windows passes at most 32767 units of command line. Splitting adds at most
// one terminator, and every argument takes at least one unit plus a blank.
constexpr std::uint32_t LINE_UNITS = 32768;
constexpr std::uint32_t MAX_ARGUMENTS = LINE_UNITS / 2 + 1;

}  // namespace

int ProgramMain()
{
    // An empty line splits into one empty program name, which is never
    // passed on: nothing else is needed for a process started without one.
    char16_t units[LINE_UNITS + 1];
    const char16_t* arguments[MAX_ARGUMENTS];
    const int count =
        SplitCommandLine(os::GetCommandLineW(), units, LINE_UNITS + 1, arguments, MAX_ARGUMENTS);
    if (count < 1) {
        // Windows never passes a line this long; never run on a part of it.
        const Console console;
        ConsolePrint(console, "The launcher's own command line is too long to read.\n");
        return LAUNCH_LINE_TOO_LONG;
    }
    return LauncherMain(count, arguments);
}
