// Thin wrappers over the Windows API. Our own code speaks UTF-16 as char16_t;
// WCHAR is the same 16-bit unit here, so the casts only change the C++ type.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#define OS_API WINAPI

namespace os {

using ::BOOL;
using ::DWORD;
using ::HANDLE;
using ::HMODULE;
using ::OSVERSIONINFOEXW;
using ::PROCESS_INFORMATION;
using ::SECURITY_ATTRIBUTES;
using ::STARTUPINFOW;
using ::SYSTEM_INFO;

// What GetProcAddress gives, in the one function-pointer type that converts
// to any other without a warning.
using ExportAddress = void (*)();

constexpr DWORD WAIT_FOREVER = INFINITE;
constexpr int SERVER_R2_METRIC = SM_SERVERR2;

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WCHAR must be a UTF-16 unit");

inline const char16_t* Units(const wchar_t* text)
{
    return reinterpret_cast<const char16_t*>(text);
}

inline BOOL GetVersionExW(OSVERSIONINFOEXW* record)
{
    return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(record));
}

inline DWORD GetLastError()
{
    return ::GetLastError();
}

inline HMODULE GetModuleHandleW(const char16_t* name)
{
    return ::GetModuleHandleW(reinterpret_cast<const wchar_t*>(name));
}

inline HMODULE LoadLibraryW(const char16_t* name)
{
    return ::LoadLibraryW(reinterpret_cast<const wchar_t*>(name));
}

inline ExportAddress GetProcAddress(HMODULE module, const char* name)
{
    return reinterpret_cast<ExportAddress>(::GetProcAddress(module, name));
}

inline void GetSystemInfo(SYSTEM_INFO* record)
{
    ::GetSystemInfo(record);
}

inline BOOL CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                           SECURITY_ATTRIBUTES* processAttributes,
                           SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, void* environment,
                           const char16_t* currentDirectory, STARTUPINFOW* startup,
                           PROCESS_INFORMATION* process)
{
    return ::CreateProcessW(reinterpret_cast<const wchar_t*>(applicationName),
                            reinterpret_cast<wchar_t*>(commandLine), processAttributes,
                            threadAttributes, inheritHandles, creationFlags, environment,
                            reinterpret_cast<const wchar_t*>(currentDirectory), startup,
                            process);
}

inline DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds);
}

inline BOOL CloseHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

// Writes bytes to standard output as they are; a missing or broken standard
// output is not an error the launcher can report anywhere else.
inline void WriteStandardOutput(const char* bytes, std::uint32_t count)
{
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return;
    }
    while (count > 0) {
        DWORD written = 0;
        if (!::WriteFile(output, bytes, count, &written, nullptr) || written == 0) {
            return;
        }
        bytes += written;
        count -= written;
    }
}

}  // namespace os

namespace os {

inline const char16_t* GetCommandLineW()
{
    return Units(::GetCommandLineW());
}

inline DWORD GetModuleFileNameW(HMODULE module, char16_t* path, DWORD capacity)
{
    return ::GetModuleFileNameW(module, reinterpret_cast<wchar_t*>(path), capacity);
}

[[noreturn]] inline void ExitProcess(unsigned status)
{
    ::ExitProcess(status);
}

}  // namespace os
