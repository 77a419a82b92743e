// The state of the simulated Windows: the facts it reports, the faults it
// injects, and a log of every call made to it, in order. A test owns a World
// and installs it for the duration of one case. The simulation is a test
// fixture: the tests link it, the product never does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/simulated_version_record.h"

namespace sim {

// One file as CreateFileW, GetFileInformationByHandle and ReadFile see it.
struct File {
    const char16_t* path = nullptr;  // compared ignoring case; nullptr: an empty row
    os::DWORD openError = 0;         // CreateFileW fails with it (2: the file is missing)
    bool informationFails = false;   // GetFileInformationByHandle fails (ERROR_INVALID_FUNCTION)
    os::DWORD readError = 0;         // ReadFile fails with it
    // Its identity, as GetFileInformationByHandle reports it. A file index
    // need not be unique (ReFS, a network share), so a test may give files
    // of other bytes the same one.
    os::DWORD volume = 0x5EED0001;
    os::DWORD indexHigh = 0;
    os::DWORD indexLow = 0;
    os::DWORD size = 0;
    const char* content = nullptr;  // `size` bytes; nullptr: every byte is 'f'
    // Loaded as data (LoadLibraryExW): the error it fails with (193,
    // ERROR_BAD_EXE_FORMAT: no program), or its version record (nullptr: it
    // has none).
    os::DWORD loadError = 0;
    const std::u16string* versionRecord = nullptr;
    // Loaded as data, the file is mapped up to the end of its record and no
    // further: its last byte is the last one that can be read. SizeofResource
    // states `resourceBytes` (0: the record's own size), which a file cut
    // short or an entry that lies makes more than is there. VirtualQuery
    // reports the mapping as one read-only region, or, with `regionSplit`,
    // as two: that many bytes, then the rest with `tailState` and
    // `tailProtection` (MEM_* and PAGE_* values).
    os::DWORD resourceBytes = 0;
    os::DWORD regionSplit = 0;
    os::DWORD tailState = 0x1000;      // MEM_COMMIT
    os::DWORD tailProtection = 0x02;   // PAGE_READONLY
    // What the run's log path is (GetFileType, GetFileInformationByHandle):
    // its names (hard links), its attributes, and whether it is a link
    // (a symbolic link or a junction) whose target, a plain file, is what a
    // call sees unless the link is opened as itself.
    os::DWORD links = 1;
    os::DWORD attributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
    os::DWORD fileType = 1;       // FILE_TYPE_DISK
    bool isLink = false;
};

// One variable of the launcher's environment; an empty name is an empty row.
struct Variable {
    char16_t name[48];
    char16_t value[300];  // a path, the mark a launcher sets among them
};
constexpr int ENVIRONMENT_ROWS = 4;

// What a healthy Windows reports. The defaults are 64-bit Windows 7
// Ultimate, started as "drvsetup.exe" with no arguments.
struct Facts {
    // GetVersionExW
    os::DWORD platformId = os::PLATFORM_WIN32_NT;
    os::DWORD majorVersion = 6;
    os::DWORD minorVersion = 1;
    os::DWORD buildNumber = 7600;
    char16_t servicePack[128] = {};  // copied whole, terminated or not
    os::WORD suiteMask = 0;
    os::BYTE productType = os::PRODUCT_TYPE_WORKSTATION;

    // RtlGetVersion reports the same release, unless the release hides
    // itself from GetVersionExW (Windows 8.1 and later, to a program whose
    // manifest names no supported release); then it reports these.
    bool hidesTrueVersion = false;
    os::DWORD trueMajorVersion = 0;
    os::DWORD trueMinorVersion = 0;
    os::DWORD trueBuildNumber = 0;

    // GetNativeSystemInfo reports the machine; GetSystemInfo what a 32-bit
    // process is shown, which on a 64-bit machine is Intel.
    os::WORD nativeArchitecture = os::ARCHITECTURE_AMD64;
    os::WORD processArchitecture = os::ARCHITECTURE_INTEL;

    // IsWow64Process2: the machine itself (IMAGE_FILE_MACHINE_AMD64).
    os::WORD nativeMachine = 0x8664;

    os::DWORD productInfoType = 1;  // GetProductInfo: PRODUCT_ULTIMATE
    int serverR2 = 0;               // GetSystemMetrics(SM_SERVERR2)

    // The version record of the launcher's own module (FindResourceW with
    // no module); nullptr: it has none.
    const std::u16string* ownVersionRecord = &LauncherVersionRecord();

    // GetCommandLineW and GetModuleFileNameW; the texts belong to the test.
    const char16_t* commandLine = u"drvsetup.exe";
    const char16_t* modulePath = u"C:\\drivers\\drvsetup.exe";

    // GetConsoleMode succeeds on standard output: it is a console, not a
    // file or a pipe, and WriteConsoleW writes to it.
    bool outputIsConsole = false;

