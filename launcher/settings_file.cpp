#include "launcher/settings_file.h"

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "text/ascii_name.h"
#include "text/utf8.h"

namespace {

// A line's text, [begin, end).
struct Span {
    const char16_t* begin;
    const char16_t* end;
};

bool IsBlank(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

Span Trimmed(Span span)
{
    while (span.begin < span.end && IsBlank(*span.begin)) ++span.begin;
    while (span.end > span.begin && IsBlank(span.end[-1])) --span.end;
    return span;
}

void CopySpan(Span span, char16_t* destination)
{
    for (; span.begin < span.end; ++span.begin) *destination++ = *span.begin;
    *destination = 0;
}

// The first reason is the one said; later lines may still name the log.
void Refuse(Settings& settings, SettingsProblem problem, std::uint32_t line, Span key = {nullptr, nullptr})
{
    if (settings.problem != SettingsProblem::NONE) {
        return;
    }
    settings.problem = problem;
    settings.line = line;
    if (key.begin != nullptr) {
        const bool cut = key.end - key.begin > static_cast<std::ptrdiff_t>(SHOWN_KEY_UNITS);
        CopySpan({key.begin, cut ? key.begin + SHOWN_KEY_UNITS : key.end}, settings.key);
        if (cut) TextAppend(settings.key, sizeof settings.key / sizeof settings.key[0], u"...");
    }
}

// The file's bytes, at most SETTINGS_FILE_BYTES of them; false with the
// problem set when they cannot be had, or there are more.
bool ReadBytes(Settings& settings, os::HANDLE file, char (&bytes)[SETTINGS_FILE_BYTES + 1], std::uint32_t& count)
{
    count = 0;
    for (;;) {
        os::DWORD read = 0;
        if (os::ReadFile(file, bytes + count, static_cast<os::DWORD>(sizeof bytes - count), &read) == 0) {
            settings.error = os::GetLastError();
            Refuse(settings, SettingsProblem::UNREADABLE, 0);
            return false;
        }
        if (read == 0) {
            return true;
        }
        count += read;
        if (count > SETTINGS_FILE_BYTES) {
            Refuse(settings, SettingsProblem::TOO_LARGE, 0);
            return false;
        }
    }
}

// The file's text: UTF-16 by its mark (either byte order), UTF-8 when its
// bytes are UTF-8 (its mark, if any, decoded as U+FEFF), otherwise the
// system's ANSI code page. Notepad saves each of these. Returns its length.
std::uint32_t DecodedText(const char* bytes, std::uint32_t count, char16_t* text, std::uint32_t capacity)
{
    const unsigned char* const at = reinterpret_cast<const unsigned char*>(bytes);
    std::uint32_t length = 0;
    if (count >= 2 && ((at[0] == 0xFF && at[1] == 0xFE) || (at[0] == 0xFE && at[1] == 0xFF))) {
        const std::uint32_t high = at[0] == 0xFF ? 1 : 0;  // which byte of a unit is its high one
        for (std::uint32_t index = 2; index + 1 < count; index += 2) {
            text[length++] = static_cast<char16_t>(at[index + high] << 8 | at[index + 1 - high]);
        }
        return length;
    }
    if (Utf8Units(bytes, count, text, capacity, length)) {
        return length;
    }
    // UTF-8's mark before bytes that are no UTF-8 (an ANSI editor's change
    // to a file saved as UTF-8) is no part of the text.
    const std::uint32_t mark = count >= 3 && at[0] == 0xEF && at[1] == 0xBB && at[2] == 0xBF ? 3 : 0;
    const int units =
        os::AnsiToWide(bytes + mark, static_cast<int>(count - mark), text, static_cast<int>(capacity));
    return units > 0 ? static_cast<std::uint32_t>(units) : 0;
}

bool HasControlUnit(Span span)
{
    for (; span.begin < span.end; ++span.begin) {
        if ((*span.begin < 0x20 && *span.begin != u'\t') || *span.begin == 0x7F) return true;
    }
    return false;
}

// A value as written, without the pair of double quotes around the whole of
// it, if there is one (as Windows' own reader of such files takes them off).
Span ValueOf(Span value)
{
    if (value.end - value.begin >= 2 && *value.begin == u'"' && value.end[-1] == u'"') {
        return {value.begin + 1, value.end - 1};
    }
    return value;
}

struct Reading {
    bool inSection = false;
    bool sawSection = false;
    bool anySet = false;
    bool argumentsSet = false;
    bool logSet = false;
    bool logTwice = false;
    InstallerPathText log = {};  // as written
};

void ReadSetting(Settings& settings, Reading& reading, Span line, std::uint32_t number)
{
    const char16_t* equals = line.begin;
    while (equals < line.end && *equals != u'=') ++equals;
    const Span key = Trimmed({line.begin, equals});
    if (equals == line.end || key.begin == key.end || HasControlUnit(line)) {
        Refuse(settings, SettingsProblem::NOT_A_SETTING, number);
        return;
    }
    const bool isArguments = IsAsciiName(key.begin, key.end, "arguments");
    const bool isLog = IsAsciiName(key.begin, key.end, "log");
    if (!isArguments && !isLog) {
        Refuse(settings, SettingsProblem::UNKNOWN_KEY, number, key);
        return;
    }
    bool& set = isArguments ? reading.argumentsSet : reading.logSet;
    if (set) {
        // Which of the two was meant is not known: neither is used.
        reading.logTwice = reading.logTwice || isLog;
        Refuse(settings, SettingsProblem::KEY_TWICE, number, key);
        return;
    }
    set = true;
    reading.anySet = true;
    const Span value = ValueOf(Trimmed({equals + 1, line.end}));
    const std::ptrdiff_t length = value.end - value.begin;
    if (isArguments) {
        // With the installer's name before them they could never fit.
        if (length >= static_cast<std::ptrdiff_t>(LAUNCHER_TEXT_UNITS - 1)) {
            Refuse(settings, SettingsProblem::ARGUMENTS_TOO_LONG, number);
            return;
        }
        CopySpan(value, settings.arguments);
        return;
    }
    if (length >= static_cast<std::ptrdiff_t>(os::PATH_UNITS)) {
        settings.logTooLong = true;
        return;
    }
    CopySpan(value, reading.log);
}

void ReadLines(Settings& settings, Reading& reading, const char16_t* text, std::uint32_t length)
{
    const char16_t* const end = text + length;
    if (text < end && *text == u'\uFEFF') ++text;  // UTF-8's mark, decoded
    std::uint32_t number = 0;
    while (text < end) {
        const char16_t* lineEnd = text;
        while (lineEnd < end && *lineEnd != u'\r' && *lineEnd != u'\n') ++lineEnd;
        const Span line = Trimmed({text, lineEnd});
        ++number;
        text = lineEnd;
        // CR LF, LF or CR ends a line.
        if (text < end && *text == u'\r') ++text;
        if (text < end && *text == u'\n') ++text;
        if (line.begin == line.end || *line.begin == u';' || *line.begin == u'#') {
            continue;
        }
        if (*line.begin == u'[') {
            const char16_t* close = line.begin;
            while (close < line.end && *close != u']') ++close;
            const Span name = Trimmed({line.begin + 1, close});
            const bool ours = IsAsciiName(name.begin, name.end, "drvsetup");
            if (ours && reading.sawSection) {
                Refuse(settings, SettingsProblem::SECTION_TWICE, number);
                reading.inSection = false;
                continue;
            }
            reading.inSection = ours;
            reading.sawSection = reading.sawSection || ours;
            continue;
        }
        if (reading.inSection) {
            ReadSetting(settings, reading, line, number);
        }
    }
}

// The log from the file, expanded and checked, in `settings.log`.
void ExpandLog(Settings& settings, const Reading& reading, const LauncherLocation& launcher)
{
    if (!reading.logSet || reading.logTwice || settings.logTooLong || reading.log[0] == 0) {
        return;
    }
    const os::DWORD needed = os::ExpandEnvironmentStringsW(reading.log, settings.logAsWritten, os::PATH_UNITS);
    if (needed == 0 || needed > os::PATH_UNITS) {
        settings.logTooLong = true;  // what was written of it is never used
        return;
    }
    settings.logVerdict = CheckLogPath(settings.logAsWritten, launcher.path, launcher.folder, settings.log);
}

int StatusFor(SettingsProblem problem)
{
    if (problem == SettingsProblem::NONE) return LAUNCH_COMPLETED;
    return problem == SettingsProblem::ARGUMENTS_TOO_LONG ? LAUNCH_LINE_TOO_LONG : LAUNCH_NO_INSTALLER_PATH;
}

}  // namespace

int ReadSettings(Settings& settings, const LauncherLocation& launcher)
{
    settings = Settings{};
    // No program could read a file in a folder too deep for its path, and
    // the installer's path, made from the same folder, says why.
    if (launcher.folder[0] == 0 || TextCopy(settings.file, launcher.folder) != TEXT_OK ||
        TextAppend(settings.file, u"drvsetup.ini") != TEXT_OK) {
        return LAUNCH_COMPLETED;
    }
    const os::HANDLE file = os::CreateFileW(settings.file, os::ACCESS_READ_DATA, os::SHARE_ALL, nullptr,
                                            os::OPEN_EXISTING_FILE, os::NORMAL_FILE, nullptr);
    if (file == nullptr) {
        settings.error = os::GetLastError();
        if (settings.error == os::ERROR_CODE_FILE_NOT_FOUND || settings.error == os::ERROR_CODE_PATH_NOT_FOUND) {
            return LAUNCH_COMPLETED;  // no settings: the launcher as it always was
        }
        Refuse(settings, SettingsProblem::UNREADABLE, 0);
        return LAUNCH_NO_INSTALLER_PATH;
    }
    char bytes[SETTINGS_FILE_BYTES + 1];
    std::uint32_t count = 0;
    const bool read = ReadBytes(settings, file, bytes, count);
    os::CloseHandle(file);
    if (!read) {
        return LAUNCH_NO_INSTALLER_PATH;
    }
    char16_t text[SETTINGS_FILE_BYTES];
    const std::uint32_t length = DecodedText(bytes, count, text, SETTINGS_FILE_BYTES);
    Reading reading;
    ReadLines(settings, reading, text, length);
    if (!reading.anySet) {
        Refuse(settings, SettingsProblem::NOTHING_SET, 0);
    }
    ExpandLog(settings, reading, launcher);
    if (settings.problem != SettingsProblem::NONE) {
        settings.arguments[0] = 0;
    }
    return StatusFor(settings.problem);
}

void SayLogProblem(const Console& console, const Settings& settings)
{
    if (settings.logTooLong || settings.logVerdict == LogPathVerdict::TOO_LONG) {
        ConsolePrint(console, "The log's path in the settings file is longer than 259 characters: this run is not logged.\n");
        return;
    }
    const char* format = nullptr;
    switch (settings.logVerdict) {
    case LogPathVerdict::NOT_FULL:
        // An unset variable stays as written; an empty one leaves "\name".
        format = "The log \"%s\" is not a full path: this run is not logged.\n";
        break;
    case LogPathVerdict::NOT_A_FILE:
        format = "The log \"%s\" is not a file on a drive or a share: this run is not logged.\n";
        break;
    case LogPathVerdict::PACKAGE_FILE:
        format = "The log \"%s\" is one of the package's own files: this run is not logged.\n";
        break;
    case LogPathVerdict::USABLE:
    case LogPathVerdict::TOO_LONG:
        break;
    }
    if (format != nullptr) {
        ConsolePrint(console, format, settings.logAsWritten);
    }
}

void SaySettingsProblem(const Console& console, const Settings& settings)
{
    const char16_t* const file = settings.file;
    const std::int32_t line = static_cast<std::int32_t>(settings.line);
    switch (settings.problem) {
    case SettingsProblem::NONE:
        break;
    case SettingsProblem::UNREADABLE:
        ConsolePrint(console, "The settings file \"%s\" cannot be read (%d).\n", file, static_cast<std::int32_t>(settings.error));
        break;
    case SettingsProblem::TOO_LARGE:
        ConsolePrint(console, "The settings file \"%s\" is larger than a settings file may be (%d bytes).\n", file,
                     static_cast<std::int32_t>(SETTINGS_FILE_BYTES));
        break;
    case SettingsProblem::NOTHING_SET:
        ConsolePrint(console, "The settings file \"%s\" sets nothing in a [drvsetup] section.\n", file);
        break;
    case SettingsProblem::NOT_A_SETTING:
        ConsolePrint(console, "The settings file \"%s\" has a line that is not a setting in its [drvsetup] section: line %d.\n",
                     file, line);
        break;
    case SettingsProblem::UNKNOWN_KEY:
        ConsolePrint(console, "The settings file \"%s\" has a setting drvsetup.exe does not know: %s.\n", file, settings.key);
        break;
    case SettingsProblem::KEY_TWICE:
        ConsolePrint(console, "The settings file \"%s\" sets %s twice: line %d.\n", file, settings.key, line);
        break;
    case SettingsProblem::SECTION_TWICE:
        ConsolePrint(console, "The settings file \"%s\" has a second [drvsetup] section: line %d.\n", file, line);
        break;
    case SettingsProblem::ARGUMENTS_TOO_LONG:
        ConsolePrint(console, "The arguments in the settings file are too long for the installer.\n");
        break;
    }
}
