// The platform's calls, simulated: each answers from the installed World's
// facts and faults and logs what it was given.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/sim/simulated_world.h"

namespace sim {

namespace {

// The simulated operating system is process-wide, like the real one.
World* installed = nullptr;

struct Token {
    int unused;
};
Token kernel32Token;
Token user32Token;
Token ntdllToken;
Token processToken;
Token threadToken;
Token outputToken;
Token currentProcessToken;

World& Active()
{
    if (installed == nullptr) {
        std::abort();  // a test forgot to install a world
    }
    return *installed;
}

template <std::size_t Capacity>
void CopyText(char16_t (&destination)[Capacity], const char16_t* text)
{
    std::size_t index = 0;
    if (text != nullptr) {
        for (; index < Capacity - 1 && text[index] != 0; ++index) {
            destination[index] = text[index];
        }
    }
    destination[index] = 0;
}

// A record for the call, or a scratch one when the log is full (the fixture
// fails the test then).
CallRecord& Record(Call call)
{
    static thread_local CallRecord overflow;
    CallLog& log = Active().log;
    if (log.count == static_cast<int>(sizeof log.calls / sizeof log.calls[0])) {
        log.full = true;
        overflow = CallRecord{};
        return overflow;
    }
    CallRecord& record = log.calls[log.count++];
    record = CallRecord{};
    record.call = call;
    return record;
}

bool EqualsIgnoringCase(const char16_t* text, const char* ascii)
{
    for (;; ++text, ++ascii) {
        char16_t a = *text;
        char16_t b = static_cast<char16_t>(static_cast<unsigned char>(*ascii));
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b) return false;
        if (a == 0) return true;
    }
}

bool AllZero(const void* bytes, std::size_t count)
{
    const unsigned char* cursor = static_cast<const unsigned char*>(bytes);
    for (std::size_t index = 0; index < count; ++index) {
        if (cursor[index] != 0) return false;
    }
    return true;
}

void FillSystemInfo(Call call, os::SYSTEM_INFO* record, os::WORD architecture)
{
    CallRecord& seen = Record(call);
    seen.recordOtherwiseZero = AllZero(record, sizeof *record);
    record->wProcessorArchitecture = architecture;
}

void OS_API SimulatedGetNativeSystemInfo(os::SYSTEM_INFO* record)
{
    FillSystemInfo(Call::GetNativeSystemInfo, record, Active().facts.nativeArchitecture);
}

os::BOOL OS_API SimulatedGetProductInfo(os::DWORD major, os::DWORD minor, os::DWORD spMajor,
                                        os::DWORD spMinor, os::DWORD* productType)
{
    CallRecord& seen = Record(Call::GetProductInfo);
    seen.osMajor = major;
    seen.osMinor = minor;
    seen.servicePackMajor = spMajor;
    seen.servicePackMinor = spMinor;
    seen.productTypeLocationGiven = productType != nullptr;
    *productType = Active().facts.productInfoType;
    return Active().faults.productInfoFails ? 0 : 1;
}

int OS_API SimulatedGetSystemMetrics(int index)
{
    Record(Call::GetSystemMetrics).metric = index;
    return index == os::SERVER_R2_METRIC ? Active().facts.serverR2 : 0;
}

os::BOOL OS_API SimulatedIsWow64Process2(os::HANDLE process, os::WORD* processMachine,
                                         os::WORD* nativeMachine)
{
    CallRecord& seen = Record(Call::IsWow64Process2);
    seen.handle = process;
    seen.machineLocationsGiven = processMachine != nullptr && nativeMachine != nullptr;
    if (Active().faults.isWow64Process2Fails) {
        return 0;
    }
    *processMachine = 0;  // IMAGE_FILE_MACHINE_UNKNOWN: not a WOW64 process
    *nativeMachine = Active().facts.nativeMachine;
    return 1;
}

// Both version calls answer from the same facts; only the numbers differ
// where the release hides itself from GetVersionExW.
void FillVersion(const Facts& facts, os::OSVERSIONINFOEXW* record, bool trueVersion)
{
    const bool hidden = trueVersion && facts.hidesTrueVersion;
    record->dwMajorVersion = hidden ? facts.trueMajorVersion : facts.majorVersion;
    record->dwMinorVersion = hidden ? facts.trueMinorVersion : facts.minorVersion;
    record->dwBuildNumber = hidden ? facts.trueBuildNumber : facts.buildNumber;
    record->dwPlatformId = facts.platformId;
    std::memcpy(record->szCSDVersion, facts.servicePack, sizeof record->szCSDVersion);
    record->wSuiteMask = facts.suiteMask;
    record->wProductType = facts.productType;
}

bool RecordVersionQuery(Call call, const os::OSVERSIONINFOEXW* record)
{
    CallRecord& seen = Record(call);
    seen.recordSize = record->dwOSVersionInfoSize;
    seen.recordOtherwiseZero =
        AllZero(reinterpret_cast<const char*>(record) + sizeof record->dwOSVersionInfoSize,
                sizeof *record - sizeof record->dwOSVersionInfoSize);
    // Windows rejects a record whose stated size it does not know.
    return record->dwOSVersionInfoSize == sizeof(os::OSVERSIONINFOEXW);
}

std::int32_t OS_API SimulatedRtlGetVersion(os::OSVERSIONINFOEXW* record)
{
    constexpr std::int32_t STATUS_INVALID_PARAMETER = static_cast<std::int32_t>(0xC000000Du);
    if (!RecordVersionQuery(Call::RtlGetVersion, record)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Active().faults.rtlGetVersionStatus != 0) {
        return Active().faults.rtlGetVersionStatus;
    }
    FillVersion(Active().facts, record, true);
    return 0;  // STATUS_SUCCESS
}

template <typename Function>
os::ExportAddress AsExport(Function function)
{
    return reinterpret_cast<os::ExportAddress>(function);
}

}  // namespace

