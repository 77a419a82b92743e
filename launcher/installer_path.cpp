#include "launcher/installer_path.h"

#include <cstdint>

#include "console/console_print.h"
#include "platform/platform.h"

namespace {

const char* const PATH_TOO_LONG = "The launcher's path is too long to start the installer from.\n";

// How many units of `path` (terminated) name its folder, up to and with its
// last backslash; 0 where it names none.
std::uint32_t FolderLength(const char16_t* path)
{
    std::uint32_t length = 0;
    for (std::uint32_t index = 0; path[index] != 0; ++index) {
        if (path[index] == u'\\') {
            length = index + 1;
        }
    }
    return length;
}

}  // namespace

bool InstallerPathBesideLauncher(InstallerPathText& launcherPath, InstallerPathText& installerPath,
                                 const char16_t* installerName)
{
    // The running module's own path: the command line and the current folder
    // say where the launcher was started from, not where it is.
    const os::DWORD length = os::GetModuleFileNameW(nullptr, launcherPath, os::PATH_UNITS);
    if (length == 0) {
        const os::DWORD error = os::GetLastError();
        ConsolePrint("Cannot read the launcher's own path (%d).\n", static_cast<std::int32_t>(error));
        return false;
    }
    if (length >= os::PATH_UNITS) {
        // Cut by the platform, and on old releases left unterminated.
        ConsolePrint(PATH_TOO_LONG);
        return false;
    }
    const std::uint32_t folderLength = FolderLength(launcherPath);
    if (folderLength == 0) {
        // A bare name would be looked for in the current folder.
        ConsolePrint("The launcher's own path names no folder.\n");
        return false;
    }
    TextCopy(installerPath, launcherPath);
    installerPath[folderLength] = 0;
    if (TextAppend(installerPath, installerName) != TEXT_OK) {
        ConsolePrint(PATH_TOO_LONG);
        return false;
    }
    return true;
}

void InstallerFolder(const char16_t* installerPath, InstallerPathText& folder)
{
    TextCopy(folder, installerPath);
    folder[FolderLength(folder)] = 0;
}
