#include "launcher/installer_result.h"

#include "console/console_print.h"
#include "launcher/exit_status.h"

namespace {

// The installer's exit status is a bit field, 0xWWXXYYZZ:
//
//   WW  flags: 0x80 a driver package could not be installed,
//              0x40 a restart is needed to finish;
//              0x3F never set by the installer
//   XX  packages that could not be installed
//   YY  packages copied to the driver store, not installed on a device
//       (no such device is present)
//   ZZ  packages installed on a device
//
// Read from the top, the first row that fits decides:
//
//   status                          what it is            launcher's status
//   0x20000008                      a launcher refused       8
//   a crash's, by its code (below)  not an installer's    1603
//   any of 0x3F000000               not an installer's    1603
//   0x80000000 with XX = 0          result (a crash, a    1603
//                                   process stopped)
//   0x80000000, or XX > 0           a package failed      1603
//   0x40000000                      restart needed        3010
//   anything else                   installed                0
//
// A crash's status (0xC0000005, 0xC0000135, 0xC000013A) has the failure
// flag and counts no failed package, so it is never read as counts.
//
// A few statuses that Windows gives a process ended on an exception, or by
// a debugger, fit the bit field all the same. Each is decided on its own
// below. One that no installer gives is a crash: 1603, no counts, no
// restart. One that an installer may give too keeps the result it reads
// as, so that a real result is never misread, and its line says that
// Windows also gives it a crash.
constexpr std::uint32_t PACKAGE_FAILED = 0x80000000u;
constexpr std::uint32_t RESTART_NEEDED = 0x40000000u;
constexpr std::uint32_t NEVER_SET = 0x3F000000u;
constexpr std::uint32_t FAILED_COUNT = 0x00FF0000u;

enum Outcome { INSTALLED, RESTART, PACKAGE_NOT_INSTALLED, NOT_A_RESULT, A_LAUNCHER_REFUSED };

// A launcher in the installer's place, started by this one, starts nothing
// and ends with a status of its own, which the bit field would read as no
// installer's result: it is read as the refusal it is.
constexpr std::uint32_t LAUNCHER_REFUSED = static_cast<std::uint32_t>(LAUNCH_STARTED_BY_A_LAUNCHER);

struct WindowsStatus {
    std::uint32_t status;
    bool alsoAResult;  // an installer may give it: read as the bit field reads it
};

constexpr WindowsStatus WINDOWS_STATUSES[] = {
    // STATUS_FATAL_APP_EXIT: FatalAppExit, or a runtime that ends its
    // program on an unhandled exception. Also "21 installed, restart
    // needed": 3010, as that result.
    {0x40000015u, true},
    // DBG_TERMINATE_PROCESS: a debugger ended the process. As a result it
    // would count a package not installed without the failure flag, which
    // no installer does: a crash.
    {0x40010004u, false},
    // The delay-load helper's exception for a missing DLL
    // (VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND)). Also "126
    // installed, 109 not installed, restart needed": 1603 either way.
    {0xC06D007Eu, true},
    // The same for a missing function of such a DLL (ERROR_PROC_NOT_FOUND).
    // Also "127 installed, 109 not installed, restart needed": 1603.
    {0xC06D007Fu, true},
    // STATUS_SXS_CANT_GEN_ACTCTX: its side-by-side configuration is wrong,
    // and it never ran. Also "2 installed, 21 not installed, restart
    // needed": 1603 either way.
    {0xC0150002u, true},
};

const WindowsStatus* WindowsStatusOf(std::uint32_t status)
{
    for (const WindowsStatus& known : WINDOWS_STATUSES) {
        if (known.status == status) return &known;
    }
    return nullptr;
}

Outcome OutcomeOf(std::uint32_t status)
{
    if (status == LAUNCHER_REFUSED) {
        return A_LAUNCHER_REFUSED;
    }
    const WindowsStatus* known = WindowsStatusOf(status);
    if (known != nullptr && !known->alsoAResult) {
        return NOT_A_RESULT;
    }
    const std::uint32_t failure = status & (PACKAGE_FAILED | FAILED_COUNT);
    if ((status & NEVER_SET) != 0 || failure == PACKAGE_FAILED) {
        return NOT_A_RESULT;
    }
    if (failure != 0) {
        return PACKAGE_NOT_INSTALLED;
    }
    return (status & RESTART_NEEDED) != 0 ? RESTART : INSTALLED;
}

std::int32_t CountAt(std::uint32_t status, int shift)
{
    return static_cast<std::int32_t>((status >> shift) & 0xFFu);
}

}  // namespace

int TranslateInstallerStatus(std::uint32_t status)
{
    switch (OutcomeOf(status)) {
    case INSTALLED: return LAUNCH_COMPLETED;
    case RESTART: return LAUNCH_RESTART_NEEDED;
    case A_LAUNCHER_REFUSED: return LAUNCH_WOULD_START_ITSELF;
    case PACKAGE_NOT_INSTALLED:
    case NOT_A_RESULT: break;
    }
    return LAUNCH_INSTALL_FAILED;
}

void ReportInstallerStatus(const Console& console, std::uint32_t status)
{
    if (status == 0) {
        return;
    }
    const Outcome outcome = OutcomeOf(status);
    if (outcome == A_LAUNCHER_REFUSED) {
        ConsolePrint(console, "\nThe driver installer ended with 0x%08X: it is a build of this launcher, which started "
                     "nothing.\n",
                     status);
        return;
    }
    if (outcome == NOT_A_RESULT) {
        // Its counts would be noise, and no restart would finish anything.
        ConsolePrint(console, "\nThe driver installer ended with 0x%08X, not an installer's result: it may have "
                     "crashed or been stopped.\n",
                     status);
        return;
    }
    ConsolePrint(console, "\nThe driver installer reported 0x%08X%s (packages: %d installed, %d only added to the "
                 "driver store, %d not installed)%s%s. See DPINST.LOG in the Windows folder.\n",
                 status, WindowsStatusOf(status) != nullptr ? u", a status Windows also gives a crash" : u"",
                 CountAt(status, 0), CountAt(status, 8), CountAt(status, 16),
                 outcome == PACKAGE_NOT_INSTALLED ? u"; a driver package could not be installed" : u"",
                 (status & RESTART_NEEDED) != 0 ? u"; restart Windows to finish" : u"");
}
