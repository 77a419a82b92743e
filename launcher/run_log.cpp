#include "launcher/run_log.h"

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "text/fixed_wide_text.h"
#include "text/utf8.h"

namespace {

// A line: CR LF when the file's last line was left open, the mark that says
// UTF-8, the time with its offset, the run's mark (a computer's name of 15
// units and a process number), "| " before a shown line, a message at its
// longest once escaped, CR LF: no line is ever cut.
constexpr std::uint32_t STAMP_BYTES = 26;  // "2026-12-14 21:36:30+01:00 "
constexpr std::uint32_t RUN_MARK_BYTES = 64;
constexpr std::uint32_t LINE_BYTES =
    2 + 3 + STAMP_BYTES + RUN_MARK_BYTES + 1 + 2 + LOGGED_BYTES_PER_UNIT * CONSOLE_MESSAGE_UNITS + 2;
constexpr char UTF8_MARK[] = {'\xEF', '\xBB', '\xBF'};

// Every run takes this lock for each line it writes, one run at a time:
// Windows appends a write whole at the end, but Wine finds the end and then
// writes there, two steps between which another run's line can land, to be
// written over. It lies far past any end the log will reach, so that holding
// it never stands in the way of a program that only reads the log.
constexpr os::DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFFu;
// Anyone who can read the log can take the lock too, and hold it. A run
// holds it for one write, so it is asked for again a while, never waited
// on: the log must never hold an install up for longer than this.
constexpr int LOCK_ATTEMPTS = 100;
constexpr os::DWORD LOCK_RETRY_MILLISECONDS = 50;

char* Digits(char* cursor, unsigned value, int count)
{
    for (int index = count - 1; index >= 0; --index) {
        cursor[index] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return cursor + count;
}

// -1, 0 or 1: the day of `a` before, the same as or after that of `b`.
int CompareDays(const os::SYSTEMTIME& a, const os::SYSTEMTIME& b)
{
    const os::WORD left[] = {a.wYear, a.wMonth, a.wDay};
    const os::WORD right[] = {b.wYear, b.wMonth, b.wDay};
    for (int index = 0; index < 3; ++index) {
        if (left[index] != right[index]) return left[index] < right[index] ? -1 : 1;
    }
    return 0;
}

// "2026-12-14 21:36:30+01:00 ": the local time and how far it is from UTC,
// since a fleet spans time zones; where the zone cannot be had, UTC itself,
// "2026-12-14 20:36:30Z ".
char* Stamp(char* cursor)
{
    os::SYSTEMTIME universal;
    os::GetSystemTime(&universal);
    os::SYSTEMTIME local;
    const bool zoned = os::SystemTimeToLocalTime(&universal, &local) != 0;
    const os::SYSTEMTIME& shown = zoned ? local : universal;
    const os::WORD fields[] = {shown.wYear, shown.wMonth, shown.wDay, shown.wHour, shown.wMinute, shown.wSecond};
    const char separators[] = "-- ::";
    for (int index = 0; index < 6; ++index) {
        cursor = Digits(cursor, fields[index], index == 0 ? 4 : 2);
        if (index < 5) *cursor++ = separators[index];
    }
    if (!zoned) {
        *cursor++ = 'Z';
    } else {
        // Offsets are whole minutes, and less than a day either way.
        const int offset = CompareDays(local, universal) * 24 * 60 + (local.wHour - universal.wHour) * 60 +
                           (local.wMinute - universal.wMinute);
        *cursor++ = offset < 0 ? '-' : '+';
        const unsigned size = static_cast<unsigned>(offset < 0 ? -offset : offset);
        cursor = Digits(cursor, size / 60, 2);
        *cursor++ = ':';
        cursor = Digits(cursor, size % 60, 2);
    }
    *cursor++ = ' ';
    return cursor;
}

const char16_t* EndOf(const char16_t* text)
{
    while (*text != 0) ++text;
    return text;
}

// Logging ends for the rest of the run, said on a line of its own after
// whatever the screen shows last. `format` ends with a line feed and takes
// up to two numbers.
void StopLogging(RunLog& log, const char* format, std::int32_t first, std::int32_t second = 0)
{
    Console& console = *log.console;
    console.recorder = nullptr;
    os::CloseHandle(log.file);
    log.file = nullptr;
    if (log.midLine) {
        ConsolePrint(console, "\n");
    }
    ConsolePrint(console, format, first, second);
}

// The mark that says UTF-8 goes first in a new file, and a line left open by
// a run that was cut short (a full disk) is ended before this run's first.
// Whoever writes first decides, under the lock, so that two runs starting a
// log at once write the mark once.
char* StartOfFirstLine(RunLog& log, char* cursor)
{
    os::DWORD sizeHigh = 0;
    const os::DWORD sizeLow = os::GetFileSize(log.file, &sizeHigh);
    // A size that cannot be had reads as 4 GiB: unknown is not new, since a
    // mark in the middle would be worse than none, and nothing is read there.
    const std::uint64_t size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    if (size == 0) {
        for (const char unit : UTF8_MARK) *cursor++ = unit;
        return cursor;
    }
    char last[2] = {0, 0};
    const std::uint64_t from = size >= 2 ? size - 2 : 0;
    os::DWORD read = 0;
    const bool readable = os::ReadFileAt(log.file, static_cast<os::DWORD>(from), static_cast<os::DWORD>(from >> 32),
                                         last, size >= 2 ? 2 : 1, &read) != 0;
    if (readable && read >= 1 && last[read - 1] != '\n') {
        *cursor++ = '\r';
        *cursor++ = '\n';
    }
    return cursor;
}

enum class LockState { HELD, NONE_ON_THIS_FILE_SYSTEM, HELD_BY_ANOTHER };

LockState TakeLock(RunLog& log, os::OVERLAPPED& lock)
{
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            os::Sleep(LOCK_RETRY_MILLISECONDS);
        }
        if (os::LockFileEx(log.file, os::LOCK_EXCLUSIVE | os::LOCK_FAIL_AT_ONCE, 0, 1, 0, &lock) != 0) {
            return LockState::HELD;
        }
        if (os::GetLastError() != os::ERROR_CODE_LOCK_VIOLATION) {
            // A file system without locks: the line is written all the same.
            return LockState::NONE_ON_THIS_FILE_SYSTEM;
        }
    }
    return LockState::HELD_BY_ANOTHER;
}