os::HANDLE const PROCESS_HANDLE = &processToken;
os::HANDLE const THREAD_HANDLE = &threadToken;
os::HANDLE const STANDARD_OUTPUT = &outputToken;
os::HANDLE const CURRENT_PROCESS = &currentProcessToken;

void Install(World* world)
{
    installed = world;
}

const char* CallName(Call call)
{
    switch (call) {
    case Call::GetVersionExW: return "GetVersionExW";
    case Call::GetLastError: return "GetLastError";
    case Call::GetModuleHandleW: return "GetModuleHandleW";
    case Call::LoadLibraryW: return "LoadLibraryW";
    case Call::GetProcAddress: return "GetProcAddress";
    case Call::GetNativeSystemInfo: return "GetNativeSystemInfo";
    case Call::GetSystemInfo: return "GetSystemInfo";
    case Call::GetProductInfo: return "GetProductInfo";
    case Call::GetSystemMetrics: return "GetSystemMetrics";
    case Call::IsWow64Process2: return "IsWow64Process2";
    case Call::RtlGetVersion: return "RtlGetVersion";
    case Call::CreateProcessW: return "CreateProcessW";
    case Call::WaitForSingleObject: return "WaitForSingleObject";
    case Call::CloseHandle: return "CloseHandle";
    case Call::GetCommandLineW: return "GetCommandLineW";
    case Call::GetModuleFileNameW: return "GetModuleFileNameW";
    case Call::GetStandardOutput: return "GetStandardOutput";
    case Call::WriteFile: return "WriteFile";
    }
    return "?";
}

}  // namespace sim

