// A stand-in for the driver installer, for the tests under Wine, the first
// README command (tools/run-launcher.sh) and the check kit. Built as
// dpinst.exe (32-bit) and dpinst64.exe (64-bit). It takes no options of its
// own, since every argument belongs to the test; the environment steers it:
//
//   STANDIN_RECORD   file to write what it received: UTF-16LE fields, each
//                    ended by a zero unit: its own module path, its raw command
//                    line, then each argument its C runtime parsed (argv[1..])
//   STANDIN_PEEK     a file to read while it runs: it waits (at most
//                    STANDIN_PEEK_MS, which the harness sets: stand_in.py)
//                    until the file holds "Installing drivers..." and writes
//                    the bytes it saw to STANDIN_RECORD.peek
//   STANDIN_HOLD     a file: once it has written its record, it runs until
//                    the file exists (at most STANDIN_HOLD_MS, which the
//                    harness sets: stand_in.py), so that a test acts while it
//                    runs, at any speed, and then lets it end
//   STANDIN_SLEEP_MS how long to run (a test that only needs it not to end)
//   STANDIN_EXIT     the exit status, in decimal or as 0x and hexadecimal
//                    digits (the driver installer's are bit fields: 0x40000001)
//   STANDIN_START_LINE  instead of all that, start this exact command line
//                    with CreateProcessW, as a deployment tool starts a
//                    program (no shell parses it), wait for it and end with
//                    its status; the variable is removed for the program
//                    started, so that its own installer is a stand-in again
//   STANDIN_START_LINE_2  with STANDIN_START_LINE, a second command line
//                    started at once beside the first, with STANDIN_RECORD
//                    set to STANDIN_RECORD_2 and STANDIN_HOLD to
//                    STANDIN_HOLD_2 where that is set; it waits for both and ends
//                    with the first one's status
//
// Beside the record it writes STANDIN_RECORD.folder (its current folder) and
// STANDIN_RECORD.environment (its environment block as Windows gives it),
// both UTF-16LE. Just before it exits it writes STANDIN_RECORD.ended: a
// launcher still running well after that is hung, not waiting for its
// installer.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

// Arguments must reach wmain exactly as the runtime split them.
extern "C" {
int _dowildcard = 0;
}

namespace {

void WriteUnits(HANDLE file, const wchar_t* text)
{
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)), &written,
              nullptr);
}

unsigned long NumberFromEnvironment(const wchar_t* name, unsigned long fallback)
{
    const wchar_t* value = _wgetenv(name);
    return value == nullptr ? fallback : wcstoul(value, nullptr, 0);
}

// RECORD.SUFFIX, the name of a file beside the record.
void BesideRecord(const wchar_t* recordPath, const wchar_t* suffix, wchar_t* path)
{
    _snwprintf(path, MAX_PATH * 2, L"%ls.%ls", recordPath, suffix);
    path[MAX_PATH * 2 - 1] = 0;
}

