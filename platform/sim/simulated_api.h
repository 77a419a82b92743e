// A simulated Windows for hosts that are not Windows. It offers the same
// calls as platform/win/windows_api.h, with records laid out as Windows lays
// them out; a test sets the facts they report and reads back every call made
// (platform/sim/simulated_world.h).
#pragma once

#include <cstdint>

#define OS_API

namespace os {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using HANDLE = void*;
using HMODULE = struct SimulatedModule*;
using ExportAddress = void (*)();

// Windows reserves this all-ones value for a wait with no time limit, so it can't also serve as a
// finite count of milliseconds.
constexpr DWORD WAIT_FOREVER = 0xFFFFFFFFu;
constexpr int SERVER_R2_METRIC = 89;

// Field order and widths are the contract. Five DWORDs take 20 bytes, the 128 two-byte units 256,
// the three WORDs 6 and the two BYTEs 2, making 284. With wchar_t, four bytes wide on many other
// hosts, the text alone would take 512.
struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the extended version record is 284 bytes");

// The mask is pointer-sized, so the record grows with the process: 48 bytes with 8-byte pointers,
// 36 with 4-byte ones.
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    std::uintptr_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};

struct STARTUPINFOW {
    DWORD cb;
    char16_t* lpReserved;
    char16_t* lpDesktop;
    char16_t* lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Hands back the same pointer: nothing is copied, null stays null, and the caller's text must
// outlive every use of the result.
inline const char16_t* Units(const char16_t* text)
{
    return text;
}

BOOL GetVersionExW(OSVERSIONINFOEXW* record);
DWORD GetLastError();
HMODULE GetModuleHandleW(const char16_t* name);
HMODULE LoadLibraryW(const char16_t* name);
// The export name is narrow text, unlike the module names above. The result has a placeholder
// signature and must be cast to the function's real type before it is called.
ExportAddress GetProcAddress(HMODULE module, const char* name);
void GetSystemInfo(SYSTEM_INFO* record);
// commandLine is not const because Windows may write to that buffer, so a string literal won't do.
// In Windows, success leaves two handles in the process record, and each needs its own
// CloseHandle.
BOOL CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char16_t* currentDirectory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
void WriteStandardOutput(const char* bytes, std::uint32_t count);

}  // namespace os
