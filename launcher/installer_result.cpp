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
//   any of 0x3F000000               not an installer's    1603
//   0x80000000 with XX = 0          result (a crash, a    1603
//                                   process stopped)
//   0x80000000, or XX > 0           a package failed      1603
//   0x40000000                      restart needed        3010
//   anything else                   installed                0
//
// A crash's status (0xC0000005, 0xC0000135, 0xC000013A) has the failure
// flag and counts no failed package, so it is never read as counts.
constexpr std::uint32_t PACKAGE_FAILED = 0x80000000u;
constexpr std::uint32_t RESTART_NEEDED = 0x40000000u;
constexpr std::uint32_t NEVER_SET = 0x3F000000u;
constexpr std::uint32_t FAILED_COUNT = 0x00FF0000u;

enum Outcome { INSTALLED, RESTART, PACKAGE_NOT_INSTALLED, NOT_A_RESULT, A_LAUNCHER_REFUSED };

// A launcher in the installer's place, started by this one, starts nothing
// and ends with a status of its own, which the bit field would read as no
// installer's result: it is read as the refusal it is.
constexpr std::uint32_t LAUNCHER_REFUSED = static_cast<std::uint32_t>(LAUNCH_STARTED_BY_A_LAUNCHER);

Outcome OutcomeOf(std::uint32_t status)
{
    if (status == LAUNCHER_REFUSED) {
        return A_LAUNCHER_REFUSED;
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

// Indexed by Outcome.
constexpr int LAUNCHER_STATUS[] = {LAUNCH_COMPLETED, LAUNCH_RESTART_NEEDED, LAUNCH_INSTALL_FAILED,
                                   LAUNCH_INSTALL_FAILED, LAUNCH_WOULD_START_ITSELF};

std::int32_t CountAt(std::uint32_t status, int shift)
{
    return static_cast<std::int32_t>((status >> shift) & 0xFFu);
}

}  // namespace

int TranslateInstallerStatus(std::uint32_t status)
{
    return LAUNCHER_STATUS[OutcomeOf(status)];
}

void ReportInstallerStatus(std::uint32_t status)
{
    if (status == 0) {
        return;
    }
    const Outcome outcome = OutcomeOf(status);
    if (outcome == A_LAUNCHER_REFUSED) {
        ConsolePrint("\nThe driver installer ended with 0x%08X: it is a build of this launcher, which starts "
                     "nothing when a launcher starts it. Nothing was installed.\n",
                     status);
        return;
    }
    if (outcome == NOT_A_RESULT) {
        // Its counts would be noise, and no restart would finish anything.
        ConsolePrint("\nThe driver installer ended with 0x%08X, not an installer's result: it may have "
                     "crashed or been stopped.\n",
                     status);
        return;
    }
    ConsolePrint("\nThe driver installer reported 0x%08X (packages: %d installed, %d only added to the "
                 "driver store, %d not installed)%s%s. See DPINST.LOG in the Windows folder.\n",
                 status, CountAt(status, 0), CountAt(status, 8), CountAt(status, 16),
                 outcome == PACKAGE_NOT_INSTALLED ? u"; a driver package could not be installed" : u"",
                 (status & RESTART_NEEDED) != 0 ? u"; restart Windows to finish" : u"");
}
