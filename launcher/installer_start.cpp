#include "launcher/installer_start.h"

#include <cstdint>
#include <cstring>

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "platform/platform.h"

int StartInstaller(LauncherText& CommandLine)
{
    os::STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    os::PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);

    // No application name: the platform finds the installer named at the head
    // of the command line by its usual search for executables.
    if (os::CreateProcessW(nullptr, CommandLine, nullptr, nullptr, 0, 0, nullptr, nullptr,
                           &startup, &process) == 0) {
        const os::DWORD error = os::GetLastError();
        ConsolePrint(u"CreateProcess failed (%d).\n", static_cast<std::int32_t>(error));
        return LAUNCH_START_FAILED;
    }
    ConsolePrint(u"Installing drivers...");
    os::WaitForSingleObject(process.hProcess, os::WAIT_FOREVER);
    os::CloseHandle(process.hProcess);
    os::CloseHandle(process.hThread);
    return LAUNCH_COMPLETED;
}
