// The Windows values the launcher decides on. windows.h defines the real
// names (VER_SUITE_ENTERPRISE, PROCESSOR_ARCHITECTURE_AMD64, INFINITE,
// SM_SERVERR2, ...) as macros, so ours carry names of their own, each with the
// Windows name beside it; platform/win/windows_api.cpp checks every one
// against windows.h.
#pragma once

#include <cstdint>

namespace os {

// OSVERSIONINFOEXW.dwPlatformId
constexpr std::uint32_t PLATFORM_WIN32_NT = 2;  // VER_PLATFORM_WIN32_NT

// OSVERSIONINFOEXW.wProductType
constexpr std::uint8_t PRODUCT_TYPE_WORKSTATION = 1;         // VER_NT_WORKSTATION
constexpr std::uint8_t PRODUCT_TYPE_DOMAIN_CONTROLLER = 2;   // VER_NT_DOMAIN_CONTROLLER
constexpr std::uint8_t PRODUCT_TYPE_SERVER = 3;              // VER_NT_SERVER

// OSVERSIONINFOEXW.wSuiteMask bits that choose a text.
constexpr std::uint16_t SUITE_ENTERPRISE = 0x0002;      // VER_SUITE_ENTERPRISE
constexpr std::uint16_t SUITE_DATACENTER = 0x0080;      // VER_SUITE_DATACENTER
constexpr std::uint16_t SUITE_PERSONAL = 0x0200;        // VER_SUITE_PERSONAL
constexpr std::uint16_t SUITE_BLADE = 0x0400;           // VER_SUITE_BLADE
constexpr std::uint16_t SUITE_STORAGE_SERVER = 0x2000;  // VER_SUITE_STORAGE_SERVER
constexpr std::uint16_t SUITE_COMPUTE_SERVER = 0x4000;  // VER_SUITE_COMPUTE_SERVER
constexpr std::uint16_t SUITE_WH_SERVER = 0x8000;       // VER_SUITE_WH_SERVER

// SYSTEM_INFO.wProcessorArchitecture
constexpr std::uint16_t ARCHITECTURE_INTEL = 0;  // PROCESSOR_ARCHITECTURE_INTEL
constexpr std::uint16_t ARCHITECTURE_IA64 = 6;   // PROCESSOR_ARCHITECTURE_IA64
constexpr std::uint16_t ARCHITECTURE_AMD64 = 9;  // PROCESSOR_ARCHITECTURE_AMD64
constexpr std::uint16_t ARCHITECTURE_ARM64 = 12; // PROCESSOR_ARCHITECTURE_ARM64

// IsWow64Process2's machine types
constexpr std::uint16_t MACHINE_ARM64 = 0xAA64;  // IMAGE_FILE_MACHINE_ARM64

constexpr std::uint32_t WAIT_FOREVER = 0xFFFFFFFFu;  // INFINITE
constexpr std::uint32_t WAIT_RESULT_FAILED = 0xFFFFFFFFu;  // WAIT_FAILED

// GetLastError codes the launcher explains.
constexpr std::uint32_t ERROR_CODE_FILE_NOT_FOUND = 2;           // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t ERROR_CODE_PATH_NOT_FOUND = 3;           // ERROR_PATH_NOT_FOUND
constexpr std::uint32_t ERROR_CODE_ELEVATION_REQUIRED = 740;     // ERROR_ELEVATION_REQUIRED
constexpr std::uint32_t ERROR_CODE_FILENAME_TOO_LONG = 206;      // ERROR_FILENAME_EXCED_RANGE

// Opening a file to read it (CreateFileW), with no sharing refused to
// anyone, a running program included.
constexpr std::uint32_t ACCESS_READ_DATA = 0x80000000u;   // GENERIC_READ
constexpr std::uint32_t SHARE_ALL = 0x0007;  // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
constexpr std::uint32_t OPEN_EXISTING_FILE = 3;           // OPEN_EXISTING

// A file's version record, read as data (LoadLibraryExW, FindResourceW).
constexpr std::uint32_t LOAD_AS_DATA_FILE = 0x2;   // LOAD_LIBRARY_AS_DATAFILE
constexpr std::uint16_t VERSION_RECORD_NAME = 1;   // VS_VERSION_INFO
constexpr std::uint16_t VERSION_RECORD_TYPE = 16;  // RT_VERSION, a MAKEINTRESOURCE

// What VirtualQuery reports of a region whose bytes may be read: committed,
// with any protection that grants reading, and no guard page.
constexpr std::uint32_t REGION_COMMITTED = 0x1000;   // MEM_COMMIT
constexpr std::uint32_t PAGES_READABLE = 0x02 | 0x04 | 0x08 | 0x20 | 0x40 | 0x80;
    // PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
    // PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY
constexpr std::uint32_t PAGES_GUARDED = 0x100;       // PAGE_GUARD

// ShellExecuteExW (SHELLEXECUTEINFOW.fMask, .nShow) and CoInitializeEx.
constexpr std::uint32_t EXECUTE_NO_CLOSE_PROCESS = 0x00000040;  // SEE_MASK_NOCLOSEPROCESS
constexpr std::uint32_t EXECUTE_NO_ASYNC = 0x00000100;          // SEE_MASK_NOASYNC
constexpr std::uint32_t EXECUTE_NO_ERROR_UI = 0x00000400;       // SEE_MASK_FLAG_NO_UI
constexpr int SHOW_NORMAL = 1;                                  // SW_SHOWNORMAL
constexpr std::uint32_t COM_APARTMENT_THREADED = 0x2;           // COINIT_APARTMENTTHREADED
constexpr std::uint32_t COM_DISABLE_OLE1_DDE = 0x4;             // COINIT_DISABLE_OLE1DDE

// The longest path, terminator included, that a program without a
// long-path manifest may hand to process creation.
constexpr std::uint32_t PATH_UNITS = 260;  // MAX_PATH
constexpr int SERVER_R2_METRIC = 89;                 // SM_SERVERR2

// The settings file and the run's log.
constexpr std::uint32_t NO_FILE_ATTRIBUTES = 0xFFFFFFFFu;  // INVALID_FILE_ATTRIBUTES
constexpr std::uint32_t NO_FILE_SIZE = 0xFFFFFFFFu;        // INVALID_FILE_SIZE
// Appending only: each write lands whole at the end, whoever else appends.
// Reading is asked for too, since locking needs it.
constexpr std::uint32_t ACCESS_APPEND_DATA = 0x0004;       // FILE_APPEND_DATA
constexpr std::uint32_t ACCESS_READ_FILE_DATA = 0x0001;    // FILE_READ_DATA
constexpr std::uint32_t ACCESS_SYNCHRONIZE = 0x00100000u;  // SYNCHRONIZE
constexpr std::uint32_t OPEN_OR_CREATE_FILE = 4;           // OPEN_ALWAYS
constexpr std::uint32_t NORMAL_FILE = 0x80;                // FILE_ATTRIBUTE_NORMAL
constexpr std::uint32_t LOCK_EXCLUSIVE = 0x2;              // LOCKFILE_EXCLUSIVE_LOCK
constexpr std::uint32_t COMPUTER_NAME_UNITS = 16;          // MAX_COMPUTERNAME_LENGTH + 1
// The log is opened without following a link, and used only when it is a
// plain file on a disk: one name, no reparse point, no folder.
constexpr std::uint32_t OPEN_LINK_ITSELF = 0x00200000u;    // FILE_FLAG_OPEN_REPARSE_POINT
constexpr std::uint32_t FILE_TYPE_OF_DISK = 0x0001;        // FILE_TYPE_DISK
constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x10;        // FILE_ATTRIBUTE_DIRECTORY
constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;   // FILE_ATTRIBUTE_REPARSE_POINT
// Another run holds the log's lock: asked again a few times, never waited on.
constexpr std::uint32_t LOCK_FAIL_AT_ONCE = 0x1;           // LOCKFILE_FAIL_IMMEDIATELY
constexpr std::uint32_t ERROR_CODE_LOCK_VIOLATION = 33;    // ERROR_LOCK_VIOLATION

}  // namespace os
