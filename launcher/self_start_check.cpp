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

constexpr os::DWORD PIECE_BYTES = 4096;

// Reads exactly `count` bytes, or fails.
bool ReadPiece(os::HANDLE file, char* bytes, os::DWORD count)
{
    while (count > 0) {
        os::DWORD read = 0;
        if (os::ReadFile(file, bytes, count, &read) == 0 || read == 0 || read > count) {
            return false;
        }
        bytes += read;
        count -= read;
    }
    return true;
}

// Whether two files of `size` bytes hold the same bytes. Anything that
// cannot be read proves nothing: they count as different.
bool SameContent(const char16_t* launcherPath, const char16_t* installerPath, std::uint64_t size)
{
    const os::HANDLE launcher = OpenExisting(launcherPath, os::ACCESS_READ_DATA);
    const os::HANDLE installer = OpenExisting(installerPath, os::ACCESS_READ_DATA);
    bool same = launcher != nullptr && installer != nullptr;
    char ours[PIECE_BYTES];
    char theirs[PIECE_BYTES];
    while (same && size > 0) {
        const os::DWORD piece = size < PIECE_BYTES ? static_cast<os::DWORD>(size) : PIECE_BYTES;
        same = ReadPiece(launcher, ours, piece) && ReadPiece(installer, theirs, piece) &&
               std::memcmp(ours, theirs, piece) == 0;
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
        ConsolePrint(u"Cannot read the launcher's own file (%d).\n", static_cast<std::int32_t>(error));
        status = LAUNCH_NO_INSTALLER_PATH;
        return false;
    }
    FileIdentity installer;
    if (!ReadIdentity(installerPath, installer, error)) {
        return true;  // missing or unreadable: process creation says which
    }
    if (SameFile(launcher, installer)) {
        ConsolePrint(u"Not started: %s is this launcher itself, not the driver installer.\n", installerPath);
        status = LAUNCH_WOULD_START_ITSELF;
        return false;
    }
    // A copy is a file of its own; only its bytes tell. They are read only
    // when the sizes match, and a real installer is far larger.
    if (launcher.sizeHigh == installer.sizeHigh && launcher.sizeLow == installer.sizeLow &&
        SameContent(launcherPath, installerPath,
                    (static_cast<std::uint64_t>(launcher.sizeHigh) << 32) | launcher.sizeLow)) {
        ConsolePrint(u"Not started: %s is a copy of this launcher, not the driver installer.\n", installerPath);
        status = LAUNCH_WOULD_START_ITSELF;
        return false;
    }
    return true;
}
