#include "launcher/run_log.h"

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "text/fixed_wide_text.h"

namespace {

// A line: the time, the run's mark, a shown line's "| ", a message of at
// most 511 units at three bytes a unit, CR LF; and the mark that says UTF-8.
constexpr std::uint32_t LINE_BYTES = 2048;
constexpr char UTF8_MARK[] = {'\xEF', '\xBB', '\xBF'};

// Far past any end the log will reach, so that holding it never stands in
// the way of an append: only the first line of each run takes it.
constexpr os::DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFFu;

char* Digits(char* cursor, unsigned value, int count)
{
    for (int index = count - 1; index >= 0; --index) {
        cursor[index] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return cursor + count;
}

// "2026-12-14 21:36:30 "
char* Stamp(char* cursor)
{
    os::SYSTEMTIME now;
    os::GetLocalTime(&now);
    cursor = Digits(cursor, now.wYear, 4);
    *cursor++ = '-';
    cursor = Digits(cursor, now.wMonth, 2);
    *cursor++ = '-';
    cursor = Digits(cursor, now.wDay, 2);
    *cursor++ = ' ';
    cursor = Digits(cursor, now.wHour, 2);
    *cursor++ = ':';
    cursor = Digits(cursor, now.wMinute, 2);
    *cursor++ = ':';
    cursor = Digits(cursor, now.wSecond, 2);
    *cursor++ = ' ';
    return cursor;
}

const char16_t* EndOf(const char16_t* text)
{
    while (*text != 0) ++text;
    return text;
}

void StopLogging(RunLog& log, os::DWORD error)
{
    ConsoleRecordTo(nullptr, nullptr);
    os::CloseHandle(log.file);
    log.file = nullptr;
    ConsolePrint("\nWriting to the log failed (%d): the rest of this run is not logged.\n",
                 static_cast<std::int32_t>(error));
}

// The mark that says UTF-8 goes first in a new file. Whoever writes first
// decides, under a lock that every run's first line takes, so that two runs
// starting a log at once write it once.
bool LogIsNew(RunLog& log, os::OVERLAPPED& lock, bool& locked)
{
    lock = os::OVERLAPPED{};
    lock.OffsetHigh = LOCK_OFFSET_HIGH;
    locked = os::LockFileEx(log.file, os::LOCK_EXCLUSIVE, 0, 1, 0, &lock) != 0;
    os::DWORD sizeHigh = 0;
    const os::DWORD size = os::GetFileSize(log.file, &sizeHigh);
    // Unknown is not new: a mark in the middle would be worse than none.
    return size == 0 && sizeHigh == 0;
}

// One line, written whole in one write, so that runs appending to the same
// log at once never cut or mix a line.
void WriteLine(RunLog& log, const char* shownMark, const char16_t* text, const char16_t* end)
{
    if (log.file == nullptr) {
        return;
    }
    char bytes[LINE_BYTES];
    char* cursor = bytes;
    os::OVERLAPPED lock;
    bool locked = false;
    if (log.first) {
        log.first = false;
        if (LogIsNew(log, lock, locked)) {
            for (const char unit : UTF8_MARK) *cursor++ = unit;
        }
    }
    cursor = Stamp(cursor);
    cursor += Utf8Bytes(log.run, EndOf(log.run), cursor, 64);
    *cursor++ = ' ';
    for (; *shownMark != 0; ++shownMark) *cursor++ = *shownMark;
    const char* const limit = bytes + LINE_BYTES - 2;
    cursor += Utf8Bytes(text, end, cursor, static_cast<std::uint32_t>(limit - cursor));
    *cursor++ = '\r';
    *cursor++ = '\n';
    const os::DWORD count = static_cast<os::DWORD>(cursor - bytes);
    os::DWORD written = 0;
    const bool wrote = os::WriteFile(log.file, bytes, count, &written) != 0 && written == count;
    const os::DWORD error = wrote ? 0 : os::GetLastError();
    if (locked) {
        os::UnlockFileEx(log.file, 0, 1, 0, &lock);
    }
    if (!wrote) {
        StopLogging(log, error);
    }
}

// Each line of a message as it is shown: a line the last message left open
// is already logged, so the line feed that ends it is no line of its own,
// nor is what follows a final line feed.
void Record(void* context, const char16_t* message, bool shown)
{
    RunLog& log = *static_cast<RunLog*>(context);
    if (!shown) {
        WriteLine(log, "", message, EndOf(message));
        return;
    }
    bool firstLine = true;
    for (const char16_t* start = message;; firstLine = false) {
        const char16_t* end = start;
        while (*end != 0 && *end != u'\n') ++end;
        const bool last = *end == 0;
        const bool endsLoggedLine = firstLine && log.midLine && end == start && !last;
        if (!(last && end == start) && !endsLoggedLine) {
            WriteLine(log, "| ", start, end);
        }
        if (last) {
            log.midLine = end != start;
            return;
        }
        start = end + 1;
    }
}

// The launcher's status in words, as a deployment tool's reader wants it.
const char* StatusInWords(int status)
{
    switch (status) {
    case LAUNCH_COMPLETED: return "the driver installer has run.";
    case LAUNCH_UNSUPPORTED: return "this is not Windows 2000 or later, or its version could not be read.";
    case LAUNCH_NO_INSTALLER: return "no driver installer suits this system.";
    case LAUNCH_LINE_TOO_LONG:
    case LAUNCH_START_FAILED:
    case LAUNCH_NO_INSTALLER_PATH: return "the driver installer could not be started.";
    case LAUNCH_WAIT_FAILED: return "the driver installer may still be running.";
    case LAUNCH_RESULT_UNREADABLE: return "the driver installer has run, but how it ended could not be read.";
    case LAUNCH_WOULD_START_ITSELF:
        return "the driver installer in this folder is a build of drvsetup.exe: nothing was started.";
    case LAUNCH_INSTALL_FAILED:
        return "a driver package could not be installed, or the driver installer may have crashed or been "
               "stopped: see the line above and DPINST.LOG in the Windows folder.";
    case LAUNCH_RESTART_NEEDED: return "the drivers are installed: restart Windows to finish.";
    default: return "see the lines above.";
    }
}

}  // namespace

std::uint32_t Utf8Bytes(const char16_t* units, const char16_t* end, char* bytes, std::uint32_t capacity)
{
    std::uint32_t count = 0;
    while (units < end) {
        std::uint32_t code = *units++;
        if (code >= 0xD800 && code <= 0xDBFF && units < end && *units >= 0xDC00 && *units <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (*units++ - 0xDC00u);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;  // a lone surrogate
        }
        const std::uint32_t size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (capacity - count < size) {
            break;
        }
        if (size == 1) {
            bytes[count++] = static_cast<char>(code);
            continue;
        }
        // The lead byte: as many high bits as bytes, then the top bits.
        const std::uint32_t lead = (0xF00u >> size) & 0xF0u;
        bytes[count++] = static_cast<char>(lead | (code >> (6 * (size - 1))));
        for (std::uint32_t index = size - 1; index > 0; --index) {
            bytes[count++] = static_cast<char>(0x80u | ((code >> (6 * (index - 1))) & 0x3Fu));
        }
    }
    return count;
}

bool StartRunLog(RunLog& log, const char16_t* path)
{
    // Appending only, shared with every other reader and writer: each write
    // lands whole at the end, whoever else appends.
    log.file = os::CreateFileW(path, os::ACCESS_APPEND_DATA | os::ACCESS_READ_FILE_DATA | os::ACCESS_SYNCHRONIZE,
                               os::SHARE_ALL, nullptr, os::OPEN_OR_CREATE_FILE, os::NORMAL_FILE, nullptr);
    if (log.file == nullptr) {
        const os::DWORD error = os::GetLastError();
        ConsolePrint("The log \"%s\" cannot be opened (%d): this run is not logged.\n", path,
                     static_cast<std::int32_t>(error));
        return false;
    }
    log.midLine = false;
    log.first = true;
    char16_t computer[os::COMPUTER_NAME_UNITS];
    os::DWORD size = os::COMPUTER_NAME_UNITS;
    if (os::GetComputerNameW(computer, &size) == 0) {
        TextCopy(computer, os::COMPUTER_NAME_UNITS, u"?");
    }
    TextFormat(log.run, u"%s #%d", computer, static_cast<std::int32_t>(os::GetCurrentProcessId()));
    // The account as Windows names it to the process; a variable that is not
    // set shows as written.
    char16_t account[128];
    const os::DWORD needed = os::ExpandEnvironmentStringsW(u"%USERDOMAIN%\\%USERNAME%", account, 128);
    if (needed == 0 || needed > 128) {
        TextCopy(account, 128, u"?");
    }
    // The settings file was found in this folder, so it can be read.
    char16_t folder[os::PATH_UNITS];
    const os::DWORD length = os::GetModuleFileNameW(nullptr, folder, os::PATH_UNITS);
    std::uint32_t folderLength = 0;
    for (std::uint32_t index = 0; index < length && index < os::PATH_UNITS; ++index) {
        if (folder[index] == u'\\') folderLength = index + 1;
    }
    folder[folderLength] = 0;
    ConsoleRecordTo(Record, &log);
    ConsoleNote("drvsetup.exe %s started by %s on %s in %s", u"" DRVSETUP_VERSION, account, computer, folder);
    return true;
}

void EndRunLog(RunLog& log, int status)
{
    // The words are ASCII, as the formats are, and hold no directive.
    char format[256] = "drvsetup.exe ended with status %d: ";
    std::uint32_t length = 0;
    while (format[length] != 0) ++length;
    for (const char* words = StatusInWords(status); *words != 0 && length < sizeof format - 1; ++words) {
        format[length++] = *words;
    }
    format[length] = 0;
    ConsoleNote(format, static_cast<std::int32_t>(status));
    ConsoleRecordTo(nullptr, nullptr);
    if (log.file != nullptr) {
        os::CloseHandle(log.file);
        log.file = nullptr;
    }
}
