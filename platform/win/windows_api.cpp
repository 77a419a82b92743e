// The platform's calls on Windows: each is the Windows call itself.
#include "platform/platform.h"

#include <objbase.h>  // COINIT_* for the checks below; ole32 is never imported

namespace os {

static_assert(PLATFORM_WIN32_NT == VER_PLATFORM_WIN32_NT, "VER_PLATFORM_WIN32_NT");
static_assert(PRODUCT_TYPE_WORKSTATION == VER_NT_WORKSTATION, "VER_NT_WORKSTATION");
static_assert(PRODUCT_TYPE_DOMAIN_CONTROLLER == VER_NT_DOMAIN_CONTROLLER, "VER_NT_DOMAIN_CONTROLLER");
static_assert(PRODUCT_TYPE_SERVER == VER_NT_SERVER, "VER_NT_SERVER");
static_assert(SUITE_ENTERPRISE == VER_SUITE_ENTERPRISE, "VER_SUITE_ENTERPRISE");
static_assert(SUITE_DATACENTER == VER_SUITE_DATACENTER, "VER_SUITE_DATACENTER");
static_assert(SUITE_PERSONAL == VER_SUITE_PERSONAL, "VER_SUITE_PERSONAL");
static_assert(SUITE_BLADE == VER_SUITE_BLADE, "VER_SUITE_BLADE");
static_assert(SUITE_STORAGE_SERVER == VER_SUITE_STORAGE_SERVER, "VER_SUITE_STORAGE_SERVER");
static_assert(SUITE_COMPUTE_SERVER == VER_SUITE_COMPUTE_SERVER, "VER_SUITE_COMPUTE_SERVER");
static_assert(SUITE_WH_SERVER == VER_SUITE_WH_SERVER, "VER_SUITE_WH_SERVER");
static_assert(ARCHITECTURE_INTEL == PROCESSOR_ARCHITECTURE_INTEL, "PROCESSOR_ARCHITECTURE_INTEL");
static_assert(ARCHITECTURE_IA64 == PROCESSOR_ARCHITECTURE_IA64, "PROCESSOR_ARCHITECTURE_IA64");
static_assert(ARCHITECTURE_AMD64 == PROCESSOR_ARCHITECTURE_AMD64, "PROCESSOR_ARCHITECTURE_AMD64");
static_assert(ARCHITECTURE_ARM64 == PROCESSOR_ARCHITECTURE_ARM64, "PROCESSOR_ARCHITECTURE_ARM64");
static_assert(MACHINE_ARM64 == IMAGE_FILE_MACHINE_ARM64, "IMAGE_FILE_MACHINE_ARM64");
static_assert(WAIT_FOREVER == INFINITE, "INFINITE");
static_assert(WAIT_RESULT_FAILED == WAIT_FAILED, "WAIT_FAILED");
static_assert(ERROR_CODE_FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND");
static_assert(ERROR_CODE_PATH_NOT_FOUND == ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND");
// ERROR_ELEVATION_REQUIRED (740) is missing from mingw-w64's winerror.h.
static_assert(ERROR_CODE_FILENAME_TOO_LONG == ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE");
static_assert(ACCESS_READ_DATA == GENERIC_READ, "GENERIC_READ");
static_assert(SHARE_ALL == (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), "FILE_SHARE_*");
static_assert(OPEN_EXISTING_FILE == OPEN_EXISTING, "OPEN_EXISTING");
static_assert(LOAD_AS_DATA_FILE == LOAD_LIBRARY_AS_DATAFILE, "LOAD_LIBRARY_AS_DATAFILE");
static_assert(VERSION_RECORD_NAME == VS_VERSION_INFO, "VS_VERSION_INFO");
static_assert(REGION_COMMITTED == MEM_COMMIT, "MEM_COMMIT");
static_assert(PAGES_READABLE == (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                 PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY),
              "PAGE_* that grant reading");
static_assert(PAGES_GUARDED == PAGE_GUARD, "PAGE_GUARD");
// RT_VERSION is MAKEINTRESOURCE(16), a pointer, which no static_assert can read.
static_assert(EXECUTE_NO_CLOSE_PROCESS == SEE_MASK_NOCLOSEPROCESS, "SEE_MASK_NOCLOSEPROCESS");
static_assert(EXECUTE_NO_ASYNC == SEE_MASK_NOASYNC, "SEE_MASK_NOASYNC");
static_assert(EXECUTE_NO_ERROR_UI == SEE_MASK_FLAG_NO_UI, "SEE_MASK_FLAG_NO_UI");
static_assert(SHOW_NORMAL == SW_SHOWNORMAL, "SW_SHOWNORMAL");
static_assert(COM_APARTMENT_THREADED == COINIT_APARTMENTTHREADED, "COINIT_APARTMENTTHREADED");
static_assert(COM_DISABLE_OLE1_DDE == COINIT_DISABLE_OLE1DDE, "COINIT_DISABLE_OLE1DDE");
static_assert(PATH_UNITS == MAX_PATH, "MAX_PATH");
static_assert(SERVER_R2_METRIC == SM_SERVERR2, "SM_SERVERR2");
static_assert(NO_FILE_ATTRIBUTES == INVALID_FILE_ATTRIBUTES, "INVALID_FILE_ATTRIBUTES");
static_assert(NO_FILE_SIZE == INVALID_FILE_SIZE, "INVALID_FILE_SIZE");
static_assert(ACCESS_APPEND_DATA == FILE_APPEND_DATA, "FILE_APPEND_DATA");
static_assert(ACCESS_READ_FILE_DATA == FILE_READ_DATA, "FILE_READ_DATA");
static_assert(ACCESS_SYNCHRONIZE == SYNCHRONIZE, "SYNCHRONIZE");
static_assert(OPEN_OR_CREATE_FILE == OPEN_ALWAYS, "OPEN_ALWAYS");
static_assert(NORMAL_FILE == FILE_ATTRIBUTE_NORMAL, "FILE_ATTRIBUTE_NORMAL");
static_assert(LOCK_EXCLUSIVE == LOCKFILE_EXCLUSIVE_LOCK, "LOCKFILE_EXCLUSIVE_LOCK");
static_assert(COMPUTER_NAME_UNITS == MAX_COMPUTERNAME_LENGTH + 1, "MAX_COMPUTERNAME_LENGTH");
static_assert(OPEN_LINK_ITSELF == FILE_FLAG_OPEN_REPARSE_POINT, "FILE_FLAG_OPEN_REPARSE_POINT");
static_assert(FILE_TYPE_OF_DISK == FILE_TYPE_DISK, "FILE_TYPE_DISK");
static_assert(ATTRIBUTE_DIRECTORY == FILE_ATTRIBUTE_DIRECTORY, "FILE_ATTRIBUTE_DIRECTORY");
static_assert(ATTRIBUTE_REPARSE_POINT == FILE_ATTRIBUTE_REPARSE_POINT, "FILE_ATTRIBUTE_REPARSE_POINT");
static_assert(LOCK_FAIL_AT_ONCE == LOCKFILE_FAIL_IMMEDIATELY, "LOCKFILE_FAIL_IMMEDIATELY");
static_assert(ERROR_CODE_LOCK_VIOLATION == ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION");

namespace {

const wchar_t* Wide(const char16_t* text)
{
    return reinterpret_cast<const wchar_t*>(text);
}

wchar_t* Wide(char16_t* text)
{
    return reinterpret_cast<wchar_t*>(text);
}

}  // namespace

BOOL OS_API GetVersionExW(OSVERSIONINFOEXW* record)
{
    return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(record));
}

HANDLE OS_API CurrentProcess()
{
    // What GetCurrentProcess returns, without importing it.
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD OS_API GetLastError()
{
    return ::GetLastError();
}

HMODULE OS_API GetModuleHandleW(const char16_t* name)
{
    return ::GetModuleHandleW(Wide(name));
}

HMODULE OS_API LoadLibraryW(const char16_t* name)
{
    return ::LoadLibraryW(Wide(name));
}

ExportAddress OS_API GetProcAddress(HMODULE module, const char* name)
{
    return reinterpret_cast<ExportAddress>(::GetProcAddress(module, name));
}

void OS_API GetSystemInfo(SYSTEM_INFO* record)
{
    ::GetSystemInfo(record);
}

BOOL OS_API CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char16_t* currentDirectory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process)
{
    return ::CreateProcessW(Wide(applicationName), Wide(commandLine), processAttributes,
                            threadAttributes, inheritHandles, creationFlags, environment,
                            Wide(currentDirectory), startup, process);
}

DWORD OS_API WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds);
}

BOOL OS_API CloseHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

const char16_t* OS_API GetCommandLineW()
{
    return Units(::GetCommandLineW());
}

DWORD OS_API GetModuleFileNameW(HMODULE module, char16_t* path, DWORD capacity)
{
    return ::GetModuleFileNameW(module, Wide(path), capacity);
}

BOOL OS_API WriteFile(HANDLE file, const char* bytes, DWORD count, DWORD* written)
{
    return ::WriteFile(file, bytes, count, written, nullptr);
}

BOOL OS_API GetConsoleMode(HANDLE console, DWORD* mode)
{
    return ::GetConsoleMode(console, mode);
}

BOOL OS_API WriteConsoleW(HANDLE console, const char16_t* units, DWORD count, DWORD* written)
{
    return ::WriteConsoleW(console, units, count, written, nullptr);
}

BOOL OS_API GetExitCodeProcess(HANDLE process, DWORD* status)
{
    return ::GetExitCodeProcess(process, status);
}

HANDLE OS_API CreateFileW(const char16_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile)
{
    const HANDLE file =
        ::CreateFileW(Wide(path), access, share, security, disposition, flags, templateFile);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

BOOL OS_API GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information)
{
    return ::GetFileInformationByHandle(file, information);
}

BOOL OS_API ReadFile(HANDLE file, char* bytes, DWORD count, DWORD* read)
{
    return ::ReadFile(file, bytes, count, read, nullptr);
}

UINT OS_API GetSystemDirectoryW(char16_t* path, UINT capacity)
{
    return ::GetSystemDirectoryW(Wide(path), capacity);
}

HMODULE OS_API LoadLibraryExW(const char16_t* path, HANDLE file, DWORD flags)
{
    return ::LoadLibraryExW(Wide(path), file, flags);
}

BOOL OS_API FreeLibrary(HMODULE module)
{
    return ::FreeLibrary(module);
}

HRSRC OS_API FindResourceW(HMODULE module, WORD name, WORD type)
{
    return ::FindResourceW(module, MAKEINTRESOURCEW(name), MAKEINTRESOURCEW(type));
}

HGLOBAL OS_API LoadResource(HMODULE module, HRSRC resource)
{
    return ::LoadResource(module, resource);
}

const void* OS_API LockResource(HGLOBAL resource)
{
    return ::LockResource(resource);
}

DWORD OS_API SizeofResource(HMODULE module, HRSRC resource)
{
    return ::SizeofResource(module, resource);
}

SIZE_T OS_API VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* region, SIZE_T size)
{
    return ::VirtualQuery(address, region, size);
}

DWORD OS_API GetEnvironmentVariableW(const char16_t* name, char16_t* value, DWORD capacity)
{
    return ::GetEnvironmentVariableW(Wide(name), Wide(value), capacity);
}

BOOL OS_API SetEnvironmentVariableW(const char16_t* name, const char16_t* value)
{
    return ::SetEnvironmentVariableW(Wide(name), Wide(value));
}

HANDLE OS_API GetStandardOutput()
{
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output == INVALID_HANDLE_VALUE ? nullptr : output;
}

int OS_API lstrcmpiW(const char16_t* a, const char16_t* b)
{
    return ::lstrcmpiW(Wide(a), Wide(b));
}

DWORD OS_API ExpandEnvironmentStringsW(const char16_t* text, char16_t* expanded, DWORD capacity)
{
    return ::ExpandEnvironmentStringsW(Wide(text), Wide(expanded), capacity);
}

BOOL OS_API GetComputerNameW(char16_t* name, DWORD* capacity)
{
    return ::GetComputerNameW(Wide(name), capacity);
}

void OS_API GetSystemTime(SYSTEMTIME* time)
{
    ::GetSystemTime(time);
}

BOOL OS_API SystemTimeToLocalTime(const SYSTEMTIME* universal, SYSTEMTIME* local)
{
    return ::SystemTimeToTzSpecificLocalTime(nullptr, universal, local);
}

DWORD OS_API GetCurrentProcessId()
{
    return ::GetCurrentProcessId();
}

DWORD OS_API GetFileSize(HANDLE file, DWORD* sizeHigh)
{
    return ::GetFileSize(file, sizeHigh);
}

BOOL OS_API LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED* overlapped)
{
    return ::LockFileEx(file, flags, reserved, bytesLow, bytesHigh, overlapped);
}

