#include "launcher/installer_start.h"

#include <cstdint>
#include <cstring>

#include "console/console_print.h"
#include "launcher/elevated_start.h"
#include "launcher/exit_status.h"
#include "launcher/installer_result.h"
#include "launcher/self_start_check.h"
#include "platform/platform.h"

namespace {

// Lines after the error code for the failures a packager or user can mend,
// or nullptr; %s is the installer's path.
const char* StartFailureExplanation(os::DWORD error)
{
    if (error == os::ERROR_CODE_FILE_NOT_FOUND || error == os::ERROR_CODE_PATH_NOT_FOUND) {
        // Explorer runs a program inside a zip file from a copy of it alone.
        return "The driver installer was not found: %s\n"
               "Extract the whole driver package to a folder and start the launcher from there.\n";
    }
    return nullptr;
}

// Waits for the installer's process, reads its exit status and releases the
// handles (`thread` may be none). Returns the launcher's status.
int AwaitInstaller(const Console& console, os::HANDLE process, os::HANDLE thread)
{
    ConsolePrint(console, "Installing drivers...");
    const bool waited = os::WaitForSingleObject(process, os::WAIT_FOREVER) != os::WAIT_RESULT_FAILED;
    os::DWORD status = 0;
    const bool read = waited && os::GetExitCodeProcess(process, &status) != 0;
    // Asked at once, before closing the handles can change it.
    const os::DWORD error = read ? 0 : os::GetLastError();
    if (read) {
        ConsoleNote(console, "The driver installer's own status: 0x%08X.", status);
    }
    os::CloseHandle(process);
    if (thread != nullptr) {
        os::CloseHandle(thread);
    }
    // "Installing drivers..." has no line end: each outcome starts a line.
    if (!waited) {
        // The installer may still be running: say so.
        ConsolePrint(console, "\nWaiting for the driver installer failed (%d).\n", static_cast<std::int32_t>(error));
        return LAUNCH_WAIT_FAILED;
    }
    if (!read) {
        // It ran; how it ended is unknown, and never guessed.
        ConsolePrint(console, "\nReading the driver installer's exit status failed (%d).\n",
                     static_cast<std::int32_t>(error));
        return LAUNCH_RESULT_UNREADABLE;
    }
    ReportInstallerStatus(console, status);
    return TranslateInstallerStatus(status);
}

// After process creation failed with ERROR_ELEVATION_REQUIRED.
int StartElevatedOrExplain(const Console& console, const InstallerPathText& applicationName,
                           const char16_t* parameters)
{
    const ElevatedStart elevated = StartElevated(applicationName, parameters);
    if (elevated.process != nullptr) {
        return AwaitInstaller(console, elevated.process, nullptr);
    }
    // As when no elevation was tried, then what this attempt gave.
    ConsolePrint(console, "CreateProcess failed (%d).\n", static_cast<std::int32_t>(os::ERROR_CODE_ELEVATION_REQUIRED));
    ConsolePrint(console, "The driver installer needs administrator rights: start the launcher as an administrator.\n");
    if (elevated.executed) {
        ConsolePrint(console, "Starting it as an administrator gave no process to wait for.\n");
    } else {
        ConsolePrint(console, "Starting it as an administrator failed (%d).\n", static_cast<std::int32_t>(elevated.error));
    }
    return LAUNCH_START_FAILED;
}

}  // namespace

int StartInstaller(const Console& console, const InstallerPathText& applicationName, LauncherText& CommandLine,
                   const char16_t* parameters)
{
    os::STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    os::PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);

    // Inherited by the installer: a launcher in its place starts nothing.
    if (!MarkTheInstallersEnvironment(console, applicationName)) {
        return LAUNCH_START_FAILED;
    }
    // The full path names the file to run, so nothing is searched for; the
    // command line still begins with the bare name, as the installer expects.
    // It runs in its own folder, so that a file named without a folder on
    // its command line (dpinst.exe /u driver.inf) is the package's, wherever
    // the launcher was started from.
    InstallerPathText folder;
    InstallerFolder(applicationName, folder);
    if (os::CreateProcessW(applicationName, CommandLine, nullptr, nullptr, 0, 0, nullptr, folder,
                           &startup, &process) == 0) {
        const os::DWORD error = os::GetLastError();
        if (error == os::ERROR_CODE_ELEVATION_REQUIRED) {
            return StartElevatedOrExplain(console, applicationName, parameters);
        }
        ConsolePrint(console, "CreateProcess failed (%d).\n", static_cast<std::int32_t>(error));
        if (const char* explanation = StartFailureExplanation(error)) {
            ConsolePrint(console, explanation, applicationName);
        }
        return LAUNCH_START_FAILED;
    }
    return AwaitInstaller(console, process.hProcess, process.hThread);
}
