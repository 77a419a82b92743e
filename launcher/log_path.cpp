#include "launcher/log_path.h"

#include <cstdint>

#include "platform/platform.h"
#include "text/ascii_name.h"

namespace {

bool IsLetter(char16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

const char16_t* NextSeparator(const char16_t* at)
{
    while (*at != 0 && *at != u'\\') ++at;
    return at;
}

// "C:\..." or "\\server\share\...": read alike by every process, whatever
// its current folder.
bool IsFullPath(const char16_t* path)
{
    return (IsLetter(path[0]) && path[1] == u':' && path[2] == u'\\') || (path[0] == u'\\' && path[1] == u'\\');
}

// A share's path names a server and a share, and the share is no door to
// a server's pipes or mailslots; "\\.\" and "\\?\" are Windows' own
// namespaces (devices, volumes, pipes), not shares.
bool IsAShareOfFiles(const char16_t* path)
{
    const char16_t* const server = path + 2;
    const char16_t* const serverEnd = NextSeparator(server);
    if (serverEnd == server || *serverEnd == 0 || IsAsciiName(server, serverEnd, ".") ||
        IsAsciiName(server, serverEnd, "?")) {
        return false;
    }
    const char16_t* const share = serverEnd + 1;
    const char16_t* const shareEnd = NextSeparator(share);
    return shareEnd != share && *shareEnd != 0 && !IsAsciiName(share, shareEnd, "pipe") &&
           !IsAsciiName(share, shareEnd, "mailslot");
}

// Windows' device names, which name the device in any folder: with any
// extension too before Windows 11 ("C:\Logs\COM1.log" is the serial port
// there), so such a name is refused on every release alike.
bool IsADeviceName(const char16_t* begin, const char16_t* end)
{
    const char16_t* stem = begin;
    while (stem < end && *stem != u'.') ++stem;
    while (stem > begin && (stem[-1] == u' ')) --stem;
    static const char* const DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
    for (const char* name : DEVICES) {
        if (IsAsciiName(begin, stem, name)) return true;
    }
    if (stem - begin != 4 || !(IsAsciiName(begin, begin + 3, "com") || IsAsciiName(begin, begin + 3, "lpt"))) {
        return false;
    }
    const char16_t digit = begin[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

// Only a file's name: no stream (a colon past the drive's), no wildcard,
// no control character, and a name at the end, which is no device.
bool NamesAPlainFile(const char16_t* full)
{
    const char16_t* name = full;
    for (const char16_t* unit = full; *unit != 0; ++unit) {
        const char16_t at = *unit;
        const bool drivesColon = unit == full + 1 && IsLetter(full[0]);
        if (at < 0x20 || at == u'*' || at == u'?' || at == u'"' || at == u'<' || at == u'>' || at == u'|' ||
            (at == u':' && !drivesColon)) {
            return false;
        }
        if (at == u'\\') name = unit + 1;
    }
    const char16_t* end = name;
    while (*end != 0) ++end;
    return end != name && !IsADeviceName(name, end);
}

bool SamePath(const char16_t* a, const char16_t* b)
{
    return os::lstrcmpiW(a, b) == 0;
}

// One of the files the package runs or reads: what it holds must never
// gain a line.
bool IsAPackageFile(const char16_t* full, const char16_t* launcher, const char16_t* folder)
{
    if (SamePath(full, launcher)) {
        return true;
    }
    static const char16_t* const NAMES[] = {u"drvsetup.ini", u"dpinst.exe", u"dpinst64.exe"};
    for (const char16_t* name : NAMES) {
        InstallerPathText file;
        if (TextCopy(file, folder) == TEXT_OK && TextAppend(file, name) == TEXT_OK && SamePath(full, file)) {
            return true;
        }
    }
    return false;
}

}  // namespace

LogPathVerdict CheckLogPath(const char16_t* path, const char16_t* launcher, const char16_t* folder,
                            InstallerPathText& full)
{
    full[0] = 0;
    if (!IsFullPath(path)) {
        return LogPathVerdict::NOT_FULL;
    }
    // The form Windows opens: "." and ".." resolved, "/" as "\", and on
    // older releases a device's name as "\\.\NAME".
    const os::DWORD length = os::GetFullPathNameW(path, os::PATH_UNITS, full, nullptr);
    if (length == 0) {
        return LogPathVerdict::NOT_A_FILE;
    }
    if (length >= os::PATH_UNITS) {
        full[0] = 0;
        return LogPathVerdict::TOO_LONG;
    }
    LogPathVerdict verdict = LogPathVerdict::USABLE;
    if (!IsFullPath(full) || (full[0] == u'\\' && !IsAShareOfFiles(full)) || !NamesAPlainFile(full)) {
        verdict = LogPathVerdict::NOT_A_FILE;
    } else if (IsAPackageFile(full, launcher, folder)) {
        verdict = LogPathVerdict::PACKAGE_FILE;
    } else {
        // A short name ("DPINST~1.EXE") of a file that exists is the file.
        InstallerPathText longForm;
        const os::DWORD longLength = os::GetLongPathNameW(full, longForm, os::PATH_UNITS);
        if (longLength != 0 && longLength < os::PATH_UNITS && IsAPackageFile(longForm, launcher, folder)) {
            verdict = LogPathVerdict::PACKAGE_FILE;
        }
    }
    if (verdict != LogPathVerdict::USABLE) {
        full[0] = 0;
    }
    return verdict;
}
