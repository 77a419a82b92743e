#include "identify/identify_system.h"

#include <cstdint>
#include <cstring>

#include "identify/installer_choice.h"
#include "identify/os_snapshot.h"
#include "identify/release_texts.h"
#include "platform/platform.h"
#include "platform/system_library.h"
#include "text/fixed_wide_text.h"

namespace {

constexpr std::uint32_t BUILD_TEXT_UNITS = 80;

using GetNativeSystemInfoFunction = void(OS_API*)(os::SYSTEM_INFO*);
using GetProductInfoFunction = os::BOOL(OS_API*)(os::DWORD, os::DWORD, os::DWORD, os::DWORD,
                                                 os::DWORD*);
using GetSystemMetricsFunction = int(OS_API*)(int);
using IsWow64Process2Function = os::BOOL(OS_API*)(os::HANDLE, os::WORD*, os::WORD*);
// RtlGetVersion fills the extended record, laid out as OSVERSIONINFOEXW, and
// returns an NTSTATUS.
using RtlGetVersionFunction = std::int32_t(OS_API*)(os::OSVERSIONINFOEXW*);
constexpr std::int32_t STATUS_SUCCESS = 0;

void Append(LauncherText& DisplayName, const char16_t* text)
{
    TextAppend(DisplayName, text);
}

// Our own texts, stored a byte a unit (identify/release_texts.h).
void Append(LauncherText& DisplayName, const char* text)
{
    if (text == nullptr) {
        return;
    }
    // The longest line has 233 units; a longer one would be cut.
    LauncherText wide;
    TextWiden(wide, text);
    TextAppend(DisplayName, wide);
}

std::uint16_t QueryArchitecture()
{
    os::SYSTEM_INFO info;
    std::memset(&info, 0, sizeof info);
    // On 64-bit Windows a 32-bit process must ask for the machine's own
    // architecture; releases before XP lack the call and are 32-bit anyway.
    const auto getNativeSystemInfo =
        FindExport<GetNativeSystemInfoFunction>(MappedSystemLibrary(u"kernel32.dll"), "GetNativeSystemInfo");
    if (getNativeSystemInfo != nullptr) {
        getNativeSystemInfo(&info);
    } else {
        os::GetSystemInfo(&info);
    }
    // A 32-bit process on ARM64 is shown an emulated x86 or x64 above; only
    // IsWow64Process2 (Windows 10 1511 on) names the machine itself.
    const auto isWow64Process2 =
        FindExport<IsWow64Process2Function>(MappedSystemLibrary(u"kernel32.dll"), "IsWow64Process2");
    os::WORD processMachine = 0;
    os::WORD nativeMachine = 0;
    if (isWow64Process2 != nullptr &&
        isWow64Process2(os::CurrentProcess(), &processMachine, &nativeMachine) != 0 &&
        nativeMachine == os::MACHINE_ARM64) {
        return os::ARCHITECTURE_ARM64;
    }
    return info.wProcessorArchitecture;
}

// Windows 8.1 and later tell a program whose manifest names no supported
// release that they are 6.2 build 9200; RtlGetVersion is not subject to the
// manifest and tells the truth. Without it the reported 6.2 stands.
void QueryTrueVersion(OsSnapshot& facts)
{
    const auto rtlGetVersion =
        FindExport<RtlGetVersionFunction>(MappedSystemLibrary(u"ntdll.dll"), "RtlGetVersion");
    if (rtlGetVersion == nullptr) {
        return;
    }
    os::OSVERSIONINFOEXW version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (rtlGetVersion(&version) != STATUS_SUCCESS) {
        return;  // what a failed call stored is not trusted
    }
    facts.dwMajorVersion = version.dwMajorVersion;
    facts.dwMinorVersion = version.dwMinorVersion;
    facts.dwBuildNumber = version.dwBuildNumber;
}

std::uint32_t QueryProductInfoType(const OsSnapshot& facts)
{
    const auto getProductInfo =
        FindExport<GetProductInfoFunction>(MappedSystemLibrary(u"kernel32.dll"), "GetProductInfo");
    if (getProductInfo == nullptr) {
        return 0;
    }
    os::DWORD productType = 0;
    if (getProductInfo(facts.dwMajorVersion, facts.dwMinorVersion, 0, 0, &productType) == 0) {
        return 0;  // what a failed call stored is not trusted
    }
    return productType;
}

// user32.dll is loaded only on the release that needs it: importing it would
// slow every start of the launcher for one release's sake.
std::int32_t QueryServerR2()
{
    os::DWORD error = 0;  // not reported: without user32 the release is not R2
    const auto getSystemMetrics =
        FindExport<GetSystemMetricsFunction>(LoadSystemLibrary(u"user32.dll", error), "GetSystemMetrics");
    return getSystemMetrics != nullptr ? getSystemMetrics(os::SERVER_R2_METRIC) : 0;
}

void ComposeRelease6AndLater(const OsSnapshot& facts, LauncherText& DisplayName)
{
    if (facts.dwMajorVersion == 6) {
        Append(DisplayName, Release6FamilyText(facts.dwMinorVersion, IsWorkstation(facts)));
    } else if (facts.dwMajorVersion == 10 && facts.dwMinorVersion == 0) {
        Append(DisplayName, Release10FamilyText(facts.dwBuildNumber, IsWorkstation(facts)));
    }
    const bool windows8Types = facts.dwMajorVersion > 6 || facts.dwMinorVersion >= 2;
    Append(DisplayName, ProductEditionText(QueryProductInfoType(facts), windows8Types));
}

void ComposeRelease52(const OsSnapshot& facts, LauncherText& DisplayName)
{
    if (facts.ServerR2 != 0) {
        Append(DisplayName, "Windows Server 2003 R2, ");
    } else if ((facts.wSuiteMask & os::SUITE_STORAGE_SERVER) != 0) {
        Append(DisplayName, "Windows Storage Server 2003");
    } else if ((facts.wSuiteMask & os::SUITE_WH_SERVER) != 0) {
        Append(DisplayName, "Windows Home Server");
    } else if (IsXpProfessionalX64(facts)) {
        Append(DisplayName, "Windows XP Professional x64 Edition");
    } else {
        Append(DisplayName, "Windows Server 2003, ");
    }
    if (!IsWorkstation(facts)) {
        Append(DisplayName, Release52EditionText(facts.wProcessorArchitecture, facts.wSuiteMask));
    }
}

void ComposeRelease51(const OsSnapshot& facts, LauncherText& DisplayName)
{
    Append(DisplayName, "Windows XP ");
    Append(DisplayName, (facts.wSuiteMask & os::SUITE_PERSONAL) != 0 ? "Home Edition" : "Professional");
}

void ComposeRelease50(const OsSnapshot& facts, LauncherText& DisplayName)
{
    Append(DisplayName, "Windows 2000 ");
    if (IsWorkstation(facts)) {
        Append(DisplayName, "Professional");
    } else if ((facts.wSuiteMask & os::SUITE_DATACENTER) != 0) {
        Append(DisplayName, "Datacenter Server");
    } else if ((facts.wSuiteMask & os::SUITE_ENTERPRISE) != 0) {
        Append(DisplayName, "Advanced Server");
    } else {
        Append(DisplayName, "Server");
    }
}

}  // namespace

