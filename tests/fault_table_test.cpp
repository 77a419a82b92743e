// Platform faults, one row each: what the user sees, whether the installer
// was started, and the exit status.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "test_support.h"

namespace {

using sim::Call;

const char* const DISPLAY = HEALTHY_DISPLAY.c_str();
const char* const NO_DISPLAY = nullptr;
const char* const NOTHING_STARTED = nullptr;
const std::string INSTALLING = "Installing drivers...";
const std::string NOT_FOUND = "The driver installer was not found: C:\\drivers\\dpinst64.exe\r\n";

struct Fault {
    const char* name;
    std::function<void(sim::World&)> inject;
    const char* display;   // the display line, or NO_DISPLAY
    std::string messages;  // what follows the display line
    int status;
    const char* started;  // the installer's command line, or NOTHING_STARTED
};

using Faults = SimulatedWindows;

TEST_F(Faults, EachFaultIsReportedAndDecided)
{
    const Fault faults[] = {
        {"version query fails",
         [](sim::World& w) { w.faults.versionQueryFails = true; w.faults.versionQueryError = 1150; },  // ERROR_OLD_WIN_VERSION
         NO_DISPLAY, "Cannot identify this version of Windows (1150).\r\n", LAUNCH_UNSUPPORTED, NOTHING_STARTED},
        {"version query fails with a status code",
         [](sim::World& w) { w.faults.versionQueryFails = true; w.faults.versionQueryError = 0xC0000005u; },
         NO_DISPLAY, "Cannot identify this version of Windows (-1073741819).\r\n", LAUNCH_UNSUPPORTED, NOTHING_STARTED},
        {"GetNativeSystemInfo not exported: the process's view (x86) decides",
         [](sim::World& w) { w.faults.lacksGetNativeSystemInfo = true; },
         "Microsoft Windows 7 Ultimate Edition (build 7600), 32-bit", INSTALLING, LAUNCH_COMPLETED, "dpinst.exe x "},
        {"GetProductInfo not exported", [](sim::World& w) { w.faults.lacksGetProductInfo = true; },
         "Microsoft Windows 7  (build 7600), 64-bit", INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"GetProductInfo reports failure, having stored a type",
         [](sim::World& w) { w.faults.productInfoFails = true; w.facts.productInfoType = 1; },
         "Microsoft Windows 7  (build 7600), 64-bit", INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"user32.dll missing on release 5.2: not R2",
         [](sim::World& w) { w.facts.majorVersion = 5; w.facts.minorVersion = 2; w.facts.serverR2 = 1; w.faults.user32Missing = true; },
         "Microsoft Windows XP Professional x64 Edition (build 7600)", INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"GetSystemMetrics not exported on release 5.2: not R2",
         [](sim::World& w) {
             w.facts.majorVersion = 5; w.facts.minorVersion = 2; w.facts.serverR2 = 1;
             w.facts.productType = os::PRODUCT_TYPE_SERVER; w.faults.lacksGetSystemMetrics = true;
         },
         "Microsoft Windows Server 2003, Standard x64 Edition (build 7600)",
         "No driver installer suits this system.\r\n", LAUNCH_NO_INSTALLER, NOTHING_STARTED},
        {"installer not found", [](sim::World& w) { w.faults.createProcessFails = true; w.faults.createProcessError = 2; },
         DISPLAY, "CreateProcess failed (2).\r\n" + NOT_FOUND, LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"path not found", [](sim::World& w) { w.faults.createProcessFails = true; w.faults.createProcessError = 3; },
         DISPLAY, "CreateProcess failed (3).\r\n" + NOT_FOUND, LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"access denied", [](sim::World& w) { w.faults.createProcessFails = true; w.faults.createProcessError = 5; },
         DISPLAY, "CreateProcess failed (5).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"not a valid program", [](sim::World& w) { w.faults.createProcessFails = true; w.faults.createProcessError = 193; },
         DISPLAY, "CreateProcess failed (193).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"elevation required", [](sim::World& w) { w.faults.createProcessFails = true; w.faults.createProcessError = 740; },
         DISPLAY,
         "CreateProcess failed (740).\r\n"
         "The driver installer needs administrator rights: start the launcher as an administrator.\r\n",
         LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"a status code, above 0x7FFFFFFF",
         [](sim::World& w) { w.faults.createProcessFails = true; w.faults.createProcessError = 0xC0000135u; },
         DISPLAY, "CreateProcess failed (-1073741515).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"the launcher's own path cannot be read",
         [](sim::World& w) { w.faults.modulePathFails = true; w.faults.modulePathError = 5; },
         DISPLAY, "Cannot read the launcher's own path (5).\r\n", LAUNCH_NO_INSTALLER_PATH, NOTHING_STARTED},
        {"the wait fails", [](sim::World& w) { w.faults.waitFails = true; w.faults.waitError = 6; },
         DISPLAY, INSTALLING + "\r\nWaiting for the driver installer failed (6).\r\n", LAUNCH_WAIT_FAILED,
         "dpinst64.exe x "},
        {"closing a handle fails", [](sim::World& w) { w.faults.closeHandleFails = true; },
         DISPLAY, INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"standard output takes three bytes a write: all of it arrives, once",
         [](sim::World& w) { w.faults.bytesPerWrite = 3; },
         DISPLAY, INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        world = sim::World{};
        fault.inject(world);
        const char16_t* arguments[] = {u"drvsetup.exe", u"x"};
        EXPECT_EQ(LauncherMain(2, arguments), fault.status);
        const std::string display =
            fault.display == NO_DISPLAY ? "" : std::string("\r\n") + fault.display + "\r\n";
        EXPECT_EQ(Output(), display + fault.messages);
        EXPECT_EQ(Started(), fault.started == NOTHING_STARTED ? "<nothing started>" : fault.started);

        if (fault.status == LAUNCH_COMPLETED || fault.status == LAUNCH_WAIT_FAILED) {
            // Waited for, then both handles released, the process's first; a
            // failed wait's error is asked for before the handles are closed.
            const sim::CallRecord* wait = FirstOf(Call::WaitForSingleObject);
            ASSERT_NE(wait, nullptr);
            ASSERT_EQ(CountOf(Call::CloseHandle), 2);
            const sim::CallRecord* close = wait + 1;
            if (fault.status == LAUNCH_WAIT_FAILED) {
                EXPECT_EQ(close->call, Call::GetLastError);
                ++close;
            }
            EXPECT_EQ(close[0].call, Call::CloseHandle);
            EXPECT_EQ(close[0].handle, sim::PROCESS_HANDLE);
            EXPECT_EQ(close[1].call, Call::CloseHandle);
            EXPECT_EQ(close[1].handle, sim::THREAD_HANDLE);
        } else {
            EXPECT_EQ(CountOf(Call::WaitForSingleObject), 0);
            EXPECT_EQ(CountOf(Call::CloseHandle), 0);
        }
        if (fault.status == LAUNCH_START_FAILED) {
            // The error is asked for before anything else can change it.
            const sim::CallRecord* start = FirstOf(Call::CreateProcessW);
            ASSERT_NE(start, nullptr);
            EXPECT_EQ(start[1].call, Call::GetLastError);
        }
        if (fault.status == LAUNCH_NO_INSTALLER_PATH) {
            const sim::CallRecord* path = FirstOf(Call::GetModuleFileNameW);
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(path[1].call, Call::GetLastError);
        }
    }
}

TEST_F(Faults, WithoutStandardOutputTheInstallerStillRuns)
{
    struct Case {
        const char* name;
        std::function<void(sim::World&)> inject;
    };
    const Case cases[] = {
        {"no standard output at all", [](sim::World& w) { w.faults.standardOutputMissing = true; }},
        {"every write fails", [](sim::World& w) { w.faults.writeFails = true; }},
        {"every write takes nothing", [](sim::World& w) { w.faults.writeTakesNothing = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        c.inject(world);
        const char16_t* arguments[] = {u"drvsetup.exe", u"x"};
        EXPECT_EQ(LauncherMain(2, arguments), LAUNCH_COMPLETED);
        EXPECT_EQ(Output(), "");
        EXPECT_EQ(Started(), "dpinst64.exe x ");
        EXPECT_EQ(CountOf(Call::WaitForSingleObject), 1);
    }
    // With none, nothing is written; a write that fails or takes nothing is
    // not tried again.
    world = sim::World{};
    world.faults.standardOutputMissing = true;
    const char16_t* arguments[] = {u"drvsetup.exe"};
    LauncherMain(1, arguments);
    EXPECT_EQ(CountOf(Call::GetStandardOutput), 2);
    EXPECT_EQ(CountOf(Call::WriteFile), 0);
    for (const bool fails : {true, false}) {
        world = sim::World{};
        world.faults.writeFails = fails;
        world.faults.writeTakesNothing = !fails;
        LauncherMain(1, arguments);
        EXPECT_EQ(CountOf(Call::WriteFile), 2) << (fails ? "failing" : "taking nothing");
    }
}

}  // namespace
