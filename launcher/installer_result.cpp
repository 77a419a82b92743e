#include "launcher/installer_result.h"

#include "console/console_print.h"
#include "launcher/exit_status.h"

namespace {

constexpr std::uint32_t PACKAGE_FAILED = 0x80000000u;
constexpr std::uint32_t RESTART_NEEDED = 0x40000000u;

// The translation table of installer_result.h, row by row, with the words
// that close the status line.
struct StatusMeaning {
    bool failed;   // PACKAGE_FAILED set
    bool restart;  // RESTART_NEEDED set
    int launchStatus;
    const char16_t* verdict;
};

constexpr StatusMeaning MEANINGS[] = {
    {true, false, LAUNCH_INSTALL_FAILED, u"; a driver package could not be installed."},
    {true, true, LAUNCH_INSTALL_FAILED,
     u"; a driver package could not be installed, and Windows must restart."},
    {false, true, LAUNCH_RESTART_NEEDED, u"; restart Windows to finish."},
    {false, false, LAUNCH_COMPLETED, u"."},
};

const StatusMeaning& MeaningOf(std::uint32_t status)
{
    const bool failed = (status & PACKAGE_FAILED) != 0;
    const bool restart = (status & RESTART_NEEDED) != 0;
    for (const StatusMeaning& meaning : MEANINGS) {
        if (meaning.failed == failed && meaning.restart == restart) {
            return meaning;
        }
    }
    return MEANINGS[0];  // not reached: the rows cover all four cases
}

std::int32_t CountAt(std::uint32_t status, int shift)
{
    return static_cast<std::int32_t>((status >> shift) & 0xFFu);
}

}  // namespace

int TranslateInstallerStatus(std::uint32_t status)
{
    return MeaningOf(status).launchStatus;
}

void ReportInstallerStatus(std::uint32_t status)
{
    if (status == 0) {
        return;
    }
    const std::int32_t installed = CountAt(status, 0);
    ConsolePrint(u"\nThe driver installer reported 0x%08X: %d %s installed on a device, "
                 u"%d only added to the driver store (no such device), %d not installed%s "
                 u"See DPINST.LOG in the Windows folder.\n",
                 status, installed, installed == 1 ? u"package" : u"packages", CountAt(status, 8),
                 CountAt(status, 16), MeaningOf(status).verdict);
}
