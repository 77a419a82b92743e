// The executable's entry point on Windows. The launcher brings its own
// start-up instead of the C runtime's: it then needs no runtime DLL at all,
// starts faster, and never expands wildcards in the arguments it passes on.
// Everything but the entry symbol and the process's end is the program's
// (platform/program_main.h).
#include "platform/platform.h"
#include "platform/program_main.h"

// Named to the linker as the executable's entry point. Windows calls it with
// no arguments and a stack that may be only 4-byte aligned.
extern "C" [[noreturn]] void LauncherStartup();

extern "C" __attribute__((force_align_arg_pointer)) void LauncherStartup()
{
    ::ExitProcess(static_cast<unsigned>(ProgramMain()));
}