    // GetExitCodeProcess: what the installer reported.
    os::DWORD installerExitCode = 0;
    // GetSystemDirectoryW; user32.dll, shell32.dll and ole32.dll load from it
    // by full path.
    const char16_t* systemDirectory = u"C:\\Windows\\system32";
    // Files that CreateFileW opens. A path not listed names a file of its own
    // (its identity, size and bytes drawn from its text), so that every path
    // exists and no two are the same file unless a test lists them so.
    File files[4] = {};

    // -- The settings file and the run's log --------------------------------
    // The settings file beside the launcher (CreateFileW of a path whose
    // name is drvsetup.ini, ReadFile): as text, stored as UTF-16 with its
    // mark, or as bytes, exactly; nullptr for both: there is none.
    const char16_t* settingsText = nullptr;
    const char* settingsBytes = nullptr;
    os::DWORD settingsSize = 0;
    // GetLongPathNameW: the long form of `shortPath`; any other path is not found.
    const char16_t* shortPath = nullptr;
    const char16_t* longPath = nullptr;
    // The environment, as "NAME=value" (ExpandEnvironmentStringsW); a name
    // not here is unset.
    const char16_t* environment[8] = {u"TEMP=C:\\Users\\alice\\Temp", u"USERDOMAIN=CONTOSO",
                                      u"USERNAME=alice", u"SystemRoot=C:\\Windows"};
    const char16_t* computerName = u"PC01";  // GetComputerNameW
    os::SYSTEMTIME localTime = {2026, 12, 1, 14, 21, 36, 30, 0};  // the local time at the start
    int utcOffsetMinutes = 60;  // local time less UTC (GetSystemTime, SystemTimeToLocalTime)
    os::DWORD installerSeconds = 9;  // the clock moves on this much while the installer runs
    os::DWORD processId = 4321;      // GetCurrentProcessId
    os::DWORD appendedFileSize = 0;  // a file opened to append holds this much before the run
    const char* appendedFileTail = "\r\n";  // ... and ends with these bytes (ReadFileAt)
};

// What can go wrong; none of it by default.
struct Faults {
    bool versionQueryFails = false;
    os::DWORD versionQueryError = 0;
    bool lacksGetNativeSystemInfo = false;  // kernel32 of Windows 2000
    bool lacksGetProductInfo = false;       // kernel32 before release 6
    bool lacksIsWow64Process2 = false;      // kernel32 before Windows 10 1511
    bool ntdllMissing = false;              // GetModuleHandleW finds no ntdll.dll
    bool lacksRtlGetVersion = false;
    std::int32_t rtlGetVersionStatus = 0;   // an NTSTATUS; not 0: fails, storing nothing
    bool isWow64Process2Fails = false;      // returns FALSE, having stored nothing
    bool productInfoFails = false;          // returns FALSE, still stores a type
    bool user32Missing = false;
    bool lacksGetSystemMetrics = false;
    bool modulePathFails = false;  // GetModuleFileNameW returns 0
    os::DWORD modulePathError = 0;
    bool createProcessFails = false;
    os::DWORD createProcessError = 2;  // ERROR_FILE_NOT_FOUND
    bool createProcessWritesCommandLine = false;  // leaves '#' in every unit of it, as it may
    bool waitFails = false;            // WAIT_FAILED
    os::DWORD waitError = 6;           // ERROR_INVALID_HANDLE
    bool closeHandleFails = false;
    bool exitCodeFails = false;        // GetExitCodeProcess returns FALSE
    os::DWORD exitCodeError = 6;       // ERROR_INVALID_HANDLE
    std::uint32_t bytesPerRead = 0;    // ReadFile gives at most this much a call; 0: all asked
    bool systemDirectoryFails = false;
    os::DWORD systemDirectoryError = 5;
    bool shell32Missing = false;       // LoadLibraryW fails with ERROR_MOD_NOT_FOUND
    bool lacksShellExecuteExW = false; // GetProcAddress fails with ERROR_PROC_NOT_FOUND
    bool ole32Missing = false;
    bool lacksCoInitializeEx = false;
    os::HRESULT coInitializeResult = 0;  // S_OK
    bool shellExecuteFails = false;
    os::DWORD shellExecuteError = 1223;  // ERROR_CANCELLED: consent declined
    bool shellExecuteGivesNoProcess = false;  // succeeds, hProcess left null
    bool standardOutputMissing = false;
    std::uint32_t bytesPerWrite = 0;  // a pipe that takes at most this much a write; 0: all
    bool writeFails = false;
    bool writeTakesNothing = false;  // succeeds, having written no byte
    // The same for WriteConsoleW, in units.
    std::uint32_t unitsPerConsoleWrite = 0;
    bool consoleWriteFails = false;
    bool consoleWriteTakesNothing = false;
    os::DWORD settingsOpenError = 0;        // CreateFileW of the settings file fails with it
    os::DWORD settingsReadError = 0;        // ReadFile of it fails with it
    bool computerNameFails = false;         // GetComputerNameW, ERROR_BUFFER_OVERFLOW
    bool appendWriteFails = false;          // WriteFile to a file fails, ERROR_DISK_FULL
    int appendWritesBeforeFailing = 0;      // ... after this many have succeeded
    os::DWORD appendWriteTakes = 0;         // ... or succeeds, taking only this many bytes (0: all)
    bool lockFails = false;                 // LockFileEx, ERROR_INVALID_FUNCTION
    int lockHeldElsewhereFor = 0;           // LockFileEx finds the range locked this many times
    bool localTimeFails = false;            // SystemTimeToLocalTime fails
    bool loadResourceFails = false;  // LoadResource returns null
    bool lockResourceFails = false;  // LockResource returns null
    bool virtualQueryFails = false;  // VirtualQuery returns 0, its record filled as on success
    int virtualQueriesBeforeFailing = 0;  // ... after this many have succeeded
    bool setEnvironmentFails = false;  // SetEnvironmentVariableW fails (ERROR_NOT_ENOUGH_MEMORY)
};

enum class Call {
    GetVersionExW,
    GetLastError,
    GetModuleHandleW,
    LoadLibraryW,
    GetProcAddress,
    GetNativeSystemInfo,
    GetSystemInfo,
    GetProductInfo,
    GetSystemMetrics,
    IsWow64Process2,
    RtlGetVersion,
    CreateProcessW,
    WaitForSingleObject,
    CloseHandle,
    GetExitCodeProcess,
    CreateFileW,
    GetFileInformationByHandle,
    ReadFile,
    GetSystemDirectoryW,
    ShellExecuteExW,
    CoInitializeEx,
    CoUninitialize,
    GetCommandLineW,
    GetModuleFileNameW,
    GetStandardOutput,
    WriteFile,
    GetConsoleMode,
    WriteConsoleW,
    LoadLibraryExW,
    FreeLibrary,
    FindResourceW,
    LoadResource,
    LockResource,
    SizeofResource,
    VirtualQuery,
    GetEnvironmentVariableW,
    SetEnvironmentVariableW,
    ExpandEnvironmentStringsW,
    GetComputerNameW,
    GetSystemTime,
    SystemTimeToLocalTime,
    GetCurrentProcessId,
    GetFileSize,
    LockFileEx,
    UnlockFileEx,
    Sleep,
    ReadFileAt,
    GetFileType,
    GetFullPathNameW,
    GetLongPathNameW,
    AnsiToWide,
};

const char* CallName(Call call);

constexpr int MAX_TEXT_UNITS = 300;

// One call and what it was given; only the fields of that call are set.
struct CallRecord {
    Call call;
    // GetModuleHandleW, LoadLibraryW: the module asked for.
    char16_t moduleName[32];
    // GetProcAddress, FreeLibrary, FindResourceW, LoadResource, SizeofResource
    os::HMODULE module;
    // FindResourceW
    os::WORD resourceName;
    os::WORD resourceType;
    char exportName[48];
    // GetVersionExW, RtlGetVersion, GetNativeSystemInfo, GetSystemInfo: the
    // record as it arrived: its stated size (the version records) and whether
    // every other byte was zero.
    os::DWORD recordSize;
    bool recordOtherwiseZero;
    // GetProductInfo
    os::DWORD osMajor;
    os::DWORD osMinor;
    os::DWORD servicePackMajor;
    os::DWORD servicePackMinor;
    bool productTypeLocationGiven;
    // GetSystemMetrics
    int metric;
    // WaitForSingleObject, CloseHandle, IsWow64Process2
    os::HANDLE handle;
    // IsWow64Process2: both machine locations given
    bool machineLocationsGiven;
    os::DWORD milliseconds;
    // GetModuleFileNameW
    bool moduleNull;
    os::DWORD capacity;
    // WriteFile: bytes asked to write, and those taken; ReadFile the same;
    // WriteConsoleW in units.
    os::DWORD bytesAsked;
    os::DWORD bytesTaken;
    // CreateFileW: the path and the rest; LoadLibraryW: the path, uncut;
    // LoadLibraryExW: the path, the flags and whether no file was given
    // (templateNull).
    char16_t path[MAX_TEXT_UNITS];
    os::DWORD access;
    os::DWORD share;
    bool securityNull;
    os::DWORD disposition;
    os::DWORD flags;
    bool templateNull;
    // ExpandEnvironmentStringsW, GetFullPathNameW, GetLongPathNameW: the
    // text in `path`. LockFileEx: the range and the OVERLAPPED's offset;
    // ReadFileAt: the offset.
    os::DWORD rangeLow;
    os::DWORD rangeHigh;
    os::DWORD offsetLow;
    os::DWORD offsetHigh;
    // CoInitializeEx
    bool reservedNull;
    os::DWORD coInit;
};

// ShellExecuteExW: the record as it arrived.
struct ShellExecuteRecord {
    os::DWORD cbSize;
    os::ULONG fMask;
    bool hwndNull;
    char16_t verb[16];
    char16_t file[MAX_TEXT_UNITS];
    bool parametersNull;
    char16_t parameters[MAX_TEXT_UNITS];
    bool directoryNull;
    char16_t directory[MAX_TEXT_UNITS];
    int nShow;
    bool otherFieldsZero;  // hInstApp, lpIDList, lpClass, hkeyClass, dwHotKey, hIcon, hProcess
    int comDepth;          // successful CoInitializeEx calls not yet undone
    os::DWORD comFlags;    // those of the last of them
    Variable environment[ENVIRONMENT_ROWS];  // the launcher's then
};

// CreateProcessW: everything it was given.
struct CreateProcessRecord {
    bool applicationNameNull;
    char16_t applicationName[MAX_TEXT_UNITS];  // its text, cut to fit
    bool processAttributesNull;
    bool threadAttributesNull;
    os::BOOL inheritHandles;
    os::DWORD creationFlags;
    bool environmentNull;
    bool currentDirectoryNull;
    char16_t currentDirectory[MAX_TEXT_UNITS];
    os::DWORD startupSize;
    bool startupOtherwiseZero;
    bool processRecordZero;
    const char16_t* commandLineBuffer;      // the caller's buffer itself
    char16_t commandLine[MAX_TEXT_UNITS];  // its text then, cut to fit
    Variable environment[ENVIRONMENT_ROWS];  // the launcher's then, which the child inherits
};

struct CallLog {
    CallRecord calls[512] = {};
    int count = 0;
    bool full = false;
    CreateProcessRecord createProcess = {};
    ShellExecuteRecord shellExecute = {};
    // Every byte written to standard output, in order.
    char output[8192] = {};
    std::uint32_t outputLength = 0;
    bool outputFull = false;
    // Every unit written to the console, in order.
    char16_t screen[4096] = {};
    std::uint32_t screenLength = 0;
    bool screenFull = false;
    // Every byte written to a file opened to append (the run's log), in
    // order, and where each write began.
    char appended[16384] = {};
    std::uint32_t appendedLength = 0;
    bool appendedFull = false;
    std::uint32_t appendStarts[64] = {};
    int appendWrites = 0;
    // How much had been appended when the installer was started, and when
    // the wait for it began: what a run ended from outside keeps.
    std::uint32_t appendedAtStart = 0;
    std::uint32_t appendedAtWait = 0;
};

// Handles the simulation hands out, so tests can check which one was used.
extern os::HANDLE const PROCESS_HANDLE;
extern os::HANDLE const THREAD_HANDLE;
extern os::HANDLE const STANDARD_OUTPUT;
extern os::HANDLE const CURRENT_PROCESS;
extern os::HANDLE const ELEVATED_PROCESS_HANDLE;  // ShellExecuteExW's hProcess

// A file LoadLibraryExW loaded as data, until it is freed.
struct DataModule {
    bool loaded;
    int row;  // in Facts::files, or -1 for a path not listed
    // Its version record as mapped: a copy of exactly the record's units,
    // so that a read past the mapping's end is a read past the allocation
    // (AddressSanitizer, memcheck).
    std::vector<char16_t> mapping;
};

// A file CreateFileW opened, until it is closed.
struct OpenFile {
    bool open;
    int row;             // in Facts::files, or -1 for a path not listed
    std::uint64_t hash;  // of a path not listed, its identity
    os::DWORD offset;
    bool appending;  // opened to append (FILE_APPEND_DATA): the run's log
    bool settings;   // the settings file
    bool linkItself; // a link opened as itself (FILE_FLAG_OPEN_REPARSE_POINT)
};

struct World {
    Facts facts;
    Faults faults;
    CallLog log;
    os::DWORD lastError = 0;
    OpenFile openFiles[8] = {};
    DataModule dataModules[4] = {};
    int comDepth = 0;
    os::DWORD comFlags = 0;
    // The launcher's environment: a test sets what it starts with, and
    // SetEnvironmentVariableW changes it.
    Variable environment[ENVIRONMENT_ROWS] = {};
    bool installerEnded = false;  // the wait returned: the clock has moved on
    bool locked = false;          // a LockFileEx not yet undone
    std::u16string settingsStore; // the settings text as stored, with its mark
};

// Makes `world` the simulated Windows until the next Install (nullptr removes it).
void Install(World* world);

}  // namespace sim
