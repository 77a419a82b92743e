#include "launcher/self_start_check.h"

#include <cstdint>
#include <cstring>

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "platform/platform.h"

namespace {

struct FileIdentity {
    os::DWORD volume;
    os::DWORD indexHigh;
    os::DWORD indexLow;
    os::DWORD sizeHigh;
    os::DWORD sizeLow;
};

os::HANDLE OpenExisting(const char16_t* path, os::DWORD access)
{
    // Shared with everyone, a running program included.
    return os::CreateFileW(path, access, os::SHARE_ALL, nullptr, os::OPEN_EXISTING_FILE, 0, nullptr);
}

// What the file is, whatever path names it. The attributes alone are asked
// for, which the loader's hold on a running program does not refuse.
bool ReadIdentity(const char16_t* path, FileIdentity& identity, os::DWORD& error)
{
    const os::HANDLE file = OpenExisting(path, os::ACCESS_READ_ATTRIBUTES);
    if (file == nullptr) {
        error = os::GetLastError();
        return false;
    }
    os::BY_HANDLE_FILE_INFORMATION information;
    std::memset(&information, 0, sizeof information);
    const bool read = os::GetFileInformationByHandle(file, &information) != 0;
    if (!read) {
        error = os::GetLastError();
    }
    os::CloseHandle(file);
    identity = FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                            information.nFileIndexLow, information.nFileSizeHigh,
                            information.nFileSizeLow};
    return read;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// Small pieces keep the stack small; the bytes are read only for a copy.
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

// Whether two files of `size` bytes hold the same bytes. Anything that
// cannot be read whole proves nothing: they count as different.
bool SameContent(const char16_t* launcherPath, const char16_t* installerPath, os::DWORD size)
{
    const os::HANDLE launcher = OpenExisting(launcherPath, os::ACCESS_READ_DATA);
    const os::HANDLE installer = OpenExisting(installerPath, os::ACCESS_READ_DATA);
    bool same = launcher != nullptr && installer != nullptr;
    char ours[PIECE_BYTES];
    char theirs[PIECE_BYTES];
    while (same && size > 0) {
        const os::DWORD piece = size < PIECE_BYTES ? size : PIECE_BYTES;
        same = ReadWhole(launcher, ours, piece) && ReadWhole(installer, theirs, piece) &&
               SameBytes(ours, theirs, piece);
        size -= piece;
    }
    if (launcher != nullptr) os::CloseHandle(launcher);
    if (installer != nullptr) os::CloseHandle(installer);
    return same;
}

}  // namespace

bool InstallerIsNotTheLauncher(const InstallerPathText& launcherPath,
                               const InstallerPathText& installerPath, int& status)
{
    FileIdentity launcher;
    os::DWORD error = 0;
    if (!ReadIdentity(launcherPath, launcher, error)) {
        ConsolePrint("Cannot read the launcher's own file (%d).\n", static_cast<std::int32_t>(error));
        status = LAUNCH_NO_INSTALLER_PATH;
        return false;
    }
    FileIdentity installer;
    if (!ReadIdentity(installerPath, installer, error)) {
        return true;  // missing or unreadable: process creation says which
    }
    const char16_t* what = nullptr;
    if (SameFile(launcher, installer)) {
        what = u"this launcher itself";
    } else if (launcher.sizeHigh == 0 && installer.sizeHigh == 0 && launcher.sizeLow == installer.sizeLow &&
               SameContent(launcherPath, installerPath, launcher.sizeLow)) {
        // A copy is a file of its own; only its bytes tell. They are read
        // only when the sizes match (the launcher is far below 4 GiB), and
        // a real installer is far larger.
        what = u"a copy of this launcher";
    }
    if (what != nullptr) {
        ConsolePrint("Not started: %s is %s, not the driver installer.\n", installerPath, what);
        status = LAUNCH_WOULD_START_ITSELF;
        return false;
    }
    return true;
}
