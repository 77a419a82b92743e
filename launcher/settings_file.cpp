#include "launcher/settings_file.h"

#include <cstdint>

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "platform/platform.h"

namespace {

const char16_t* const SECTION = u"drvsetup";
const char16_t* const ARGUMENTS_KEY = u"arguments";
const char16_t* const LOG_KEY = u"log";

// Room for the names of the keys we know, many times over. A longer list
// is cut, its last name with it, which no key we know is then.
constexpr std::uint32_t KEY_LIST_UNITS = 256;

// The value of `key` in the [drvsetup] section (nullptr: the list of its
// keys), empty where it is not set; its length, as Windows counts it.
os::DWORD ReadValue(const char16_t* path, const char16_t* key, char16_t* value, os::DWORD capacity)
{
    return os::GetPrivateProfileStringW(SECTION, key, u"", value, capacity, path);
}

// Profile keys are names compared ignoring case, as Windows compares them.
bool SameKey(const char16_t* a, const char16_t* b)
{
    return os::lstrcmpiW(a, b) == 0;
}

// The settings file's path: drvsetup.ini in the running executable's folder
// (kept in `folder`). False when that folder cannot be read or is too deep
// for the file's path: the installer's path, made from the same folder,
// reports that, and no program could read a file there.
bool SettingsPath(InstallerPathText& path, InstallerPathText& folder)
{
    const os::DWORD length = os::GetModuleFileNameW(nullptr, path, os::PATH_UNITS);
    if (length == 0 || length >= os::PATH_UNITS) {
        return false;
    }
    InstallerFolder(path, folder);
    return folder[0] != 0 && TextCopy(path, folder) == TEXT_OK && TextAppend(path, u"drvsetup.ini") == TEXT_OK;
}

// A drive's folder ("C:\...") or a share ("\\server\..."): what every
// process reads alike, whatever its current folder.
bool IsFullPath(const char16_t* path)
{
    return (path[0] != 0 && path[1] == u':' && path[2] == u'\\') || (path[0] == u'\\' && path[1] == u'\\');
}

// The log from the file, expanded, in `settings.log`; left empty, with one
// line saying why, when it cannot be used.
void ReadLog(Settings& settings, const InstallerPathText& path)
{
    // One unit more than a path may have: a value that fills it may be cut.
    char16_t written[os::PATH_UNITS + 1];
    const os::DWORD length =
        ReadValue(path, LOG_KEY, written, os::PATH_UNITS + 1);
    if (length == 0) {
        return;  // no log asked for
    }
    const os::DWORD needed = length < os::PATH_UNITS
                                 ? os::ExpandEnvironmentStringsW(written, settings.log, os::PATH_UNITS)
                                 : os::PATH_UNITS + 1;
    if (needed - 1 >= os::PATH_UNITS) {  // failed (0), or too long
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
    if (!SettingsPath(path, settings.folder)) {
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
    const os::DWORD listed = ReadValue(path, nullptr, keys, KEY_LIST_UNITS);
    if (listed == 0) {
        ConsolePrint("The settings file \"%s\" sets nothing in a [drvsetup] section.\n", path);
        return LAUNCH_NO_INSTALLER_PATH;
    }
    for (const char16_t* key = keys; *key != 0;) {
        if (!SameKey(key, ARGUMENTS_KEY) && !SameKey(key, LOG_KEY)) {
            ConsolePrint("The settings file \"%s\" has a setting drvsetup.exe does not know: %s.\n", path, key);
            return LAUNCH_NO_INSTALLER_PATH;
        }
        while (*key != 0) ++key;
        ++key;
    }
    const os::DWORD length = ReadValue(path, ARGUMENTS_KEY, settings.arguments, LAUNCHER_TEXT_UNITS);
    if (length + 1 >= LAUNCHER_TEXT_UNITS) {
        // Filled, so perhaps cut; with the installer's name it would not fit anyway.
        ConsolePrint("The arguments in the settings file are too long for the installer.\n");
        return LAUNCH_LINE_TOO_LONG;
    }
    ReadLog(settings, path);
    return LAUNCH_COMPLETED;
}
