// Platform faults, one row each: what the user sees and the exit status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "test_support.h"

namespace {

const std::string DISPLAY = "\r\nMicrosoft Windows 7 Ultimate Edition (build 7600), 64-bit\r\n";

struct Fault {
    const char* name;
    std::function<void(sim::World&)> inject;
    std::string output;
    int status;
    const char* started;  // the installer's command line, or nullptr
};

using Faults = SimulatedWindows;

TEST_F(Faults, EachFaultIsReportedAndDecided)
{
    const Fault faults[] = {
        {"version query fails", [](sim::World& w) { w.versionQueryFails = true; w.versionQueryError = 87; },
         "Cannot identify this version of Windows (87).\r\n", LAUNCH_UNSUPPORTED, nullptr},
        {"version query fails with a status code",
         [](sim::World& w) { w.versionQueryFails = true; w.versionQueryError = 0xC0000005u; },
         "Cannot identify this version of Windows (-1073741819).\r\n", LAUNCH_UNSUPPORTED, nullptr},
        {"GetNativeSystemInfo not exported: the process's view (x86) decides",
         [](sim::World& w) { w.exportsGetNativeSystemInfo = false; },
         "\r\nMicrosoft Windows 7 Ultimate Edition (build 7600), 32-bit\r\nInstalling drivers...",
         LAUNCH_COMPLETED, "dpinst.exe x "},
        {"GetProductInfo not exported", [](sim::World& w) { w.exportsGetProductInfo = false; },
         "\r\nMicrosoft Windows 7  (build 7600), 64-bit\r\nInstalling drivers...", LAUNCH_COMPLETED,
         "dpinst64.exe x "},
        {"GetProductInfo reports failure",
         [](sim::World& w) { w.productInfoResult = 0; w.productInfoType = 1; },
         "\r\nMicrosoft Windows 7  (build 7600), 64-bit\r\nInstalling drivers...", LAUNCH_COMPLETED,
         "dpinst64.exe x "},
        {"user32.dll missing on release 5.2: not R2",
         [](sim::World& w) { w.majorVersion = 5; w.minorVersion = 2; w.user32Loads = false; w.serverR2 = 1; },
         "\r\nMicrosoft Windows XP Professional x64 Edition (build 7600)\r\nInstalling drivers...",
         LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"installer not found", [](sim::World& w) { w.createProcessFails = true; w.createProcessError = 2; },
         DISPLAY + "CreateProcess failed (2).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"path not found", [](sim::World& w) { w.createProcessFails = true; w.createProcessError = 3; },
         DISPLAY + "CreateProcess failed (3).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"access denied", [](sim::World& w) { w.createProcessFails = true; w.createProcessError = 5; },
         DISPLAY + "CreateProcess failed (5).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"not a valid program", [](sim::World& w) { w.createProcessFails = true; w.createProcessError = 193; },
         DISPLAY + "CreateProcess failed (193).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"elevation required", [](sim::World& w) { w.createProcessFails = true; w.createProcessError = 740; },
         DISPLAY + "CreateProcess failed (740).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"the wait fails", [](sim::World& w) { w.waitResult = 0xFFFFFFFFu; },
         DISPLAY + "Installing drivers...", LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"closing a handle fails", [](sim::World& w) { w.closeHandleResult = 0; },
         DISPLAY + "Installing drivers...", LAUNCH_COMPLETED, "dpinst64.exe x "},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        world = sim::World{};
        fault.inject(world);
        const char16_t* arguments[] = {u"drvsetup.exe", u"x"};
        EXPECT_EQ(LauncherMain(2, arguments), fault.status);
        EXPECT_EQ(Output(), fault.output);
        const sim::CallRecord* started = FirstOf(sim::Call::CreateProcessW);
        if (fault.started == nullptr) {
            EXPECT_EQ(started, nullptr);
        } else {
            ASSERT_NE(started, nullptr);
            EXPECT_EQ(Show(started->text), fault.started);
        }
        if (fault.status == LAUNCH_COMPLETED) {
            EXPECT_EQ(CountOf(sim::Call::CloseHandle), 2);
        }
    }
}

}  // namespace
