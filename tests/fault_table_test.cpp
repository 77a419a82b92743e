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

// Points into HEALTHY_DISPLAY, so that text must outlive the table and stay unchanged.
const char* const DISPLAY = HEALTHY_DISPLAY.c_str();
// Null and not "", because the test tells the two apart: an empty text would still expect the line
// ends around a display line.
const char* const NO_DISPLAY = nullptr;
const char* const NOTHING_STARTED = nullptr;
// Ends without a line end, so a message that follows it begins with "\r\n". The rows whose start
// fails do not contain it: it is printed only once the installer has been started.
const std::string INSTALLING = "Installing drivers...";
// Expected after errors 2 and 3 only; other start errors give the number alone. It names the full
// path, while the command line in the same rows has just the file name.
const std::string NOT_FOUND = "The driver installer was not found: C:\\drivers\\dpinst64.exe\r\n"
                              "Extract the whole driver package to a folder and start the launcher from there.\r\n";
// Expected only when the elevated start fails as well, followed by the reason for that second
// failure. When the elevated start succeeds, the user sees nothing of error 740.
const std::string NEEDS_ADMINISTRATOR =
    "CreateProcess failed (740).\r\n"
    "The driver installer needs administrator rights: start the launcher as an administrator.\r\n";

// The common first step of the elevation rows: they call it and then add their own fault, and one
// row uses it as it is.
void ElevationRequired(sim::World& w)
{
    w.faults.createProcessFails = true;
    w.faults.createProcessError = 740;  // ERROR_ELEVATION_REQUIRED
}

// One row of the table. Rows are written as plain brace lists, so they depend on the order of
// these fields; two neighbours of the same type swapped here would still compile.
struct Fault {
    const char* name;
    std::function<void(sim::World&)> inject;
    const char* display;   // the display line, or NO_DISPLAY
    // A std::string, since many rows join it from the shared texts above.
    std::string messages;  // what follows the display line
    int status;
    // The line of the attempt, so rows whose start fails have one too. The blank at its end is
    // part of it: the launcher writes one after each argument.
    const char* started;  // the installer's command line, or NOTHING_STARTED
};

class Faults : public SimulatedWindows {
protected:
    // CloseHandle calls on a process's or thread's handle (not a file's).
    int ProcessHandlesClosed() const
    {
        // Files are closed through the same call, so handles are told apart by value. Attempts are
        // counted, not successes: the row in which closing fails still expects both the process's
        // and the thread's.
        int count = 0;
        for (int index = 0; index < world.log.count; ++index) {
            const sim::CallRecord& call = world.log.calls[index];
            count += call.call == Call::CloseHandle &&
                             (call.handle == sim::PROCESS_HANDLE || call.handle == sim::THREAD_HANDLE ||
                              call.handle == sim::ELEVATED_PROCESS_HANDLE)
                         ? 1
                         : 0;
        }
        return count;
    }
};