namespace os {

using sim::Active;
using sim::Call;
using sim::Record;

BOOL GetVersionExW(OSVERSIONINFOEXW* record)
{
    sim::World& world = Active();
    const bool sizeKnown = sim::RecordVersionQuery(Call::GetVersionExW, record);
    if (world.faults.versionQueryFails || !sizeKnown) {
        world.lastError = world.faults.versionQueryFails ? world.faults.versionQueryError
                                                         : 122;  // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    sim::FillVersion(world.facts, record, false);
    return 1;
}

DWORD GetLastError()
{
    Record(Call::GetLastError);
    return Active().lastError;
}

HMODULE GetModuleHandleW(const char16_t* name)
{
    sim::CopyText(Record(Call::GetModuleHandleW).moduleName, name);
    if (name != nullptr && sim::EqualsIgnoringCase(name, "kernel32.dll")) {
        return reinterpret_cast<HMODULE>(&sim::kernel32Token);
    }
    if (name != nullptr && sim::EqualsIgnoringCase(name, "ntdll.dll") && !Active().faults.ntdllMissing) {
        return reinterpret_cast<HMODULE>(&sim::ntdllToken);
    }
    return nullptr;
}

HMODULE LoadLibraryW(const char16_t* name)
{
    sim::CopyText(Record(Call::LoadLibraryW).moduleName, name);
    if (name != nullptr && sim::EqualsIgnoringCase(name, "kernel32.dll")) {
        return reinterpret_cast<HMODULE>(&sim::kernel32Token);
    }
    if (name != nullptr && sim::EqualsIgnoringCase(name, "user32.dll") &&
        !Active().faults.user32Missing) {
        return reinterpret_cast<HMODULE>(&sim::user32Token);
    }
    return nullptr;
}

ExportAddress GetProcAddress(HMODULE module, const char* name)
{
    const sim::Faults& faults = Active().faults;
    sim::CallRecord& seen = Record(Call::GetProcAddress);
    seen.module = module;
    std::strncpy(seen.exportName, name, sizeof seen.exportName - 1);
    const void* token = module;
    if (token == &sim::kernel32Token) {
        if (std::strcmp(name, "GetNativeSystemInfo") == 0 && !faults.lacksGetNativeSystemInfo) {
            return sim::AsExport(&sim::SimulatedGetNativeSystemInfo);
        }
        if (std::strcmp(name, "GetProductInfo") == 0 && !faults.lacksGetProductInfo) {
            return sim::AsExport(&sim::SimulatedGetProductInfo);
        }
        if (std::strcmp(name, "IsWow64Process2") == 0 && !faults.lacksIsWow64Process2) {
            return sim::AsExport(&sim::SimulatedIsWow64Process2);
        }
    }
    if (token == &sim::ntdllToken && std::strcmp(name, "RtlGetVersion") == 0 &&
        !faults.lacksRtlGetVersion) {
        return sim::AsExport(&sim::SimulatedRtlGetVersion);
    }
    if (token == &sim::user32Token && std::strcmp(name, "GetSystemMetrics") == 0 &&
        !faults.lacksGetSystemMetrics) {
        return sim::AsExport(&sim::SimulatedGetSystemMetrics);
    }
    return nullptr;
}

void GetSystemInfo(SYSTEM_INFO* record)
{
    sim::FillSystemInfo(Call::GetSystemInfo, record, Active().facts.processArchitecture);
}

BOOL CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char16_t* currentDirectory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process)
{
    sim::World& world = Active();
    Record(Call::CreateProcessW);
    sim::CreateProcessRecord& seen = world.log.createProcess;
    seen.applicationNameNull = applicationName == nullptr;
    sim::CopyText(seen.applicationName, applicationName);
    seen.processAttributesNull = processAttributes == nullptr;
    seen.threadAttributesNull = threadAttributes == nullptr;
    seen.inheritHandles = inheritHandles;
    seen.creationFlags = creationFlags;
    seen.environmentNull = environment == nullptr;
    seen.currentDirectoryNull = currentDirectory == nullptr;
    seen.startupSize = startup->cb;
    seen.startupOtherwiseZero = sim::AllZero(reinterpret_cast<const char*>(startup) + sizeof startup->cb,
                                             sizeof *startup - sizeof startup->cb);
    seen.processRecordZero = sim::AllZero(process, sizeof *process);
    seen.commandLineBuffer = commandLine;
    sim::CopyText(seen.commandLine, commandLine);
    if (world.faults.createProcessFails) {
        world.lastError = world.faults.createProcessError;
        return 0;
    }
    process->hProcess = sim::PROCESS_HANDLE;
    process->hThread = sim::THREAD_HANDLE;
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    sim::CallRecord& seen = Record(Call::WaitForSingleObject);
    seen.handle = handle;
    seen.milliseconds = milliseconds;
    if (Active().faults.waitFails) {
        Active().lastError = Active().faults.waitError;
        return 0xFFFFFFFFu;  // WAIT_FAILED
    }
    return 0;  // WAIT_OBJECT_0
}

HANDLE CurrentProcess()
{
    return sim::CURRENT_PROCESS;
}

BOOL CloseHandle(HANDLE handle)
{
    Record(Call::CloseHandle).handle = handle;
    return Active().faults.closeHandleFails ? 0 : 1;
}

const char16_t* GetCommandLineW()
{
    Record(Call::GetCommandLineW);
    return Active().facts.commandLine;
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* path, DWORD capacity)
{
    sim::CallRecord& seen = Record(Call::GetModuleFileNameW);
    seen.moduleNull = module == nullptr;
    seen.capacity = capacity;
    if (Active().faults.modulePathFails) {
        Active().lastError = Active().faults.modulePathError;
        return 0;
    }
    // As Windows does: a path that does not fit is cut and left unterminated.
    const char16_t* source = Active().facts.modulePath;
    DWORD length = 0;
    for (; source[length] != 0 && length < capacity; ++length) {
        path[length] = source[length];
    }
    if (length < capacity) {
        path[length] = 0;
    }
    return length;
}

HANDLE GetStandardOutput()
{
    Record(Call::GetStandardOutput);
    return Active().faults.standardOutputMissing ? nullptr : sim::STANDARD_OUTPUT;
}

BOOL WriteFile(HANDLE file, const char* bytes, DWORD count, DWORD* written)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::WriteFile);
    seen.handle = file;
    seen.bytesAsked = count;
    *written = 0;
    if (world.log.full) {
        return 0;  // a writer that never stops; the fixture fails the test
    }
    if (world.faults.writeFails || file != sim::STANDARD_OUTPUT) {
        return 0;
    }
    if (world.faults.writeTakesNothing) {
        return 1;
    }
    DWORD taking = count;
    if (world.faults.bytesPerWrite != 0 && taking > world.faults.bytesPerWrite) {
        taking = world.faults.bytesPerWrite;
    }
    sim::CallLog& log = world.log;
    for (DWORD index = 0; index < taking; ++index) {
        if (log.outputLength == sizeof log.output) {
            log.outputFull = true;
            break;
        }
        log.output[log.outputLength++] = bytes[index];
    }
    seen.bytesTaken = taking;
    *written = taking;
    return 1;
}

}  // namespace os