// One line, written whole in one write under the lock, so that runs
// appending to the same log at once never cut, mix or lose a line.
void WriteLine(RunLog& log, bool shown, const char16_t* text, const char16_t* end)
{
    if (log.file == nullptr) {
        return;
    }
    os::OVERLAPPED lock{};
    lock.OffsetHigh = LOCK_OFFSET_HIGH;
    const LockState state = TakeLock(log, lock);
    if (state == LockState::HELD_BY_ANOTHER) {
        StopLogging(log, "Another program holds the log locked: the rest of this run is not logged.\n", 0);
        return;
    }
    char bytes[LINE_BYTES];
    char* cursor = bytes;
    if (log.first) {
        log.first = false;
        cursor = StartOfFirstLine(log, cursor);
    }
    cursor = Stamp(cursor);
    cursor += LoggedBytes(log.run, EndOf(log.run), cursor, RUN_MARK_BYTES);
    *cursor++ = ' ';
    if (shown) {
        *cursor++ = '|';
        *cursor++ = ' ';
    }
    const char* const limit = bytes + LINE_BYTES - 2;
    cursor += LoggedBytes(text, end, cursor, static_cast<std::uint32_t>(limit - cursor));
    *cursor++ = '\r';
    *cursor++ = '\n';
    const os::DWORD count = static_cast<os::DWORD>(cursor - bytes);
    os::DWORD written = 0;
    const bool wrote = os::WriteFile(log.file, bytes, count, &written) != 0;
    const os::DWORD error = wrote ? 0 : os::GetLastError();
    if (state == LockState::HELD) {
        os::UnlockFileEx(log.file, 0, 1, 0, &lock);
    }
    if (!wrote) {
        StopLogging(log, "Writing to the log failed (%d): the rest of this run is not logged.\n",
                    static_cast<std::int32_t>(error));
    } else if (written != count) {
        // Taken in part without an error: a disk that filled up mid-line.
        StopLogging(log, "Writing to the log stopped after %d of %d bytes: the rest of this run is not logged.\n",
                    static_cast<std::int32_t>(written), static_cast<std::int32_t>(count));
    }
}

// Each line of a message as it is shown: a line the last message left open
// is already logged, so the line feed that ends it is no line of its own,
// nor is what follows a final line feed.
void Record(void* context, const char16_t* message, bool shown)
{
    RunLog& log = *static_cast<RunLog*>(context);
    if (!shown) {
        WriteLine(log, false, message, EndOf(message));
        return;
    }
    // Where the screen was before this message, and where it is now.
    const bool openBefore = log.midLine;
    const char16_t* const messageEnd = EndOf(message);
    log.midLine = messageEnd != message && messageEnd[-1] != u'\n';
    bool firstLine = true;
    for (const char16_t* start = message;; firstLine = false) {
        const char16_t* end = start;
        while (*end != 0 && *end != u'\n') ++end;
        const bool last = *end == 0;
        const bool endsLoggedLine = firstLine && openBefore && end == start && !last;
        if (!(last && end == start) && !endsLoggedLine) {
            WriteLine(log, true, start, end);
        }
        if (last) {
            return;
        }
        start = end + 1;
    }
}

// The launcher's status in words, for whoever reads the log.
const char* StatusInWords(int status)
{
    const LaunchStatus* known = FindLaunchStatus(status);
    // Every status the launcher ends with has its row.
    return known != nullptr ? known->words : "a status of no known meaning.";
}

}  // namespace

namespace {

// A unit a log viewer might take for the end of a line, or that a reader
// cannot see: C0 and C1 controls, DEL, and the Unicode line and paragraph
// separators.
bool IsEscaped(char16_t unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
}

}  // namespace