TEST_F(Faults, EachFaultIsReportedAndDecided)
{
    // Each row changes only what differs from a fresh world, a 64-bit Windows 7 Ultimate that gets
    // dpinst64.exe. Error numbers are printed as signed 32-bit values: 0xC0000005 is 3221225477,
    // less 4294967296 gives -1073741819. Where the edition cannot be found, its place in the
    // display line stays empty, which leaves two blanks before "(build".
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
        {"the system folder unknown on release 5.2: user32.dll not loaded, not R2",
         [](sim::World& w) {
             // serverR2 is set so that a successful query would answer R2; only then does a
             // display line without R2 prove that the failed lookup counts as "not R2".
             w.facts.majorVersion = 5; w.facts.minorVersion = 2; w.facts.serverR2 = 1;
             w.faults.systemDirectoryFails = true;
         },
         "Microsoft Windows XP Professional x64 Edition (build 7600)", INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"GetSystemMetrics not exported on release 5.2: not R2",
         [](sim::World& w) {
             w.facts.majorVersion = 5; w.facts.minorVersion = 2; w.facts.serverR2 = 1;
             // As a server, the same release is shown as Windows Server 2003, for which there is
             // no installer. The rows above leave the product type alone and are shown as Windows
             // XP x64, which has one.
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
        {"elevation required: started elevated instead", ElevationRequired,
         DISPLAY, INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"elevation required, consent declined",
         [](sim::World& w) { ElevationRequired(w); w.faults.shellExecuteFails = true; w.faults.shellExecuteError = 1223; },
         DISPLAY, NEEDS_ADMINISTRATOR + "Starting it as an administrator failed (1223).\r\n", LAUNCH_START_FAILED,
         "dpinst64.exe x "},
        {"elevation required, shell32.dll missing",
         [](sim::World& w) { ElevationRequired(w); w.faults.shell32Missing = true; },
         DISPLAY, NEEDS_ADMINISTRATOR + "Starting it as an administrator failed (126).\r\n", LAUNCH_START_FAILED,
         "dpinst64.exe x "},
        {"elevation required, ShellExecuteExW not exported",
         [](sim::World& w) { ElevationRequired(w); w.faults.lacksShellExecuteExW = true; },
         DISPLAY, NEEDS_ADMINISTRATOR + "Starting it as an administrator failed (127).\r\n", LAUNCH_START_FAILED,
         "dpinst64.exe x "},
        {"elevation required, the system folder unknown",
         [](sim::World& w) { ElevationRequired(w); w.faults.systemDirectoryFails = true; w.faults.systemDirectoryError = 8; },
         DISPLAY, NEEDS_ADMINISTRATOR + "Starting it as an administrator failed (8).\r\n", LAUNCH_START_FAILED,
         "dpinst64.exe x "},
        {"elevation required, Windows gives no process",
         [](sim::World& w) { ElevationRequired(w); w.faults.shellExecuteGivesNoProcess = true; },
         DISPLAY, NEEDS_ADMINISTRATOR + "Starting it as an administrator gave no process to wait for.\r\n",
         LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"elevation required, started elevated, the wait fails",
         [](sim::World& w) { ElevationRequired(w); w.faults.waitFails = true; w.faults.waitError = 6; },
         DISPLAY, INSTALLING + "\r\nWaiting for the driver installer failed (6).\r\n", LAUNCH_WAIT_FAILED,
         "dpinst64.exe x "},
        {"elevation required, started elevated, a restart is needed",
         [](sim::World& w) { ElevationRequired(w); w.facts.installerExitCode = 0x40000100; },
         DISPLAY,
         INSTALLING + "\r\nThe driver installer reported 0x40000100 (packages: 0 installed, 1 only added "
                      "to the driver store, 0 not installed); restart Windows to finish. See DPINST.LOG "
                      "in the Windows folder.\r\n",
         LAUNCH_RESTART_NEEDED, "dpinst64.exe x "},
        {"a status code, above 0x7FFFFFFF",
         [](sim::World& w) { w.faults.createProcessFails = true; w.faults.createProcessError = 0xC0000135u; },
         DISPLAY, "CreateProcess failed (-1073741515).\r\n", LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"the launcher's own path cannot be read",
         [](sim::World& w) { w.faults.modulePathFails = true; w.faults.modulePathError = 5; },
         DISPLAY, "Cannot read the launcher's own path (5).\r\n", LAUNCH_NO_INSTALLER_PATH, NOTHING_STARTED},
        {"the wait fails", [](sim::World& w) { w.faults.waitFails = true; w.faults.waitError = 6; },
         DISPLAY, INSTALLING + "\r\nWaiting for the driver installer failed (6).\r\n", LAUNCH_WAIT_FAILED,
         "dpinst64.exe x "},
        {"the installer's exit status cannot be read",
         [](sim::World& w) { w.faults.exitCodeFails = true; w.faults.exitCodeError = 5; },
         DISPLAY, INSTALLING + "\r\nReading the driver installer's exit status failed (5).\r\n",
         LAUNCH_RESULT_UNREADABLE, "dpinst64.exe x "},
        {"the launcher's own file cannot be opened",
         [](sim::World& w) { w.facts.files[0].path = u"C:\\drivers\\drvsetup.exe"; w.facts.files[0].openError = 5; },
         DISPLAY, "Cannot read the launcher's own file (5).\r\n", LAUNCH_NO_INSTALLER_PATH, NOTHING_STARTED},
        {"the launcher's own file tells nothing of itself",
         [](sim::World& w) { w.facts.files[0].path = u"C:\\drivers\\drvsetup.exe"; w.facts.files[0].informationFails = true; },
         DISPLAY, "Cannot read the launcher's own file (1).\r\n", LAUNCH_NO_INSTALLER_PATH, NOTHING_STARTED},
        {"the installer's file cannot be opened: process creation decides",
         [](sim::World& w) { w.facts.files[0].path = u"C:\\drivers\\dpinst64.exe"; w.facts.files[0].openError = 5; },
         DISPLAY, INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"the installer is missing, and so is its file",
         [](sim::World& w) {
             // Opening the installer's file serves only to compare it with the launcher's. That it
             // fails is not reported there; the launcher goes on to CreateProcessW, whose error 2
             // gives the message.
             w.facts.files[0].path = u"C:\\drivers\\dpinst64.exe"; w.facts.files[0].openError = 2;
             w.faults.createProcessFails = true; w.faults.createProcessError = 2;
         },
         DISPLAY, "CreateProcess failed (2).\r\n" + NOT_FOUND, LAUNCH_START_FAILED, "dpinst64.exe x "},
        {"the installer's file is the launcher's",
         [](sim::World& w) {
             // The two entries differ in nothing but their path, so the launcher must recognise
             // itself by what Windows tells of the open files, not by name.
             w.facts.files[0] = sim::File{u"C:\\drivers\\drvsetup.exe"};
             w.facts.files[1] = sim::File{u"C:\\drivers\\dpinst64.exe"};
         },
         DISPLAY, "Not started: C:\\drivers\\dpinst64.exe is this launcher itself, not the driver installer.\r\n",
         LAUNCH_WOULD_START_ITSELF, NOTHING_STARTED},
        {"closing a handle fails", [](sim::World& w) { w.faults.closeHandleFails = true; },
         DISPLAY, INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"standard output takes three bytes a write: all of it arrives, once",
         [](sim::World& w) { w.faults.bytesPerWrite = 3; },
         DISPLAY, INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe x "},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // The reset must come before inject, or the faults and the call log of the row before
        // would leak into this one.
        world = sim::World{};
        fault.inject(world);
        // The launcher's own name is not passed on; "x" is the one argument expected on the
        // installer's line.
        const char16_t* arguments[] = {u"drvsetup.exe", u"x"};
        EXPECT_EQ(LauncherMain(2, arguments), fault.status);
        // The launcher puts a line end before and after the display line; the rows hold only the
        // text between them.
        const std::string display =
            fault.display == NO_DISPLAY ? "" : std::string("\r\n") + fault.display + "\r\n";
        EXPECT_EQ(Output(), display + fault.messages);
        EXPECT_EQ(Started(), fault.started == NOTHING_STARTED ? "<nothing started>" : fault.started);

        // ShellExecuteExW needs cbSize filled in, and a fresh world has zero there, so a nonzero
        // value means the elevated start was tried. It does not mean that it succeeded: a declined
        // consent sets it too. It is therefore used only where the installer ran.
        const bool elevated = world.log.shellExecute.cbSize != 0;
        // The statuses that can be returned only after a start that gave a process. With any other
        // status there must be no wait and no process or thread handle to close.
        const bool ran = fault.status == LAUNCH_COMPLETED || fault.status == LAUNCH_WAIT_FAILED ||
                         fault.status == LAUNCH_RESULT_UNREADABLE || fault.status == LAUNCH_INSTALL_FAILED ||
                         fault.status == LAUNCH_RESTART_NEEDED;
        if (ran) {
            // Waited for, its status read, then its handles released, the
            // process's first (an elevated start gives no thread's); the
            // error of a failed wait or read is asked for before that.
            const os::HANDLE process = elevated ? sim::ELEVATED_PROCESS_HANDLE : sim::PROCESS_HANDLE;
            const sim::CallRecord* wait = FirstOf(Call::WaitForSingleObject);
            // Fatal, because the pointer is read next; the rows after this one are then not run.
            ASSERT_NE(wait, nullptr);
            EXPECT_EQ(wait->handle, process);
            // FirstOf points into the log itself, so the next element is the next call made. The
            // checks below thus demand an unbroken sequence: a call slipped in between fails them.
            const sim::CallRecord* next = wait + 1;
            // After a failed wait the installer may still be running, so its exit status is not
            // asked for and GetLastError comes directly after the wait.
            if (fault.status != LAUNCH_WAIT_FAILED) {
                EXPECT_EQ(next->call, Call::GetExitCodeProcess);
                EXPECT_EQ(next->handle, process);
                ++next;
            }
            // An unreadable exit status gives the longest sequence: wait, GetExitCodeProcess,
            // GetLastError, then the handles. CloseHandle may change the last error, so closing
            // first could lose the number the user is shown.
            if (fault.status == LAUNCH_WAIT_FAILED || fault.status == LAUNCH_RESULT_UNREADABLE) {
                EXPECT_EQ(next->call, Call::GetLastError);
                ++next;
            }
            EXPECT_EQ(next[0].call, Call::CloseHandle);
            EXPECT_EQ(next[0].handle, process);
            if (!elevated) {
                EXPECT_EQ(next[1].call, Call::CloseHandle);
                EXPECT_EQ(next[1].handle, sim::THREAD_HANDLE);
            }
            // The total over the whole log also finds a handle closed a second time later on,
            // which the checks of the neighbouring calls would miss.
            EXPECT_EQ(ProcessHandlesClosed(), elevated ? 1 : 2);
        } else {
            EXPECT_EQ(CountOf(Call::WaitForSingleObject), 0);
            // Covers the elevated start that succeeds without giving a process: there is no
            // handle, so none may be closed.
            EXPECT_EQ(ProcessHandlesClosed(), 0);
        }
        // Holds for every row, also the one in which the launcher's file opens but then cannot be
        // queried.
        for (const sim::OpenFile& file : world.openFiles) EXPECT_FALSE(file.open) << "a file left open";
        if (fault.status == LAUNCH_START_FAILED) {
            // The error is asked for before anything else can change it.
            const sim::CallRecord* start = FirstOf(Call::CreateProcessW);
            ASSERT_NE(start, nullptr);
            EXPECT_EQ(start[1].call, Call::GetLastError);
        }
        if (fault.status == LAUNCH_NO_INSTALLER_PATH) {
            // Right after the call that failed: reading the path, or opening
            // or asking the launcher's own file. (The first is asked for the
            // settings file, which is not there.)
            const sim::CallRecord* error = FirstOf(Call::GetLastError);
            ASSERT_NE(error, nullptr);
            // The element before a GetLastError is the call it asks about. The path is compared as
            // well as the call, because opening the launcher's own file is a CreateFileW too, and
            // there the error found first is already the right one.
            if (error[-1].call == Call::CreateFileW && Show(error[-1].path) == "C:\\drivers\\drvsetup.ini") {
                // The increment comes first, so the search leaves the settings file's GetLastError
                // behind and stops at the next one.
                while ((++error)->call != Call::GetLastError) {}
            }
            // Each of the three calls allowed below belongs to one row: the path that cannot be
            // read, the file that cannot be opened and the file that cannot be queried.
            const Call failed = error[-1].call;
            EXPECT_TRUE(failed == Call::GetModuleFileNameW || failed == Call::CreateFileW ||
                        failed == Call::GetFileInformationByHandle)
                << failed;
        }
    }
}

// Losing the messages must not cost the user the drivers: with output failing in each way, the
// installer is still started and waited for, and the launcher reports success.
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
        {"every console write fails",
         [](sim::World& w) { w.facts.outputIsConsole = true; w.faults.consoleWriteFails = true; }},
        {"every console write takes nothing",
         [](sim::World& w) { w.facts.outputIsConsole = true; w.faults.consoleWriteTakesNothing = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        c.inject(world);
        const char16_t* arguments[] = {u"drvsetup.exe", u"x"};
        EXPECT_EQ(LauncherMain(2, arguments), LAUNCH_COMPLETED);
        // Both outputs are checked in every case, so a console write that fails must not turn up
        // as bytes instead.
        EXPECT_EQ(Output(), "");
        EXPECT_EQ(Show(Screen()), "");
        EXPECT_EQ(Started(), "dpinst64.exe x ");
        EXPECT_EQ(CountOf(Call::WaitForSingleObject), 1);
    }
    // With none, nothing is written; a write that fails or takes nothing is
    // not tried again.
    world = sim::World{};
    world.faults.standardOutputMissing = true;
    const char16_t* arguments[] = {u"drvsetup.exe"};
    LauncherMain(1, arguments);
    // The two prints of a normal run, the display line and "Installing drivers...", each ask for
    // the handle anew; a missing one is not remembered from the first.
    EXPECT_EQ(CountOf(Call::GetStandardOutput), 2);
    EXPECT_EQ(CountOf(Call::WriteFile), 0);
    for (const bool fails : {true, false}) {
        // Also clears the missing standard output set above, without which no write would be tried
        // at all.
        world = sim::World{};
        world.faults.writeFails = fails;
        world.faults.writeTakesNothing = !fails;
        LauncherMain(1, arguments);
        // One write for each of the two prints; a retry of either would raise the count.
        EXPECT_EQ(CountOf(Call::WriteFile), 2) << (fails ? "failing" : "taking nothing");
    }
}

}  // namespace
