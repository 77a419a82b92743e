// The one door to the operating system. Every call the launcher makes is
// declared here, once; each platform folder implements this list (platform/win
// the real calls, platform/sim a simulation that the tests drive) and brings
// only its own types. Nothing above this layer knows which one it is on.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include "platform/win/windows_types.h"
#else
#include "platform/sim/simulated_types.h"
#endif
#include "platform/platform_constants.h"

namespace os {

// kernel32, as Windows declares them; texts are UTF-16 units.
BOOL OS_API GetVersionExW(OSVERSIONINFOEXW* record);
DWORD OS_API GetLastError();
HMODULE OS_API GetModuleHandleW(const char16_t* name);
HMODULE OS_API LoadLibraryW(const char16_t* name);
ExportAddress OS_API GetProcAddress(HMODULE module, const char* name);
void OS_API GetSystemInfo(SYSTEM_INFO* record);
BOOL OS_API CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char16_t* currentDirectory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process);
DWORD OS_API WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// The calling process's pseudo-handle, as GetCurrentProcess gives it.
HANDLE OS_API CurrentProcess();
BOOL OS_API CloseHandle(HANDLE handle);
const char16_t* OS_API GetCommandLineW();
DWORD OS_API GetModuleFileNameW(HMODULE module, char16_t* path, DWORD capacity);
BOOL OS_API WriteFile(HANDLE file, const char* bytes, DWORD count, DWORD* written);
BOOL OS_API GetConsoleMode(HANDLE console, DWORD* mode);
BOOL OS_API WriteConsoleW(HANDLE console, const char16_t* units, DWORD count, DWORD* written);
BOOL OS_API GetExitCodeProcess(HANDLE process, DWORD* status);
BOOL OS_API GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
BOOL OS_API ReadFile(HANDLE file, char* bytes, DWORD count, DWORD* read);
UINT OS_API GetSystemDirectoryW(char16_t* path, UINT capacity);

// A file's resources, read without running it: LoadLibraryExW with
// LOAD_AS_DATA_FILE, then FindResourceW, whose name and type are numbers
// here (what MAKEINTRESOURCEW makes of them). A null module is the
// launcher's own.
HMODULE OS_API LoadLibraryExW(const char16_t* path, HANDLE file, DWORD flags);
BOOL OS_API FreeLibrary(HMODULE module);
HRSRC OS_API FindResourceW(HMODULE module, WORD name, WORD type);
HGLOBAL OS_API LoadResource(HMODULE module, HRSRC resource);
const void* OS_API LockResource(HGLOBAL resource);
DWORD OS_API SizeofResource(HMODULE module, HRSRC resource);

// What is mapped at an address: the region of pages that share its state
// and protection. A resource's stated size is only what its file says; a
// file cut short, or an entry that lies, would have a reader run past what
// is there, so the reader asks this before it trusts the size.
SIZE_T OS_API VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* region, SIZE_T size);

// The launcher's own environment, which a process it creates inherits: a
// launcher marks it so that a launcher it starts in the installer's place
// knows itself started by one, whatever its file holds.
DWORD OS_API GetEnvironmentVariableW(const char16_t* name, char16_t* value, DWORD capacity);
BOOL OS_API SetEnvironmentVariableW(const char16_t* name, const char16_t* value);

// CreateFileW, with "invalid" given as nullptr, which CreateFileW never
// returns for a file it opened.
HANDLE OS_API CreateFileW(const char16_t* path, DWORD access, DWORD share,
                   SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);

// GetStdHandle(STD_OUTPUT_HANDLE), with "none" and "invalid" both given as
// nullptr: a process may be started without a standard output.
HANDLE OS_API GetStandardOutput();

// The settings file beside the launcher and the run's log
// (launcher/settings_file.cpp, launcher/run_log.cpp), as Windows declares
// them.
int OS_API lstrcmpiW(const char16_t* a, const char16_t* b);
DWORD OS_API ExpandEnvironmentStringsW(const char16_t* text, char16_t* expanded, DWORD capacity);
BOOL OS_API GetComputerNameW(char16_t* name, DWORD* capacity);
DWORD OS_API GetCurrentProcessId();
DWORD OS_API GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL OS_API LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED* overlapped);
BOOL OS_API UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                         OVERLAPPED* overlapped);
void OS_API Sleep(DWORD milliseconds);
// ReadFile at a given offset of a file opened for synchronous access
// (an OVERLAPPED with that offset and no event).
BOOL OS_API ReadFileAt(HANDLE file, DWORD offsetLow, DWORD offsetHigh, char* bytes, DWORD count, DWORD* read);
DWORD OS_API GetFileType(HANDLE file);
DWORD OS_API GetFullPathNameW(const char16_t* path, DWORD capacity, char16_t* full, char16_t** filePart);
DWORD OS_API GetLongPathNameW(const char16_t* path, char16_t* longPath, DWORD capacity);
// MultiByteToWideChar from the system's ANSI code page (CP_ACP), no flags.
int OS_API AnsiToWide(const char* bytes, int count, char16_t* units, int capacity);
// The time as UTC, and that time in the local time zone
// (SystemTimeToTzSpecificLocalTime with the current zone).
void OS_API GetSystemTime(SYSTEMTIME* time);
BOOL OS_API SystemTimeToLocalTime(const SYSTEMTIME* universal, SYSTEMTIME* local);

}  // namespace os

// On Windows each call is defined inline, as the Windows call itself.
#if defined(_WIN32)
#include "platform/win/windows_calls.h"
#endif
