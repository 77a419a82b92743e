#include "launcher/run_log.h"

#include "console/console_print.h"
#include "launcher/exit_status.h"
#include "text/fixed_wide_text.h"

namespace {

// A line: the mark that says UTF-8, the time, the run's mark (a computer's
// name of 15 units and a process number), "| " before a shown line, a
// message at three bytes a unit at most, CR LF: no line is ever cut.
constexpr std::uint32_t RUN_MARK_BYTES = 64;
constexpr std::uint32_t LINE_BYTES = 3 + 20 + RUN_MARK_BYTES + 1 + 2 + 3 * CONSOLE_MESSAGE_UNITS + 2;
constexpr char UTF8_MARK[] = {'\xEF', '\xBB', '\xBF'};

// Every run takes this lock for each line it writes, one run at a time:
// Windows appends a write whole at the end, but Wine finds the end and then
// writes there, two steps between which another run's line can land, to be
// written over. It lies far past any end the log will reach, so that holding
// it never stands in the way of a program that only reads the log.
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
    const os::WORD fields[] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    const char separators[] = "-- :: ";
    for (int index = 0; index < 6; ++index) {
        cursor = Digits(cursor, fields[index], index == 0 ? 4 : 2);
        *cursor++ = separators[index];
    }
    return cursor;
}

const char16_t* EndOf(const char16_t* text)
{
    while (*text != 0) ++text;
    return text;
}

void StopLogging(RunLog& log, os::DWORD error)
{
    ConsoleRecordTo(nullptr);
    os::CloseHandle(log.file);
    log.file = nullptr;
    // On a line of its own, after whatever the screen shows last.
    const char* const failed = "\nWriting to the log failed (%d): the rest of this run is not logged.\n";
    ConsolePrint(log.midLine ? failed : failed + 1, static_cast<std::int32_t>(error));
}

// The mark that says UTF-8 goes first in a new file. Whoever writes first
// decides, under the lock, so that two runs starting a log at once write it
// once.
bool LogIsNew(RunLog& log)
{
    os::DWORD sizeHigh = 0;
    const os::DWORD size = os::GetFileSize(log.file, &sizeHigh);
    // Unknown is not new: a mark in the middle would be worse than none.
    return size == 0 && sizeHigh == 0;
}

// One line, written whole in one write under the lock, so that runs
// appending to the same log at once never cut, mix or lose a line. Where the
// file system has no locks, the line is written all the same.
void WriteLine(RunLog& log, bool shown, const char16_t* text, const char16_t* end)
{
    if (log.file == nullptr) {
        return;
    }
    char bytes[LINE_BYTES];
    char* cursor = bytes;
    os::OVERLAPPED lock{};
    lock.OffsetHigh = LOCK_OFFSET_HIGH;
    const bool locked = os::LockFileEx(log.file, os::LOCK_EXCLUSIVE, 0, 1, 0, &lock) != 0;
    if (log.first) {
        log.first = false;
        if (LogIsNew(log)) {
            for (const char unit : UTF8_MARK) *cursor++ = unit;
        }
    }
    cursor = Stamp(cursor);
    cursor += Utf8Bytes(log.run, EndOf(log.run), cursor, RUN_MARK_BYTES);
    *cursor++ = ' ';
    if (shown) {
        *cursor++ = '|';
        *cursor++ = ' ';
    }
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

std::uint32_t Utf8Bytes(const char16_t* units, const char16_t* end, char* bytes, std::uint32_t capacity)
{
    std::uint32_t count = 0;
    while (units < end) {
        std::uint32_t code = *units++;
        if ((code & 0xFC00u) == 0xD800u && units < end && (*units & 0xFC00u) == 0xDC00u) {
            code = 0x10000u + ((code - 0xD800u) << 10) + (*units++ - 0xDC00u);
        } else if ((code & 0xF800u) == 0xD800u) {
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

bool StartRunLog(RunLog& log, const char16_t* path, const char16_t* folder)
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
    // "?" where Windows names none.
    char16_t computer[os::COMPUTER_NAME_UNITS];
    computer[0] = u'?';
    computer[1] = 0;
    os::DWORD size = os::COMPUTER_NAME_UNITS;
    os::GetComputerNameW(computer, &size);
    TextFormat(log.run, u"%s #%d", computer, static_cast<std::int32_t>(os::GetCurrentProcessId()));
    // The account as Windows names it to the process; a variable that is not
    // set shows as written.
    char16_t account[128];
    const os::DWORD needed = os::ExpandEnvironmentStringsW(u"%USERDOMAIN%\\%USERNAME%", account, 128);
    if (needed - 1 >= 128) {  // failed (0), or too long to be written
        account[0] = u'?';
        account[1] = 0;
    }
    log.recorder = MessageRecorder{Record, &log};
    ConsoleRecordTo(&log.recorder);
    ConsoleNote("drvsetup.exe %s started by %s on %s in %s", u"" DRVSETUP_VERSION, account, computer, folder);
    return true;
}

void EndRunLog(RunLog& log, int status)
{
    // Stored a byte a unit, as the formats are; widened to be inserted.
    char16_t wideWords[256];
    TextWiden(wideWords, StatusInWords(status));
    ConsoleNote("drvsetup.exe ended with status %d: %s", static_cast<std::int32_t>(status), wideWords);
    ConsoleRecordTo(nullptr);
    if (log.file != nullptr) {
        os::CloseHandle(log.file);
        log.file = nullptr;
    }
}
