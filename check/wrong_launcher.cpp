// Launchers that are wrong on purpose, for the test of the check program
// under Wine (tests/wine/wine_e2e_test.py, CheckProgram): each must fail a
// case the check names. Built twice:
//   WRONG_DROPS_ARGUMENTS  starts the installer without the caller's arguments
//   WRONG_ALWAYS_ZERO      passes the arguments on, but always ends with 0
// Like the launcher it shows a display line (made from the registry's
// release, which is all Wine's XP gives the check to hold it against), the
// announcement, and starts the installer of the machine's word size beside
// itself.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

void Write(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// What follows the program's own name on its command line.
[[maybe_unused]] const wchar_t* Tail(const wchar_t* line)
{
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) quoted ^= *line == L'"';
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

}  // namespace

extern "C" int wmain();

extern "C" int wmain()
{
    wchar_t build[64] = L"?";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) == ERROR_SUCCESS) {
        DWORD size = sizeof build - sizeof(wchar_t);
        RegQueryValueExW(key, L"CurrentBuildNumber", nullptr, nullptr, reinterpret_cast<BYTE*>(build), &size);
        RegCloseKey(key);
    }
    char line[128];
    std::snprintf(line, sizeof line, "\r\nMicrosoft Windows XP Professional (build %ls)\r\nInstalling drivers...", build);
    Write(line);
    wchar_t machine[32] = {};
    if (!GetEnvironmentVariableW(L"PROCESSOR_ARCHITEW6432", machine, 32)) {
        GetEnvironmentVariableW(L"PROCESSOR_ARCHITECTURE", machine, 32);
    }
    const wchar_t* name = wcscmp(machine, L"AMD64") == 0 ? L"dpinst64.exe" : L"dpinst.exe";
    static wchar_t path[MAX_PATH], command[32768];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wcscpy(wcsrchr(path, L'\\') + 1, name);
#ifdef WRONG_DROPS_ARGUMENTS
    swprintf(command, 32768, L"%ls", name);
#else
    swprintf(command, 32768, L"%ls %ls ", name, Tail(GetCommandLineW()));
#endif
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return 4;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
#ifdef WRONG_ALWAYS_ZERO
    status = 0;
#endif
    ExitProcess(status);
}