std::uint32_t LoggedBytes(const char16_t* units, const char16_t* end, char* bytes, std::uint32_t capacity)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::uint32_t count = 0;
    for (; units < end; ++units) {
        if (!IsEscaped(*units)) {
            const char16_t* next = units + 1;
            // A surrogate pair is one character: both halves or neither.
            if ((*units & 0xFC00u) == 0xD800u && next < end && (*next & 0xFC00u) == 0xDC00u) ++next;
            const std::uint32_t size = Utf8Bytes(units, next, bytes + count, capacity - count);
            if (size == 0) break;
            count += size;
            units = next - 1;
            continue;
        }
        const bool wide = *units > 0xFF;
        const std::uint32_t size = wide ? 6 : 4;
        if (capacity - count < size) break;
        bytes[count++] = '\\';
        bytes[count++] = wide ? 'u' : 'x';
        for (int shift = wide ? 12 : 4; shift >= 0; shift -= 4) {
            bytes[count++] = HEX[(*units >> shift) & 0xF];
        }
    }
    return count;
}

namespace {

// A plain file on a disk, with one name and no reparse point: no link to a
// file elsewhere (hard or symbolic), no junction's target, no device, pipe
// or folder. A file the launcher did not open itself is never written to.
bool IsAPlainFile(os::HANDLE file, os::DWORD& error)
{
    error = 0;
    if (os::GetFileType(file) != os::FILE_TYPE_OF_DISK) {
        return false;
    }
    os::BY_HANDLE_FILE_INFORMATION information{};
    if (os::GetFileInformationByHandle(file, &information) == 0) {
        error = os::GetLastError();
        return false;
    }
    return information.nNumberOfLinks == 1 &&
           (information.dwFileAttributes & (os::ATTRIBUTE_DIRECTORY | os::ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The account as Windows names it to the process; a variable that is not
// set shows as written, and one too long to be shown as "?".
constexpr os::DWORD ACCOUNT_UNITS = 256;

}  // namespace

bool StartRunLog(RunLog& log, Console& console, const char16_t* full, const char16_t* path, const char16_t* folder)
{
    // Appending only, shared with every other reader and writer: each write
    // lands whole at the end, whoever else appends. A link is opened as
    // itself, and then refused.
    log.file = os::CreateFileW(full, os::ACCESS_APPEND_DATA | os::ACCESS_READ_FILE_DATA | os::ACCESS_SYNCHRONIZE,
                               os::SHARE_ALL, nullptr, os::OPEN_OR_CREATE_FILE,
                               os::NORMAL_FILE | os::OPEN_LINK_ITSELF, nullptr);
    if (log.file == nullptr) {
        const os::DWORD error = os::GetLastError();
        ConsolePrint(console, "The log \"%s\" cannot be opened (%d): this run is not logged.\n", path,
                     static_cast<std::int32_t>(error));
        return false;
    }
    os::DWORD error = 0;
    if (!IsAPlainFile(log.file, error)) {
        os::CloseHandle(log.file);
        log.file = nullptr;
        if (error != 0) {
            ConsolePrint(console, "The log \"%s\" cannot be opened (%d): this run is not logged.\n", path,
                         static_cast<std::int32_t>(error));
        } else {
            ConsolePrint(console, "The log \"%s\" is not a plain file (a link, a folder or a device): this run is not "
                         "logged.\n",
                         path);
        }
        return false;
    }
    log.midLine = false;
    log.first = true;
    // "?" where Windows names none.
    char16_t computer[os::COMPUTER_NAME_UNITS];
    os::DWORD size = os::COMPUTER_NAME_UNITS;
    if (os::GetComputerNameW(computer, &size) == 0) {
        TextCopy(computer, u"?");
    }
    TextFormat(log.run, u"%s #%d", computer, static_cast<std::int32_t>(os::GetCurrentProcessId()));
    char16_t account[ACCOUNT_UNITS];
    const os::DWORD needed = os::ExpandEnvironmentStringsW(u"%USERDOMAIN%\\%USERNAME%", account, ACCOUNT_UNITS);
    if (needed == 0 || needed > ACCOUNT_UNITS) {
        TextCopy(account, u"?");
    }
    log.recorder = MessageRecorder{Record, &log};
    log.console = &console;
    console.recorder = &log.recorder;
    ConsoleNote(console, "drvsetup.exe %s started by %s on %s in %s", u"" DRVSETUP_VERSION, account, computer, folder);
    return true;
}

void EndRunLog(RunLog& log, int status)
{
    // Stored a byte a unit, as the formats are; widened to be inserted.
    char16_t wideWords[256];
    TextWiden(wideWords, StatusInWords(status));
    char16_t severity[16];
    TextWiden(severity, StatusSeverity(status));
    ConsoleNote(*log.console, "drvsetup.exe ended with status %d%s: %s", static_cast<std::int32_t>(status), severity, wideWords);
    log.console->recorder = nullptr;
    if (log.file != nullptr) {
        os::CloseHandle(log.file);
        log.file = nullptr;
    }
}