Identification IdentifySystem(LauncherText& DisplayName, LauncherText& CommandLine)
{
    os::OSVERSIONINFOEXW version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (os::GetVersionExW(&version) == 0) {
        return Identification{VERSION_UNKNOWN, os::GetLastError()};
    }
    // The platform may fill all 128 units; a terminator is ours to guarantee.
    version.szCSDVersion[127] = 0;

    OsSnapshot facts{version.dwPlatformId,  version.dwMajorVersion,
                     version.dwMinorVersion, version.dwBuildNumber,
                     os::Units(version.szCSDVersion), version.wSuiteMask,
                     version.wProductType,   QueryArchitecture(),
                     0};
    // Asked before the support gate, so that every decision below is made on
    // the true release.
    if (facts.dwMajorVersion == 6 && facts.dwMinorVersion == 2) {
        QueryTrueVersion(facts);
    }

    if (facts.dwPlatformId != os::PLATFORM_WIN32_NT || facts.dwMajorVersion <= 4) {
        return Identification{SYSTEM_NOT_SUPPORTED, 0};
    }

    // Only release 5.2 needs to know whether it is R2, and only it asks.
    if (facts.dwMajorVersion == 5 && facts.dwMinorVersion == 2) {
        facts.ServerR2 = QueryServerR2();
    }

    DisplayName[0] = 0;
    Append(DisplayName, "Microsoft ");
    if (facts.dwMajorVersion >= 6) {
        ComposeRelease6AndLater(facts, DisplayName);
    } else if (facts.dwMajorVersion == 5) {
        switch (facts.dwMinorVersion) {
        case 2: ComposeRelease52(facts, DisplayName); break;
        case 1: ComposeRelease51(facts, DisplayName); break;
        case 0: ComposeRelease50(facts, DisplayName); break;
        default: break;
        }
    }

    if (facts.szCSDVersion[0] != 0) {
        Append(DisplayName, " ");
        Append(DisplayName, facts.szCSDVersion);
    }

    FixedWideText<BUILD_TEXT_UNITS> buildText;
    TextFormat(buildText, u" (build %d)", static_cast<std::int32_t>(facts.dwBuildNumber));
    Append(DisplayName, buildText);

    if (facts.dwMajorVersion >= 6) {
        if (const WordSizeChoice* wordSize = FindWordSize(facts.wProcessorArchitecture)) {
            Append(DisplayName, wordSize->suffix);
        }
    }
    if (const char16_t* installer = ChooseInstaller(facts)) {
        TextCopy(CommandLine, installer);
    }
    return Identification{SYSTEM_IDENTIFIED, 0};
}
