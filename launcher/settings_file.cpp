#include "launcher/settings_file.h"

#include <cstdint>

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "platform/platform.h"

namespace {

const char16_t* const SECTION = u"drvsetup";
const char16_t* const ARGUMENTS_KEY = u"arguments";
const char16_t* const LOG_KEY = u"log";

// Room for the names of the keys we know, many times over.
constexpr std::uint32_t KEY_LIST_UNITS = 128;

char16_t Lower(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Profile keys are names compared ignoring case, as Windows compares them.
bool SameKey(const char16_t* a, const char16_t* b)
{
    for (; Lower(*a) == Lower(*b); ++a, ++b) {
        if (*a == 0) return true;
    }
    return false;
}

// The settings file's path: drvsetup.ini in the running executable's folder.
// False when that folder cannot be read or is too deep for the file's path:
// the installer's path, made from the same folder, reports that, and no
// program could read a file there.
bool SettingsPath(InstallerPathText& path)
{
    const os::DWORD length = os::GetModuleFileNameW(nullptr, path, os::PATH_UNITS);
    if (length == 0 || length >= os::PATH_UNITS) {
        return false;
    }
    std::uint32_t folderLength = 0;
    for (std::uint32_t index = 0; index < length; ++index) {
        if (path[index] == u'\\') folderLength = index + 1;
    }
    if (folderLength == 0) {
        return false;
    }
    path[folderLength] = 0;
    return TextAppend(path, u"drvsetup.ini") == TEXT_OK;
}

// A drive's folder ("C:\...") or a share ("\\server\..."): what every
// process reads alike, whatever its current folder.
bool IsFullPath(const char16_t* path)
{
    const bool drive = ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
                       path[1] == u':' && path[2] == u'\\';
    return drive || (path[0] == u'\\' && path[1] == u'\\');
}

// The log from the file, expanded, in `settings.log`; left empty, with one
// line saying why, when it cannot be used.
void ReadLog(Settings& settings, const InstallerPathText& path)
{
    InstallerPathText written;
    const os::DWORD length =
        os::GetPrivateProfileStringW(SECTION, LOG_KEY, u"", written, os::PATH_UNITS, path);
    if (length == 0) {
        return;  // no log asked for
    }
    // A value that fills the buffer may have been cut.
    const os::DWORD needed = length + 1 < os::PATH_UNITS
                                 ? os::ExpandEnvironmentStringsW(written, settings.log, os::PATH_UNITS)
                                 : os::PATH_UNITS + 1;
    if (needed == 0 || needed > os::PATH_UNITS) {
        settings.log[0] = 0;
        ConsolePrint("The log's path in the settings file is longer than 259 characters: this run is not "
                     "logged.\n");
        return;
    }
    if (!IsFullPath(settings.log)) {
        // An unset variable stays as written; an empty one leaves "\name".
        ConsolePrint("The log \"%s\" is not a full path: this run is not logged.\n", settings.log);
        settings.log[0] = 0;
    }
}

}  // namespace

int ReadSettings(Settings& settings)
{
    settings.arguments[0] = 0;
    settings.log[0] = 0;
    InstallerPathText path;
    if (!SettingsPath(path)) {
        return LAUNCH_COMPLETED;
    }
    if (os::GetFileAttributesW(path) == os::NO_FILE_ATTRIBUTES) {
        const os::DWORD error = os::GetLastError();
        if (error == os::ERROR_CODE_FILE_NOT_FOUND || error == os::ERROR_CODE_PATH_NOT_FOUND) {
            return LAUNCH_COMPLETED;  // no settings: the launcher as it always was
        }
        ConsolePrint("The settings file \"%s\" cannot be read (%d).\n", path, static_cast<std::int32_t>(error));
        return LAUNCH_NO_INSTALLER_PATH;
    }
    // Every key of the section, each ended by a zero, the list by another.
    // A misspelt key or section would otherwise be left out unnoticed.
    char16_t keys[KEY_LIST_UNITS];
    const os::DWORD listed = os::GetPrivateProfileStringW(SECTION, nullptr, u"", keys, KEY_LIST_UNITS, path);
    if (listed == 0) {
        ConsolePrint("The settings file \"%s\" sets nothing in a [drvsetup] section.\n", path);
        return LAUNCH_NO_INSTALLER_PATH;
    }
    for (const char16_t* key = keys; *key != 0;) {
        if (!SameKey(key, ARGUMENTS_KEY) && !SameKey(key, LOG_KEY)) {
            ConsolePrint("The settings file \"%s\" has a setting drvsetup.exe does not know: %s\n", path, key);
            return LAUNCH_NO_INSTALLER_PATH;
        }
        while (*key != 0) ++key;
        ++key;
    }
    if (listed + 2 >= KEY_LIST_UNITS) {
        // Cut: the known names twice over do not fill it.
        ConsolePrint("The settings file \"%s\" has more settings than drvsetup.exe knows.\n", path);
        return LAUNCH_NO_INSTALLER_PATH;
    }
    const os::DWORD length = os::GetPrivateProfileStringW(SECTION, ARGUMENTS_KEY, u"", settings.arguments,
                                                          LAUNCHER_TEXT_UNITS, path);
    if (length + 1 >= LAUNCHER_TEXT_UNITS) {
        // Filled, so perhaps cut; with the installer's name it would not fit anyway.
        ConsolePrint("The arguments in the settings file are too long for the installer.\n");
        return LAUNCH_LINE_TOO_LONG;
    }
    ReadLog(settings, path);
    return LAUNCH_COMPLETED;
}
