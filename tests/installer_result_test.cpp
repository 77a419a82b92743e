// The driver installer's exit status, translated into the numbers that
// deployment tools read, and said in words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "launcher/exit_status.h"
#include "launcher/installer_result.h"
#include "test_support.h"

namespace {

// The two flags of the installer's status (0xWWXXYYZZ, WW the flags).
constexpr std::uint32_t FAILED = 0x80000000u;
constexpr std::uint32_t RESTART = 0x40000000u;

TEST(TranslateInstallerStatus, TheTwoFlagsDecide)
{
    struct Case {
        const char* name;
        std::uint32_t status;
        int translated;
    };
    const Case cases[] = {
        {"nothing done, nothing to report", 0x00000000u, LAUNCH_COMPLETED},
        {"installed on a device", 0x00000003u, LAUNCH_COMPLETED},
        {"only added to the driver store", 0x00000100u, LAUNCH_COMPLETED},
        {"a failure count without the flag is no failure", 0x00010000u, LAUNCH_COMPLETED},
        {"restart needed", RESTART | 0x00000001u, LAUNCH_RESTART_NEEDED},
        {"restart flag alone", RESTART, LAUNCH_RESTART_NEEDED},
        {"failed", FAILED | 0x00010000u, LAUNCH_INSTALL_FAILED},
        {"failed, a restart needed as well", FAILED | RESTART | 0x00010001u, LAUNCH_INSTALL_FAILED},
        {"a crash: 0xC0000005 carries the failure flag", 0xC0000005u, LAUNCH_INSTALL_FAILED},
        {"a status of -1", 0xFFFFFFFFu, LAUNCH_INSTALL_FAILED},
        {"other bits of WW are not flags", 0x3F000000u, LAUNCH_COMPLETED},
        {"the largest counts", 0x00FFFFFFu, LAUNCH_COMPLETED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranslateInstallerStatus(c.status), c.translated);
    }
}

using ReportInstallerStatusTest = SimulatedWindows;

TEST_F(ReportInstallerStatusTest, NamesTheStatusAndSaysWhatItMeans)
{
    const std::string LOG = " See DPINST.LOG in the Windows folder.\r\n";
    struct Case {
        std::uint32_t status;
        std::string line;
    };
    const Case cases[] = {
        {0x00000000u, ""},
        {0x00000001u,
         "\r\nThe driver installer reported 0x00000001 (packages: 1 installed, 0 only added to the "
         "driver store, 0 not installed)." + LOG},
        {0x40000203u,
         "\r\nThe driver installer reported 0x40000203 (packages: 3 installed, 2 only added to the "
         "driver store, 0 not installed); restart Windows to finish." + LOG},
        {0x80FF0000u,
         "\r\nThe driver installer reported 0x80FF0000 (packages: 0 installed, 0 only added to the "
         "driver store, 255 not installed); a driver package could not be installed." + LOG},
        {0xC00A0B0Cu,
         "\r\nThe driver installer reported 0xC00A0B0C (packages: 12 installed, 11 only added to the "
         "driver store, 10 not installed); a driver package could not be installed; restart Windows "
         "to finish." + LOG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        world = sim::World{};
        ReportInstallerStatus(c.status);
        EXPECT_EQ(Output(), c.line);
    }
}

}  // namespace
