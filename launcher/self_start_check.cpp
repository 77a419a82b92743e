#include "launcher/self_start_check.h"

#include <cstdint>
#include <cstring>

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "launcher/version_record.h"
#include "platform/platform.h"

namespace {

os::HANDLE OpenForReading(const char16_t* path)
{
    // Shared with everyone, a running program included.
    return os::CreateFileW(path, os::ACCESS_READ_DATA, os::SHARE_ALL, nullptr, os::OPEN_EXISTING_FILE, 0,
                           nullptr);
}

bool ReadInformation(os::HANDLE file, os::BY_HANDLE_FILE_INFORMATION& information)
{
    std::memset(&information, 0, sizeof information);
    return os::GetFileInformationByHandle(file, &information) != 0;
}

// Small pieces keep the stack small; the bytes are read only for a file of
// the launcher's size.
constexpr os::DWORD PIECE_BYTES = 512;

bool SameBytes(const char* a, const char* b, os::DWORD count)
{
    // By hand: the executable has no C runtime to bring memcmp.
    for (os::DWORD index = 0; index < count; ++index) {
        if (a[index] != b[index]) return false;
    }
    return true;
}

// Reads a whole piece: a local file gives all that is asked of it.
bool ReadWhole(os::HANDLE file, char* bytes, os::DWORD count)
{
    os::DWORD read = 0;
    return os::ReadFile(file, bytes, count, &read) != 0 && read == count;
}

// Whether the installer holds the launcher's `size` bytes. Anything that
// cannot be read whole proves nothing: they count as different.
bool SameContent(os::HANDLE launcher, os::HANDLE installer, os::DWORD size)
{
    os::BY_HANDLE_FILE_INFORMATION information;
    bool same = ReadInformation(installer, information) && information.nFileSizeHigh == 0 &&
                information.nFileSizeLow == size;
    char ours[PIECE_BYTES];
    char theirs[PIECE_BYTES];
    while (same && size > 0) {
        const os::DWORD piece = size < PIECE_BYTES ? size : PIECE_BYTES;
        same = ReadWhole(launcher, ours, piece) && ReadWhole(installer, theirs, piece) &&
               SameBytes(ours, theirs, piece);
        size -= piece;
    }
    return same;
}

// The variable that marks a process as started by a launcher.
const char16_t* const STARTED_BY_A_LAUNCHER = u"DRVSETUP_STARTED_BY_LAUNCHER";

// Whether the file at `path`, loaded as data, carries the launcher's own
// identity in its version record.
bool IsABuildOfTheLauncher(const char16_t* path)
{
    VersionRecord ours;
    if (!FindVersionRecord(nullptr, ours)) {
        return false;  // nothing to compare with
    }
    const os::HMODULE module = os::LoadLibraryExW(path, nullptr, os::LOAD_AS_DATA_FILE);
    if (module == nullptr) {
        return false;  // no program: process creation says what it is
    }
    VersionRecord theirs;
    const bool same = FindVersionRecord(module, theirs) && SameLauncherIdentity(ours, theirs);
    os::FreeLibrary(module);
    return same;
}

}  // namespace

bool InstallerIsNotTheLauncher(const Console& console, const InstallerPathText& launcherPath,
                               const InstallerPathText& installerPath, int& status)
{
    const os::HANDLE launcher = OpenForReading(launcherPath);
    os::BY_HANDLE_FILE_INFORMATION information;
    if (launcher == nullptr || !ReadInformation(launcher, information)) {
        const os::DWORD error = os::GetLastError();
        if (launcher != nullptr) os::CloseHandle(launcher);
        ConsolePrint(console, "Cannot read the launcher's own file (%d).\n", static_cast<std::int32_t>(error));
        status = LAUNCH_NO_INSTALLER_PATH;
        return false;
    }
    // The launcher is far below 4 GiB: the low part is its size.
    const os::HANDLE installer = OpenForReading(installerPath);
    const bool sameBytes = installer != nullptr && SameContent(launcher, installer, information.nFileSizeLow);
    if (installer != nullptr) os::CloseHandle(installer);
    os::CloseHandle(launcher);

    const char16_t* what = nullptr;
    if (sameBytes) {
        what = u"this launcher itself";  // under another name, or a copy
    } else if (IsABuildOfTheLauncher(installerPath)) {
        what = u"a build of this launcher";
    }
    if (what != nullptr) {
        ConsolePrint(console, "Not started: %s is %s, not the driver installer.\n", installerPath, what);
        status = LAUNCH_WOULD_START_ITSELF;
        return false;
    }
    return true;
}

bool StartedByALauncher(const Console& console, const char16_t* launcherPath)
{
    InstallerPathText mark;
    const os::DWORD length = os::GetEnvironmentVariableW(STARTED_BY_A_LAUNCHER, mark, os::PATH_UNITS);
    if (length == 0 || length >= os::PATH_UNITS) {
        return false;  // not set, or no path a launcher sets
    }
    if (launcherPath[0] == 0 || os::lstrcmpiW(launcherPath, mark) != 0) {
        return false;  // started by a real installer, or not started as one
    }
    // A launcher that started it has announced the installer, with no line end.
    ConsolePrint(console, "\nNot started: a launcher started this one as the driver installer.\n");
    return true;
}

bool MarkTheInstallersEnvironment(const Console& console, const InstallerPathText& installerPath)
{
    if (os::SetEnvironmentVariableW(STARTED_BY_A_LAUNCHER, installerPath) == 0) {
        ConsolePrint(console, "Cannot mark the driver installer's environment (%d).\n",
                     static_cast<std::int32_t>(os::GetLastError()));
        return false;
    }
    return true;
}
