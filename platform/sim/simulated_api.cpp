#include <cstdlib>
#include <cstring>

#include "platform/sim/simulated_api.h"
#include "platform/sim/simulated_world.h"

namespace sim {

namespace {

// The simulated operating system is process-wide, like the real one.
World* installed = nullptr;

struct SimulatedModuleToken {
    int unused;
};
SimulatedModuleToken kernel32Token;
SimulatedModuleToken user32Token;

int processToken;
int threadToken;

World& Active()
{
    if (installed == nullptr) {
        std::abort();  // a test forgot to install a world
    }
    return *installed;
}

void CopyText(char16_t* destination, const char16_t* text)
{
    int index = 0;
    if (text != nullptr) {
        for (; index < MAX_TEXT_UNITS - 1 && text[index] != 0; ++index) {
            destination[index] = text[index];
        }
    }
    destination[index] = 0;
}

CallRecord* Record(Call call)
{
    World& world = Active();
    if (world.callCount == static_cast<int>(sizeof world.calls / sizeof world.calls[0])) {
        world.callLogFull = true;
        return nullptr;
    }
    CallRecord& record = world.calls[world.callCount++];
    record = CallRecord{};
    record.call = call;
    return &record;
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

void OS_API SimulatedGetNativeSystemInfo(os::SYSTEM_INFO* record)
{
    if (CallRecord* call = Record(Call::GetNativeSystemInfo)) {
        call->values[0] = reinterpret_cast<std::uintptr_t>(record);
    }
    record->wProcessorArchitecture = Active().nativeArchitecture;
    record->dwPageSize = 4096;
}

os::BOOL OS_API SimulatedGetProductInfo(os::DWORD major, os::DWORD minor, os::DWORD spMajor,
                                        os::DWORD spMinor, os::DWORD* productType)
{
    if (CallRecord* call = Record(Call::GetProductInfo)) {
        call->values[0] = major;
        call->values[1] = minor;
        call->values[2] = spMajor;
        call->values[3] = spMinor;
        call->values[4] = reinterpret_cast<std::uintptr_t>(productType);
    }
    *productType = Active().productInfoType;
    return Active().productInfoResult;
}

int OS_API SimulatedGetSystemMetrics(int index)
{
    if (CallRecord* call = Record(Call::GetSystemMetrics)) {
        call->values[0] = static_cast<std::uint64_t>(index);
    }
    return index == os::SERVER_R2_METRIC ? Active().serverR2 : 0;
}

template <typename Function>
os::ExportAddress AsExport(Function function)
{
    return reinterpret_cast<os::ExportAddress>(function);
}

}  // namespace

os::HANDLE const PROCESS_HANDLE = &processToken;
os::HANDLE const THREAD_HANDLE = &threadToken;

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
    case Call::CreateProcessW: return "CreateProcessW";
    case Call::WaitForSingleObject: return "WaitForSingleObject";
    case Call::CloseHandle: return "CloseHandle";
    case Call::WriteStandardOutput: return "WriteStandardOutput";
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
    if (sim::CallRecord* call = Record(Call::GetVersionExW)) {
        call->values[0] = record->dwOSVersionInfoSize;
    }
    // Windows rejects a record whose stated size it does not know.
    if (world.versionQueryFails || record->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
        world.lastError = world.versionQueryFails ? world.versionQueryError : 122;
        return 0;
    }
    record->dwMajorVersion = world.majorVersion;
    record->dwMinorVersion = world.minorVersion;
    record->dwBuildNumber = world.buildNumber;
    record->dwPlatformId = world.platformId;
    std::memcpy(record->szCSDVersion, world.servicePack, sizeof record->szCSDVersion);
    record->wSuiteMask = world.suiteMask;
    record->wProductType = world.productType;
    return 1;
}

DWORD GetLastError()
{
    Record(Call::GetLastError);
    return Active().lastError;
}

HMODULE GetModuleHandleW(const char16_t* name)
{
    if (sim::CallRecord* call = Record(Call::GetModuleHandleW)) {
        sim::CopyText(call->text, name);
    }
    if (name != nullptr && sim::EqualsIgnoringCase(name, "kernel32.dll")) {
        return reinterpret_cast<HMODULE>(&sim::kernel32Token);
    }
    return nullptr;
}

HMODULE LoadLibraryW(const char16_t* name)
{
    if (sim::CallRecord* call = Record(Call::LoadLibraryW)) {
        sim::CopyText(call->text, name);
    }
    if (name != nullptr && sim::EqualsIgnoringCase(name, "kernel32.dll")) {
        return reinterpret_cast<HMODULE>(&sim::kernel32Token);
    }
    if (name != nullptr && sim::EqualsIgnoringCase(name, "user32.dll") && Active().user32Loads) {
        return reinterpret_cast<HMODULE>(&sim::user32Token);
    }
    return nullptr;
}

ExportAddress GetProcAddress(HMODULE module, const char* name)
{
    sim::World& world = Active();
    if (sim::CallRecord* call = Record(Call::GetProcAddress)) {
        call->values[0] = reinterpret_cast<std::uintptr_t>(module);
        std::strncpy(call->name, name, sizeof call->name - 1);
    }
    const void* token = module;
    if (token == &sim::kernel32Token) {
        if (std::strcmp(name, "GetNativeSystemInfo") == 0 && world.exportsGetNativeSystemInfo) {
            return sim::AsExport(&sim::SimulatedGetNativeSystemInfo);
        }
        if (std::strcmp(name, "GetProductInfo") == 0 && world.exportsGetProductInfo) {
            return sim::AsExport(&sim::SimulatedGetProductInfo);
        }
    }
    if (token == &sim::user32Token && std::strcmp(name, "GetSystemMetrics") == 0 &&
        world.exportsGetSystemMetrics) {
        return sim::AsExport(&sim::SimulatedGetSystemMetrics);
    }
    return nullptr;
}

void GetSystemInfo(SYSTEM_INFO* record)
{
    if (sim::CallRecord* call = Record(Call::GetSystemInfo)) {
        call->values[0] = reinterpret_cast<std::uintptr_t>(record);
    }
    record->wProcessorArchitecture = Active().processArchitecture;
    record->dwPageSize = 4096;
}

namespace {

bool AllZero(const void* bytes, std::size_t count)
{
    const unsigned char* cursor = static_cast<const unsigned char*>(bytes);
    for (std::size_t index = 0; index < count; ++index) {
        if (cursor[index] != 0) return false;
    }
    return true;
}

}  // namespace

BOOL CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char16_t* currentDirectory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process)
{
    sim::World& world = Active();
    if (sim::CallRecord* call = Record(Call::CreateProcessW)) {
        sim::CopyText(call->text, commandLine);
    }
    sim::CreateProcessRecord& seen = world.createProcess;
    seen.applicationNameNull = applicationName == nullptr;
    seen.processAttributesNull = processAttributes == nullptr;
    seen.threadAttributesNull = threadAttributes == nullptr;
    seen.inheritHandles = inheritHandles;
    seen.creationFlags = creationFlags;
    seen.environmentNull = environment == nullptr;
    seen.currentDirectoryNull = currentDirectory == nullptr;
    seen.startupSize = startup->cb;
    seen.startupOtherwiseZero = AllZero(reinterpret_cast<const char*>(startup) + sizeof startup->cb,
                                        sizeof *startup - sizeof startup->cb);
    seen.processRecordZero = AllZero(process, sizeof *process);
    seen.commandLineBuffer = commandLine;
    if (world.createProcessFails) {
        world.lastError = world.createProcessError;
        return 0;
    }
    process->hProcess = sim::PROCESS_HANDLE;
    process->hThread = sim::THREAD_HANDLE;
    process->dwProcessId = 1000;
    process->dwThreadId = 1004;
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (sim::CallRecord* call = Record(Call::WaitForSingleObject)) {
        call->values[0] = reinterpret_cast<std::uintptr_t>(handle);
        call->values[1] = milliseconds;
    }
    return Active().waitResult;
}

BOOL CloseHandle(HANDLE handle)
{
    if (sim::CallRecord* call = Record(Call::CloseHandle)) {
        call->values[0] = reinterpret_cast<std::uintptr_t>(handle);
    }
    return Active().closeHandleResult;
}

void WriteStandardOutput(const char* bytes, std::uint32_t count)
{
    sim::World& world = Active();
    if (sim::CallRecord* call = Record(Call::WriteStandardOutput)) {
        call->values[0] = world.outputLength;
        call->values[1] = count;
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        if (world.outputLength == sizeof world.output) {
            world.outputFull = true;
            return;
        }
        world.output[world.outputLength++] = bytes[index];
    }
}

}  // namespace os
