#include "launcher/installer_start.h"

#include <cstdint>
#include <cstring>

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "platform/platform.h"

namespace {

// A line after the error code for the failures a packager can mend, or
// nullptr; %s is the installer's path.
const char16_t* StartFailureExplanation(os::DWORD error)
{
    if (error == os::ERROR_CODE_FILE_NOT_FOUND || error == os::ERROR_CODE_PATH_NOT_FOUND) {
        return u"The driver installer was not found: %s\n";
    }
    if (error == os::ERROR_CODE_ELEVATION_REQUIRED) {
        return u"The driver installer needs administrator rights: "
               u"start the launcher as an administrator.\n";
    }
    return nullptr;
}

}  // namespace

int StartInstaller(const InstallerPathText& applicationName, LauncherText& CommandLine)
{
    os::STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    os::PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);

    // The full path names the file to run, so nothing is searched for; the
    // command line still begins with the bare name, as the installer expects.
    if (os::CreateProcessW(applicationName, CommandLine, nullptr, nullptr, 0, 0, nullptr, nullptr,
                           &startup, &process) == 0) {
        const os::DWORD error = os::GetLastError();
        ConsolePrint(u"CreateProcess failed (%d).\n", static_cast<std::int32_t>(error));
        if (const char16_t* explanation = StartFailureExplanation(error)) {
            ConsolePrint(explanation, applicationName);
        }
        return LAUNCH_START_FAILED;
    }
    ConsolePrint(u"Installing drivers...");
    const bool waited = os::WaitForSingleObject(process.hProcess, os::WAIT_FOREVER) != os::WAIT_RESULT_FAILED;
    // Asked at once, before closing the handles can change it.
    const os::DWORD error = waited ? 0 : os::GetLastError();
    os::CloseHandle(process.hProcess);
    os::CloseHandle(process.hThread);
    if (!waited) {
        // The installer may still be running: say so, on a line of its own.
        ConsolePrint(u"\nWaiting for the driver installer failed (%d).\n", static_cast<std::int32_t>(error));
        return LAUNCH_WAIT_FAILED;
    }
    return LAUNCH_COMPLETED;
}
