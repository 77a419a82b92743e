// The executable's entry point on Windows. The launcher brings its own
// start-up instead of the C runtime's: it then needs no runtime DLL at all,
// starts faster, and splits its command line by rules it tests itself (and
// never expands wildcards in the arguments it passes on).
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

int Run()
{
    const char16_t* line = os::GetCommandLineW();
    char16_t modulePath[LINE_UNITS];
    if (line[0] == 0) {
        // Like the C runtime: with no command line at all, the program's own
        // path stands in for it.
        const os::DWORD length = os::GetModuleFileNameW(nullptr, modulePath, LINE_UNITS);
        modulePath[length < LINE_UNITS ? length : LINE_UNITS - 1] = 0;
        line = modulePath;
    }
    char16_t units[LINE_UNITS + 1];
    const char16_t* arguments[MAX_ARGUMENTS];
    const int count = SplitCommandLine(line, units, LINE_UNITS + 1, arguments, MAX_ARGUMENTS);
    if (count < 1) {
        // Cannot happen with a line Windows accepts; never run on a part of it.
        ConsolePrint(u"The command line is too long for the installer.\n");
        return LAUNCH_LINE_TOO_LONG;
    }
    return LauncherMain(count, arguments);
}

}  // namespace

// Named to the linker as the executable's entry point. Windows calls it with
// no arguments and a stack that may be only 4-byte aligned.
extern "C" [[noreturn]] void LauncherStartup();

extern "C" __attribute__((force_align_arg_pointer)) void LauncherStartup()
{
    os::ExitProcess(static_cast<unsigned>(Run()));
}