// RECORD.SUFFIX holding `units` UTF-16 units of `text`.
void WriteBeside(const wchar_t* recordPath, const wchar_t* suffix, const wchar_t* text, size_t units)
{
    wchar_t path[MAX_PATH * 2];
    BesideRecord(recordPath, suffix, path);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(units * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

void RecordFolderAndEnvironment(const wchar_t* recordPath)
{
    static wchar_t folder[32768];
    const DWORD length = GetCurrentDirectoryW(32768, folder);
    WriteBeside(recordPath, L"folder", folder, length < 32768 ? length : 0);
    wchar_t* block = GetEnvironmentStringsW();
    size_t units = 0;
    while (block != nullptr && (block[units] != 0 || block[units + 1] != 0)) ++units;
    WriteBeside(recordPath, L"environment", block, block == nullptr ? 0 : units + 2);
    if (block != nullptr) FreeEnvironmentStringsW(block);
}

void Peek(const wchar_t* path, const wchar_t* recordPath)
{
    static char seen[8192];
    DWORD length = 0;
    const DWORD bound = NumberFromEnvironment(L"STANDIN_PEEK_MS", 0);
    const DWORD started = GetTickCount();
    for (;;) {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        length = 0;
        if (file != INVALID_HANDLE_VALUE) {
            ReadFile(file, seen, sizeof seen - 1, &length, nullptr);
            CloseHandle(file);
        }
        seen[length] = 0;
        if (std::strstr(seen, "Installing drivers...") != nullptr) break;
        if (GetTickCount() - started >= bound) break;
        Sleep(100);
    }
    wchar_t peekPath[MAX_PATH * 2];
    BesideRecord(recordPath, L"peek", peekPath);
    HANDLE out = CreateFileW(peekPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(out, seen, length, &written, nullptr);
    CloseHandle(out);
}

// Runs until `path` exists, or at most STANDIN_HOLD_MS.
void Hold(const wchar_t* path)
{
    const DWORD bound = NumberFromEnvironment(L"STANDIN_HOLD_MS", 0);
    const DWORD started = GetTickCount();
    while (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && GetTickCount() - started < bound) {
        Sleep(50);
    }
}

}  // namespace

namespace {

// Starts a copy of `line` exactly (CreateProcessW may write into it) with
// this process's handles; returns its process, or ends this one.
HANDLE Start(const wchar_t* line, wchar_t* copy)
{
    wcsncpy(copy, line, 32767);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, copy, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        ExitProcess(0xE0000001u);  // no status of the launcher's
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Runs STANDIN_START_LINE (and STANDIN_START_LINE_2 beside it) and ends
// with the first one's status.
[[noreturn]] void StartExactly(const wchar_t* line)
{
    static wchar_t first[32768];
    static wchar_t second[32768];
    SetEnvironmentVariableW(L"STANDIN_START_LINE", nullptr);
    const HANDLE one = Start(line, first);
    HANDLE two = nullptr;
    if (const wchar_t* other = _wgetenv(L"STANDIN_START_LINE_2")) {
        SetEnvironmentVariableW(L"STANDIN_START_LINE_2", nullptr);
        if (const wchar_t* record = _wgetenv(L"STANDIN_RECORD_2")) SetEnvironmentVariableW(L"STANDIN_RECORD", record);
        if (const wchar_t* hold = _wgetenv(L"STANDIN_HOLD_2")) SetEnvironmentVariableW(L"STANDIN_HOLD", hold);
        two = Start(other, second);
    }
    WaitForSingleObject(one, INFINITE);
    if (two != nullptr) WaitForSingleObject(two, INFINITE);
    DWORD status = 0xE0000002u;
    GetExitCodeProcess(one, &status);
    ExitProcess(status);
}

}  // namespace

extern "C" int wmain(int argumentCount, wchar_t** arguments);

extern "C" int wmain(int argumentCount, wchar_t** arguments)
{
    if (const wchar_t* line = _wgetenv(L"STANDIN_START_LINE")) StartExactly(line);
    const wchar_t* recordPath = _wgetenv(L"STANDIN_RECORD");
    if (recordPath != nullptr) {
        HANDLE record =
            CreateFileW(recordPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        wchar_t module[MAX_PATH * 2] = {};
        GetModuleFileNameW(nullptr, module, MAX_PATH * 2);
        WriteUnits(record, module);
        WriteUnits(record, GetCommandLineW());
        for (int index = 1; index < argumentCount; ++index) WriteUnits(record, arguments[index]);
        CloseHandle(record);
        RecordFolderAndEnvironment(recordPath);
        if (const wchar_t* peek = _wgetenv(L"STANDIN_PEEK")) Peek(peek, recordPath);
    }
    if (const wchar_t* hold = _wgetenv(L"STANDIN_HOLD")) Hold(hold);
    Sleep(NumberFromEnvironment(L"STANDIN_SLEEP_MS", 0));
    if (recordPath != nullptr) {
        wchar_t endedPath[MAX_PATH * 2];
        BesideRecord(recordPath, L"ended", endedPath);
        CloseHandle(CreateFileW(endedPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    // ExitProcess takes all 32 bits; 0xC0000005 does not fit an int.
    ExitProcess(static_cast<UINT>(NumberFromEnvironment(L"STANDIN_EXIT", 0)));
}
