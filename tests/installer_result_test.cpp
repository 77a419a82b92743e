// The driver installer's exit status, translated into the numbers that
// deployment tools read, and said in words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "launcher/exit_status.h"
#include "launcher/installer_result.h"
#include "test_support.h"

namespace {

// What the launcher says for a status that no driver installer gives.
std::string NotAResult(const std::string& hex)
{
    return "\r\nThe driver installer ended with " + hex +
           ", not an installer's result: it may have crashed or been stopped.\r\n";
}

// What it says for a true result: the counts, then the verdicts.
std::string Reported(const std::string& hex, int installed, int added, int failed, const std::string& verdicts)
{
    return "\r\nThe driver installer reported " + hex + " (packages: " + std::to_string(installed) +
           " installed, " + std::to_string(added) + " only added to the driver store, " +
           std::to_string(failed) + " not installed)" + verdicts + ". See DPINST.LOG in the Windows folder.\r\n";
}

// What it says for a status that an installer may give, and Windows gives
// a crash too.
std::string BothWays(const std::string& hex, int installed, int added, int failed, const std::string& verdicts)
{
    std::string line = Reported(hex, installed, added, failed, verdicts);
    return line.insert(line.find(" (packages"), ", a status Windows also gives a crash");
}

const std::string FAILED = "; a driver package could not be installed";
const std::string RESTART = "; restart Windows to finish";

// The installer's status (0xWWXXYYZZ: WW flags, 0x80 failed and 0x40
// restart, the rest never set; XX packages not installed, YY only added to
// the driver store, ZZ installed), the launcher's status, and its line.
struct Case {
    std::uint32_t status;
    int translated;
    std::string line;
};

const Case CASES[] = {
    {0x00000000u, LAUNCH_COMPLETED, ""},
    {0x00000001u, LAUNCH_COMPLETED, Reported("0x00000001", 1, 0, 0, "")},
    {0x00000100u, LAUNCH_COMPLETED, Reported("0x00000100", 0, 1, 0, "")},
    {0x0000FFFFu, LAUNCH_COMPLETED, Reported("0x0000FFFF", 255, 255, 0, "")},
    {0x40000203u, LAUNCH_RESTART_NEEDED, Reported("0x40000203", 3, 2, 0, RESTART)},
    {0x40000000u, LAUNCH_RESTART_NEEDED, Reported("0x40000000", 0, 0, 0, RESTART)},
    // A package counted as not installed fails the run, flag or none.
    {0x00010000u, LAUNCH_INSTALL_FAILED, Reported("0x00010000", 0, 0, 1, FAILED)},
    {0x40FF0000u, LAUNCH_INSTALL_FAILED, Reported("0x40FF0000", 0, 0, 255, FAILED + RESTART)},
    {0x80FF0000u, LAUNCH_INSTALL_FAILED, Reported("0x80FF0000", 0, 0, 255, FAILED)},
    {0x80010000u, LAUNCH_INSTALL_FAILED, Reported("0x80010000", 0, 0, 1, FAILED)},
    {0xC00A0B0Cu, LAUNCH_INSTALL_FAILED, Reported("0xC00A0B0C", 12, 11, 10, FAILED + RESTART)},
    // The failure flag without a failed package: no installer's result.
    {0xC0000005u, LAUNCH_INSTALL_FAILED, NotAResult("0xC0000005")},  // access violation
    {0xC0000135u, LAUNCH_INSTALL_FAILED, NotAResult("0xC0000135")},  // a DLL missing
    {0xC000013Au, LAUNCH_INSTALL_FAILED, NotAResult("0xC000013A")},  // Ctrl+C
    {0x80000000u, LAUNCH_INSTALL_FAILED, NotAResult("0x80000000")},
    {0x8000FFFFu, LAUNCH_INSTALL_FAILED, NotAResult("0x8000FFFF")},
    // Any bit the installer never sets, each alone, and with counts.
    {0x01000000u, LAUNCH_INSTALL_FAILED, NotAResult("0x01000000")},
    {0x20000000u, LAUNCH_INSTALL_FAILED, NotAResult("0x20000000")},
    {0x3F000000u, LAUNCH_INSTALL_FAILED, NotAResult("0x3F000000")},
    {0x41000001u, LAUNCH_INSTALL_FAILED, NotAResult("0x41000001")},
    {0x82010000u, LAUNCH_INSTALL_FAILED, NotAResult("0x82010000")},
    {0x10010000u, LAUNCH_INSTALL_FAILED, NotAResult("0x10010000")},
    {0xFFFFFFFFu, LAUNCH_INSTALL_FAILED, NotAResult("0xFFFFFFFF")},
    // A launcher in the installer's place, started by this one, refused:
    // that code alone, not its neighbours, and not the "8 installed" of
    // status 8, which a launcher's copy gives.
    {0x20000008u, LAUNCH_WOULD_START_ITSELF,
     "\r\nThe driver installer ended with 0x20000008: it is a build of this launcher, which started "
     "nothing.\r\n"},
    {0x20000007u, LAUNCH_INSTALL_FAILED, NotAResult("0x20000007")},
    {0x20000009u, LAUNCH_INSTALL_FAILED, NotAResult("0x20000009")},
    {0x00000008u, LAUNCH_COMPLETED, Reported("0x00000008", 8, 0, 0, "")},
    // Windows' statuses for a process ended on an exception or by a
    // debugger that fit the bit field, each decided on its own; beside
    // each, a neighbour that is only a result.
    {0x40000015u, LAUNCH_RESTART_NEEDED,  // STATUS_FATAL_APP_EXIT, or 21 installed
     BothWays("0x40000015", 21, 0, 0, RESTART)},
    {0x40000014u, LAUNCH_RESTART_NEEDED, Reported("0x40000014", 20, 0, 0, RESTART)},
    {0x40010004u, LAUNCH_INSTALL_FAILED,  // DBG_TERMINATE_PROCESS: no flag for its failed package
     NotAResult("0x40010004")},
    {0x40010005u, LAUNCH_INSTALL_FAILED, Reported("0x40010005", 5, 0, 1, FAILED + RESTART)},
    {0xC06D007Eu, LAUNCH_INSTALL_FAILED,  // a DLL loaded on demand missing
     BothWays("0xC06D007E", 126, 0, 109, FAILED + RESTART)},
    {0xC06D007Fu, LAUNCH_INSTALL_FAILED,  // a function of it missing
     BothWays("0xC06D007F", 127, 0, 109, FAILED + RESTART)},
    {0xC06D007Du, LAUNCH_INSTALL_FAILED, Reported("0xC06D007D", 125, 0, 109, FAILED + RESTART)},
    {0xC0150002u, LAUNCH_INSTALL_FAILED,  // STATUS_SXS_CANT_GEN_ACTCTX
     BothWays("0xC0150002", 2, 0, 21, FAILED + RESTART)},
    {0xC0150003u, LAUNCH_INSTALL_FAILED, Reported("0xC0150003", 3, 0, 21, FAILED + RESTART)},
};

TEST(TranslateInstallerStatus, EachKindOfStatus)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        EXPECT_EQ(TranslateInstallerStatus(c.status), c.translated);
    }
}

using ReportInstallerStatusTest = SimulatedWindows;

TEST_F(ReportInstallerStatusTest, NamesTheStatusAndSaysWhatItMeans)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        world = sim::World{};
        ReportInstallerStatus(Console{}, c.status);
        EXPECT_EQ(Output(), c.line);
    }
}

}  // namespace
