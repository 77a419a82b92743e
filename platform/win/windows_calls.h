// The platform's calls on Windows, each the Windows call itself: defined
// here, inline, so that the layer adds no code of its own to the launcher.
// Included by platform/platform.h after its declarations.
#pragma once

namespace os {

inline BOOL OS_API GetVersionExW(OSVERSIONINFOEXW* record)
{
    return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(record));
}

inline HANDLE OS_API CurrentProcess()
{
    // What GetCurrentProcess returns, without importing it.
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

inline DWORD OS_API GetLastError()
{
    return ::GetLastError();
}

inline HMODULE OS_API GetModuleHandleW(const char16_t* name)
{
    return ::GetModuleHandleW(WindowsText(name));
}

inline HMODULE OS_API LoadLibraryW(const char16_t* name)
{
    return ::LoadLibraryW(WindowsText(name));
}

inline ExportAddress OS_API GetProcAddress(HMODULE module, const char* name)
{
    return reinterpret_cast<ExportAddress>(::GetProcAddress(module, name));
}

inline void OS_API GetSystemInfo(SYSTEM_INFO* record)
{
    ::GetSystemInfo(record);
}

inline BOOL OS_API CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char16_t* currentDirectory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process)
{
    return ::CreateProcessW(WindowsText(applicationName), WindowsText(commandLine), processAttributes,
                            threadAttributes, inheritHandles, creationFlags, environment,
                            WindowsText(currentDirectory), startup, process);
}

inline DWORD OS_API WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds);
}

inline BOOL OS_API CloseHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

inline const char16_t* OS_API GetCommandLineW()
{
    return Units(::GetCommandLineW());
}

inline DWORD OS_API GetModuleFileNameW(HMODULE module, char16_t* path, DWORD capacity)
{
    return ::GetModuleFileNameW(module, WindowsText(path), capacity);
}

inline BOOL OS_API WriteFile(HANDLE file, const char* bytes, DWORD count, DWORD* written)
{
    return ::WriteFile(file, bytes, count, written, nullptr);
}

inline BOOL OS_API GetConsoleMode(HANDLE console, DWORD* mode)
{
    return ::GetConsoleMode(console, mode);
}

inline BOOL OS_API WriteConsoleW(HANDLE console, const char16_t* units, DWORD count, DWORD* written)
{
    return ::WriteConsoleW(console, units, count, written, nullptr);
}

inline BOOL OS_API GetExitCodeProcess(HANDLE process, DWORD* status)
{
    return ::GetExitCodeProcess(process, status);
}

inline HANDLE OS_API CreateFileW(const char16_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile)
{
    const HANDLE file =
        ::CreateFileW(WindowsText(path), access, share, security, disposition, flags, templateFile);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

inline BOOL OS_API GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information)
{
    return ::GetFileInformationByHandle(file, information);
}

inline BOOL OS_API ReadFile(HANDLE file, char* bytes, DWORD count, DWORD* read)
{
    return ::ReadFile(file, bytes, count, read, nullptr);
}

inline UINT OS_API GetSystemDirectoryW(char16_t* path, UINT capacity)
{
    return ::GetSystemDirectoryW(WindowsText(path), capacity);
}

inline HMODULE OS_API LoadLibraryExW(const char16_t* path, HANDLE file, DWORD flags)
{
    return ::LoadLibraryExW(WindowsText(path), file, flags);
}

inline BOOL OS_API FreeLibrary(HMODULE module)
{
    return ::FreeLibrary(module);
}

inline HRSRC OS_API FindResourceW(HMODULE module, WORD name, WORD type)
{
    return ::FindResourceW(module, MAKEINTRESOURCEW(name), MAKEINTRESOURCEW(type));
}

inline HGLOBAL OS_API LoadResource(HMODULE module, HRSRC resource)
{
    return ::LoadResource(module, resource);
}

inline const void* OS_API LockResource(HGLOBAL resource)
{
    return ::LockResource(resource);
}

inline DWORD OS_API SizeofResource(HMODULE module, HRSRC resource)
{
    return ::SizeofResource(module, resource);
}

inline SIZE_T OS_API VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* region, SIZE_T size)
{
    return ::VirtualQuery(address, region, size);
}

inline DWORD OS_API GetEnvironmentVariableW(const char16_t* name, char16_t* value, DWORD capacity)
{
    return ::GetEnvironmentVariableW(WindowsText(name), WindowsText(value), capacity);
}

inline BOOL OS_API SetEnvironmentVariableW(const char16_t* name, const char16_t* value)
{
    return ::SetEnvironmentVariableW(WindowsText(name), WindowsText(value));
}

inline HANDLE OS_API GetStandardOutput()
{
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output == INVALID_HANDLE_VALUE ? nullptr : output;
}

inline int OS_API lstrcmpiW(const char16_t* a, const char16_t* b)
{
    return ::lstrcmpiW(WindowsText(a), WindowsText(b));
}

inline DWORD OS_API ExpandEnvironmentStringsW(const char16_t* text, char16_t* expanded, DWORD capacity)
{
    return ::ExpandEnvironmentStringsW(WindowsText(text), WindowsText(expanded), capacity);
}

inline BOOL OS_API GetComputerNameW(char16_t* name, DWORD* capacity)
{
    return ::GetComputerNameW(WindowsText(name), capacity);
}

inline void OS_API GetSystemTime(SYSTEMTIME* time)
{
    ::GetSystemTime(time);
}

inline BOOL OS_API SystemTimeToLocalTime(const SYSTEMTIME* universal, SYSTEMTIME* local)
{
    return ::SystemTimeToTzSpecificLocalTime(nullptr, universal, local);
}

inline DWORD OS_API GetCurrentProcessId()
{
    return ::GetCurrentProcessId();
}

inline DWORD OS_API GetFileSize(HANDLE file, DWORD* sizeHigh)
{
    return ::GetFileSize(file, sizeHigh);
}

inline BOOL OS_API LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED* overlapped)
{
    return ::LockFileEx(file, flags, reserved, bytesLow, bytesHigh, overlapped);
}

inline BOOL OS_API UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped)
{
    return ::UnlockFileEx(file, reserved, bytesLow, bytesHigh, overlapped);
}

inline void OS_API Sleep(DWORD milliseconds)
{
    ::Sleep(milliseconds);
}

inline BOOL OS_API ReadFileAt(HANDLE file, DWORD offsetLow, DWORD offsetHigh, char* bytes, DWORD count, DWORD* read)
{
    OVERLAPPED at{};
    at.Offset = offsetLow;
    at.OffsetHigh = offsetHigh;
    return ::ReadFile(file, bytes, count, read, &at);
}

inline DWORD OS_API GetFileType(HANDLE file)
{
    return ::GetFileType(file);
}

inline DWORD OS_API GetFullPathNameW(const char16_t* path, DWORD capacity, char16_t* full, char16_t** filePart)
{
    return ::GetFullPathNameW(WindowsText(path), capacity, WindowsText(full), reinterpret_cast<wchar_t**>(filePart));
}

inline DWORD OS_API GetLongPathNameW(const char16_t* path, char16_t* longPath, DWORD capacity)
{
    return ::GetLongPathNameW(WindowsText(path), WindowsText(longPath), capacity);
}

inline int OS_API AnsiToWide(const char* bytes, int count, char16_t* units, int capacity)
{
    return ::MultiByteToWideChar(CP_ACP, 0, bytes, count, WindowsText(units), capacity);
}

}  // namespace os
