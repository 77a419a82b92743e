// The state of the simulated Windows: the facts it reports, the faults it
// injects, and a log of every call made to it, in order. A test owns a World
// and installs it for the duration of one case.
#pragma once

#include <cstdint>

#include "platform/sim/simulated_api.h"

namespace sim {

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
    CreateProcessW,
    WaitForSingleObject,
    CloseHandle,
    WriteStandardOutput,
};

const char* CallName(Call call);

constexpr int MAX_TEXT_UNITS = 300;

struct CallRecord {
    Call call;
    // The call's numeric arguments, in the order the call takes them.
    std::uint64_t values[5];
    // A wide text argument (a module name, the command line), cut to fit.
    char16_t text[MAX_TEXT_UNITS];
    // An 8-bit text argument (an export name).
    char name[48];
};

struct CreateProcessRecord {
    bool applicationNameNull;
    bool processAttributesNull;
    bool threadAttributesNull;
    os::BOOL inheritHandles;
    os::DWORD creationFlags;
    bool environmentNull;
    bool currentDirectoryNull;
    os::DWORD startupSize;
    bool startupOtherwiseZero;
    bool processRecordZero;
    char16_t* commandLineBuffer;
};

// Handles the simulation hands out, so tests can check which one was used.
extern os::HANDLE const PROCESS_HANDLE;
extern os::HANDLE const THREAD_HANDLE;

struct World {
    // GetVersionExW
    bool versionQueryFails = false;
    os::DWORD versionQueryError = 0;
    os::DWORD platformId = 2;
    os::DWORD majorVersion = 6;
    os::DWORD minorVersion = 1;
    os::DWORD buildNumber = 7600;
    char16_t servicePack[128] = {};
    os::WORD suiteMask = 0;
    os::BYTE productType = 1;

    // GetNativeSystemInfo reports the machine; GetSystemInfo what a 32-bit
    // process is shown, which on a 64-bit machine is Intel.
    bool exportsGetNativeSystemInfo = true;
    os::WORD nativeArchitecture = 9;
    os::WORD processArchitecture = 0;

    // GetProductInfo
    bool exportsGetProductInfo = true;
    os::BOOL productInfoResult = 1;
    os::DWORD productInfoType = 1;

    // user32.dll and GetSystemMetrics(SM_SERVERR2)
    bool user32Loads = true;
    bool exportsGetSystemMetrics = true;
    int serverR2 = 0;

    // Process creation and what follows it
    bool createProcessFails = false;
    os::DWORD createProcessError = 2;
    os::DWORD waitResult = 0;
    os::BOOL closeHandleResult = 1;

    // What the simulation saw
    CallRecord calls[64] = {};
    int callCount = 0;
    bool callLogFull = false;
    char output[8192] = {};
    std::uint32_t outputLength = 0;
    bool outputFull = false;
    CreateProcessRecord createProcess = {};
    os::DWORD lastError = 0;
};

// Makes `world` the simulated Windows until the next Install (nullptr removes it).
void Install(World* world);

}  // namespace sim
