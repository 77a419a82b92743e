// The platform's types on hosts that are not Windows, laid out as Windows
// lays them out, for the simulation that the tests drive
// (platform/sim/simulated_world.h).
#pragma once

#include <cstdint>

#define OS_API

namespace os {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using HRESULT = std::int32_t;
using SIZE_T = std::uintptr_t;
using HANDLE = void*;
using HMODULE = struct SimulatedModule*;
using HWND = struct SimulatedWindow*;
using HRSRC = struct SimulatedResource*;
using HGLOBAL = void*;
using ExportAddress = void (*)();

// szCSDVersion starts at byte 20 and fills 256 bytes, so the service pack fields start at byte
// 276. Inserting or widening a field before them moves those offsets, and a change in total size
// stops the build at the assertion below.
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

// With 8-byte pointers, four bytes of padding follow cb and four more follow cbReserved2, giving
// 104 bytes. Take the size from sizeof, not from a sum of the fields.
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

// Two DWORD halves keep the alignment at four bytes. A single 64-bit field would usually align to
// eight and push the file information record from 52 bytes to 56.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The size and the index are each split into halves, and the high one comes first. Widen it to 64
// bits before shifting: high 1 and low 0x40000000 make 0x140000000, or 5 GiB.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52, "the file information record is 52 bytes");

// RegionSize is pointer-sized, so in a 64-bit process four bytes of padding come before it and
// four more end the record, for 48 bytes in all.
struct MEMORY_BASIC_INFORMATION {
    void* BaseAddress;
    void* AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};

// wDayOfWeek sits between the month and the day, so a positional initializer must not go straight
// from month to day.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Offset holds the low half of a 64-bit file position and OffsetHigh the high half, the reverse of
// the order used for file sizes above.
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    const char16_t* lpVerb;
    const char16_t* lpFile;
    const char16_t* lpParameters;
    const char16_t* lpDirectory;
    int nShow;
    HMODULE hInstApp;
    void* lpIDList;
    const char16_t* lpClass;
    void* hkeyClass;
    DWORD dwHotKey;
    HANDLE hIconOrMonitor;  // a union of hIcon and hMonitor in Windows' record
    HANDLE hProcess;
};
// The check applies only where pointers are 8 bytes; elsewhere the first operand is true and it
// passes. The 112 bytes include four of padding after nShow and four after dwHotKey.
static_assert(sizeof(void*) != 8 || sizeof(SHELLEXECUTEINFOW) == 112,
              "the execute record is 112 bytes in a 64-bit process");

inline const char16_t* Units(const char16_t* text)
{
    return text;
}

// Returns its argument unchanged, in the pointer type that the text fields of the execute record
// take. The record then borrows the text, which must stay alive as long as the record is in use.
inline const char16_t* RecordText(const char16_t* text)
{
    return text;
}

}  // namespace os
