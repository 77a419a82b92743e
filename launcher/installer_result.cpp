#include "launcher/installer_result.h"

#include "console/console_print.h"
#include "launcher/exit_status.h"

namespace {

constexpr std::uint32_t PACKAGE_FAILED = 0x80000000u;
constexpr std::uint32_t RESTART_NEEDED = 0x40000000u;

bool Has(std::uint32_t status, std::uint32_t flag)
{
    return (status & flag) != 0;
}

std::int32_t CountAt(std::uint32_t status, int shift)
{
    return static_cast<std::int32_t>((status >> shift) & 0xFFu);
}

}  // namespace

int TranslateInstallerStatus(std::uint32_t status)
{
    // The failure flag decides whatever else is set.
    if (Has(status, PACKAGE_FAILED)) {
        return LAUNCH_INSTALL_FAILED;
    }
    return Has(status, RESTART_NEEDED) ? LAUNCH_RESTART_NEEDED : LAUNCH_COMPLETED;
}

void ReportInstallerStatus(std::uint32_t status)
{
    if (status == 0) {
        return;
    }
    ConsolePrint("\nThe driver installer reported 0x%08X (packages: %d installed, %d only added to the "
                 "driver store, %d not installed)%s%s. See DPINST.LOG in the Windows folder.\n",
                 status, CountAt(status, 0), CountAt(status, 8), CountAt(status, 16),
                 Has(status, PACKAGE_FAILED) ? u"; a driver package could not be installed" : u"",
                 Has(status, RESTART_NEEDED) ? u"; restart Windows to finish" : u"");
}
