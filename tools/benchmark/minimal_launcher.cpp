// The least any launcher can cost: start dpinst64.exe with no arguments and
// wait for it, nothing else. Built the way drvsetup.exe is (own entry point,
// KERNEL32.dll alone), so the benchmark compares work, not packaging.
#include <windows.h>

extern "C" [[noreturn]] void MinimalStartup();

extern "C" __attribute__((force_align_arg_pointer)) void MinimalStartup()
{
    wchar_t commandLine[] = L"dpinst64.exe";
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&startup, sizeof startup);
    ZeroMemory(&process, sizeof process);
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ExitProcess(1);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ExitProcess(0);
}
