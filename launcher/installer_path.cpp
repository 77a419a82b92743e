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

void LocateLauncher(LauncherLocation& launcher)
{
    launcher.error = 0;
    launcher.length = os::GetModuleFileNameW(nullptr, launcher.path, os::PATH_UNITS);
    if (launcher.length == 0) {
        launcher.error = os::GetLastError();
    }
    if (launcher.length == 0 || launcher.length >= os::PATH_UNITS) {
        // Cut by the platform, and on old releases left unterminated.
        launcher.path[0] = 0;
    }
    InstallerFolder(launcher.path, launcher.folder);
}

bool InstallerPathBesideLauncher(const Console& console, const LauncherLocation& launcher, InstallerPathText& installerPath,
                                 const char16_t* installerName)
{
    if (launcher.length == 0) {
        ConsolePrint(console, "Cannot read the launcher's own path (%d).\n", static_cast<std::int32_t>(launcher.error));
        return false;
    }
    if (launcher.length >= os::PATH_UNITS) {
        ConsolePrint(console, PATH_TOO_LONG);
        return false;
    }
    if (launcher.folder[0] == 0) {
        // A bare name would be looked for in the current folder.
        ConsolePrint(console, "The launcher's own path names no folder.\n");
        return false;
    }
    TextCopy(installerPath, launcher.folder);
    if (TextAppend(installerPath, installerName) != TEXT_OK) {
        ConsolePrint(console, PATH_TOO_LONG);
        return false;
    }
    return true;
}

void InstallerFolder(const char16_t* installerPath, InstallerPathText& folder)
{
    TextCopy(folder, installerPath);
    folder[FolderLength(folder)] = 0;
}