BOOL OS_API UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped)
{
    return ::UnlockFileEx(file, reserved, bytesLow, bytesHigh, overlapped);
}

void OS_API Sleep(DWORD milliseconds)
{
    ::Sleep(milliseconds);
}

BOOL OS_API ReadFileAt(HANDLE file, DWORD offsetLow, DWORD offsetHigh, char* bytes, DWORD count, DWORD* read)
{
    OVERLAPPED at{};
    at.Offset = offsetLow;
    at.OffsetHigh = offsetHigh;
    return ::ReadFile(file, bytes, count, read, &at);
}

DWORD OS_API GetFileType(HANDLE file)
{
    return ::GetFileType(file);
}

DWORD OS_API GetFullPathNameW(const char16_t* path, DWORD capacity, char16_t* full, char16_t** filePart)
{
    return ::GetFullPathNameW(Wide(path), capacity, Wide(full), reinterpret_cast<wchar_t**>(filePart));
}

DWORD OS_API GetLongPathNameW(const char16_t* path, char16_t* longPath, DWORD capacity)
{
    return ::GetLongPathNameW(Wide(path), Wide(longPath), capacity);
}

int OS_API AnsiToWide(const char* bytes, int count, char16_t* units, int capacity)
{
    return ::MultiByteToWideChar(CP_ACP, 0, bytes, count, Wide(units), capacity);
}

}  // namespace os
