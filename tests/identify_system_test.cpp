#include <gtest/gtest.h>

#include <string>

#include "identify/identify_system.h"
#include "identify/release_texts.h"
#include "platform_names.h"
#include "test_support.h"
#include "text/fixed_wide_text.h"

namespace {

constexpr const char16_t* NOT_WRITTEN = nullptr;
constexpr char16_t UNTOUCHED[] = u"<untouched>";

// The machine IsWow64Process2 reports (IMAGE_FILE_MACHINE_*)
constexpr os::WORD MACHINE_I386 = 0x014C;
constexpr os::WORD MACHINE_AMD64 = 0x8664;
constexpr os::WORD MACHINE_ARM64 = 0xAA64;

// What GetProductInfo stores (PRODUCT_*)
constexpr os::DWORD NO_PRODUCT = 0;  // PRODUCT_UNDEFINED
constexpr os::DWORD ULTIMATE = 1;
constexpr os::DWORD HOME_PREMIUM = 3;
constexpr os::DWORD DATACENTER_SERVER = 8;
constexpr os::DWORD ENTERPRISE_SERVER = 10;
constexpr os::DWORD ENTERPRISE_SERVER_IA64 = 15;
constexpr os::DWORD PROFESSIONAL = 48;
constexpr os::DWORD STANDARD_SERVER = 7;
constexpr os::DWORD CORE = 101;  // Home

// GetSystemMetrics(SM_SERVERR2)
constexpr int NOT_R2 = 0;
constexpr int R2 = 1;

struct Facts {
    os::DWORD major;              // dwMajorVersion
    os::DWORD minor;              // dwMinorVersion
    os::BYTE productType;         // wProductType
    os::WORD suiteMask;           // wSuiteMask
    os::WORD architecture;        // wProcessorArchitecture (GetNativeSystemInfo)
    os::DWORD productInfoType;    // GetProductInfo
    int serverR2;                 // GetSystemMetrics(SM_SERVERR2)
    const char16_t* servicePack;  // szCSDVersion
    os::DWORD build;              // dwBuildNumber
};

struct Case {
    const char* name;
    Facts facts;
    const char16_t* display;
    const char16_t* installer;  // NOT_WRITTEN when no installer suits
};

class IdentifySystemTest : public SimulatedWindows {
protected:
    void Apply(const Facts& facts)
    {
        world.facts.majorVersion = facts.major;
        world.facts.minorVersion = facts.minor;
        world.facts.productType = facts.productType;
        world.facts.suiteMask = facts.suiteMask;
        world.facts.nativeArchitecture = facts.architecture;
        world.facts.productInfoType = facts.productInfoType;
        world.facts.serverR2 = facts.serverR2;
        world.facts.buildNumber = facts.build;
        SetServicePack(facts.servicePack);
    }

    // GetVersionExW keeps reporting what Apply set; RtlGetVersion reports this.
    void HideTrueVersion(os::DWORD major, os::DWORD minor, os::DWORD build)
    {
        world.facts.hidesTrueVersion = true;
        world.facts.trueMajorVersion = major;
        world.facts.trueMinorVersion = minor;
        world.facts.trueBuildNumber = build;
    }

    IdentifyResult Identify()
    {
        TextCopy(displayName, UNTOUCHED);
        TextCopy(commandLine, UNTOUCHED);
        const Identification identified = IdentifySystem(displayName, commandLine);
        if (identified.result != VERSION_UNKNOWN) {
            EXPECT_EQ(identified.error, 0u);
        }
        return identified.result;
    }

    void ExpectComposed(const Case& c)
    {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        Apply(c.facts);
        EXPECT_EQ(Identify(), SYSTEM_IDENTIFIED);
        EXPECT_EQ(Show(displayName), Show(c.display));
        EXPECT_EQ(Show(commandLine), Show(c.installer == NOT_WRITTEN ? UNTOUCHED : c.installer));
        EXPECT_EQ(Output(), "") << "identification never prints";
    }

    LauncherText displayName;
    LauncherText commandLine;
};

TEST_F(IdentifySystemTest, Release6)
{
    const Case cases[] = {
        {"7 Professional, worked example", {6, 1, WORKSTATION, NO_SUITE, X64, PROFESSIONAL, NOT_R2, u"", 7600},
         u"Microsoft Windows 7 Professional (build 7600), 64-bit", u"dpinst64.exe"},
        {"7 Ultimate with service pack", {6, 1, WORKSTATION, NO_SUITE, X64, ULTIMATE, NOT_R2, u"Service Pack 1", 7601},
         u"Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit",
         u"dpinst64.exe"},
        {"Vista 32-bit", {6, 0, WORKSTATION, NO_SUITE, X86, HOME_PREMIUM, NOT_R2, u"Service Pack 2", 6002},
         u"Microsoft Windows Vista Home Premium Edition Service Pack 2 (build 6002), 32-bit",
         u"dpinst.exe"},
        {"Server 2008", {6, 0, SERVER, NO_SUITE, X64, DATACENTER_SERVER, NOT_R2, u"", 6001},
         u"Microsoft Windows Server 2008 Datacenter Edition (build 6001), 64-bit", u"dpinst64.exe"},
        {"domain controller is a server", {6, 1, DOMAIN_CONTROLLER, NO_SUITE, X64, ENTERPRISE_SERVER, NOT_R2, u"", 7600},
         u"Microsoft Windows Server 2008 R2 Enterprise Edition (build 7600), 64-bit",
         u"dpinst64.exe"},
        {"no edition text: two spaces", {6, 1, WORKSTATION, NO_SUITE, X64, NO_PRODUCT, NOT_R2, u"", 7600},
         u"Microsoft Windows 7  (build 7600), 64-bit", u"dpinst64.exe"},
        {"8 Professional", {6, 2, WORKSTATION, NO_SUITE, X64, PROFESSIONAL, NOT_R2, u"", 9200},
         u"Microsoft Windows 8 Professional (build 9200), 64-bit", u"dpinst64.exe"},
        {"Server 2012", {6, 2, SERVER, NO_SUITE, X64, DATACENTER_SERVER, NOT_R2, u"", 9200},
         u"Microsoft Windows Server 2012 Datacenter Edition (build 9200), 64-bit", u"dpinst64.exe"},
        {"8.1 reported as it is", {6, 3, WORKSTATION, NO_SUITE, X86, CORE, NOT_R2, u"", 9600},
         u"Microsoft Windows 8.1 Home (build 9600), 32-bit", u"dpinst.exe"},
        {"Server 2012 R2 and no edition", {6, 3, SERVER, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"", 9600},
         u"Microsoft Windows Server 2012 R2  (build 9600), 32-bit", u"dpinst.exe"},
        {"6.4: no family text", {6, 4, WORKSTATION, NO_SUITE, X64, PROFESSIONAL, NOT_R2, u"", 9841},
         u"Microsoft Professional (build 9841), 64-bit", u"dpinst64.exe"},
        {"Itanium: no suffix, no installer", {6, 0, SERVER, NO_SUITE, IA64, ENTERPRISE_SERVER_IA64, NOT_R2, u"", 6001},
         u"Microsoft Windows Server 2008 Enterprise Edition for Itanium-based Systems (build 6001)",
         NOT_WRITTEN},
        {"ARM64: no suffix, no installer", {6, 1, WORKSTATION, NO_SUITE, ARM64, ULTIMATE, NOT_R2, u"", 7600},
         u"Microsoft Windows 7 Ultimate Edition (build 7600)", NOT_WRITTEN},
    };
    for (const Case& c : cases) ExpectComposed(c);
}

TEST_F(IdentifySystemTest, MajorVersion7AndLater)
{
    const Case cases[] = {
        {"10 x64", {10, 0, WORKSTATION, NO_SUITE, X64, PROFESSIONAL, NOT_R2, u"", 19045},
         u"Microsoft Windows 10 Professional (build 19045), 64-bit", u"dpinst64.exe"},
        {"Server 2016 x86 with service pack", {10, 0, SERVER, ENTERPRISE, X86, STANDARD_SERVER, NOT_R2, u"SP", 14393},
         u"Microsoft Windows Server 2016 Standard Edition SP (build 14393), 32-bit", u"dpinst.exe"},
        {"7, other architecture", {7, 0, WORKSTATION, NO_SUITE, ARM, ULTIMATE, NOT_R2, u"", 1},
         u"Microsoft Ultimate Edition (build 1)", NOT_WRITTEN},
        {"10.1: no family text", {10, 1, WORKSTATION, NO_SUITE, X64, CORE, NOT_R2, u"", 30000},
         u"Microsoft Home (build 30000), 64-bit", u"dpinst64.exe"},
        {"11.0: no family text", {11, 0, SERVER, NO_SUITE, X64, NO_PRODUCT, NOT_R2, u"", 30000},
         u"Microsoft  (build 30000), 64-bit", u"dpinst64.exe"},
        {"major 0xFFFFFFFF is above 6 unsigned", {0xFFFFFFFFu, 0, WORKSTATION, NO_SUITE, X64, ULTIMATE, NOT_R2, u"", 1},
         u"Microsoft Ultimate Edition (build 1), 64-bit", u"dpinst64.exe"},
    };
    for (const Case& c : cases) ExpectComposed(c);
}

TEST_F(IdentifySystemTest, Arm64IsToldByIsWow64Process2)
{
    // A 32-bit process on ARM64 is shown x64 (Windows 11) or x86 (Windows 10)
    // by GetNativeSystemInfo; only IsWow64Process2 names the machine.
    enum Lookup { PRESENT, MISSING, FAILS };
    struct ArmCase {
        const char* name;
        os::DWORD major;  // the true release, which GetVersionExW hides as 6.2
        os::DWORD build;
        os::WORD shown;  // what GetNativeSystemInfo reports
        Lookup lookup;
        os::WORD machine;  // what IsWow64Process2 reports
        const char16_t* display;
        const char16_t* installer;
    };
    const ArmCase cases[] = {
        {"11 on ARM64, shown x64", 10, 22631, X64, PRESENT, MACHINE_ARM64,
         u"Microsoft Windows 11 Professional (build 22631)", NOT_WRITTEN},
        {"10 on ARM64, shown x86", 10, 19045, X86, PRESENT, MACHINE_ARM64,
         u"Microsoft Windows 10 Professional (build 19045)", NOT_WRITTEN},
        {"8 on ARM64, nothing hidden", 6, 9200, X64, PRESENT, MACHINE_ARM64,
         u"Microsoft Windows 8 Professional (build 9200)", NOT_WRITTEN},
        {"an x64 machine", 10, 22631, X64, PRESENT, MACHINE_AMD64,
         u"Microsoft Windows 11 Professional (build 22631), 64-bit", u"dpinst64.exe"},
        {"an x86 machine", 10, 19045, X86, PRESENT, MACHINE_I386,
         u"Microsoft Windows 10 Professional (build 19045), 32-bit", u"dpinst.exe"},
        {"missing: as before", 10, 22631, X64, MISSING, MACHINE_ARM64,
         u"Microsoft Windows 11 Professional (build 22631), 64-bit", u"dpinst64.exe"},
        {"failing: as before", 10, 19045, X86, FAILS, MACHINE_ARM64,
         u"Microsoft Windows 10 Professional (build 19045), 32-bit", u"dpinst.exe"},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        Apply({6, 2, WORKSTATION, NO_SUITE, c.shown, PROFESSIONAL, NOT_R2, u"", 9200});
        if (c.major != 6) HideTrueVersion(c.major, 0, c.build);
        world.faults.lacksIsWow64Process2 = c.lookup == MISSING;
        world.faults.isWow64Process2Fails = c.lookup == FAILS;
        world.facts.nativeMachine = c.machine;
        EXPECT_EQ(Identify(), SYSTEM_IDENTIFIED);
        EXPECT_EQ(Show(displayName), Show(c.display));
        EXPECT_EQ(Show(commandLine), Show(c.installer == NOT_WRITTEN ? UNTOUCHED : c.installer));
        if (c.lookup != MISSING) {
            const sim::CallRecord* asked = FirstOf(sim::Call::IsWow64Process2);
            ASSERT_NE(asked, nullptr);
            EXPECT_EQ(asked->handle, sim::CURRENT_PROCESS);
            EXPECT_TRUE(asked->machineLocationsGiven);
        }
    }
}

TEST_F(IdentifySystemTest, TrueReleaseBehindTheReported62)
{
    // What Windows 8.1 and later report to GetVersionExW of a program whose
    // manifest names no supported release: 6.2 build 9200; the service pack,
    // suite and product type are still theirs.
    struct Hidden {
        const char* name;
        os::DWORD major;
        os::DWORD minor;
        os::DWORD build;
        os::BYTE productType;
        os::DWORD productInfoType;
        os::WORD architecture;
        const char16_t* display;
        const char16_t* installer;
    };
    const Hidden cases[] = {
        {"11 Home 23H2", 10, 0, 22631, WORKSTATION, CORE, X64,
         u"Microsoft Windows 11 Home (build 22631), 64-bit", u"dpinst64.exe"},
        {"11 Pro, first build", 10, 0, 22000, WORKSTATION, PROFESSIONAL, X64,
         u"Microsoft Windows 11 Professional (build 22000), 64-bit", u"dpinst64.exe"},
        {"10, last build before 11", 10, 0, 21999, WORKSTATION, 121, X86,
         u"Microsoft Windows 10 Education (build 21999), 32-bit", u"dpinst.exe"},
        {"8.1", 6, 3, 9600, WORKSTATION, 100, X86,
         u"Microsoft Windows 8.1 Home Single Language (build 9600), 32-bit", u"dpinst.exe"},
        {"Server 2012 R2", 6, 3, 9600, SERVER, DATACENTER_SERVER, X64,
         u"Microsoft Windows Server 2012 R2 Datacenter Edition (build 9600), 64-bit", u"dpinst64.exe"},
        {"Server 2016", 10, 0, 14393, SERVER, STANDARD_SERVER, X64,
         u"Microsoft Windows Server 2016 Standard Edition (build 14393), 64-bit", u"dpinst64.exe"},
        {"Server 2019 domain controller", 10, 0, 17763, DOMAIN_CONTROLLER, DATACENTER_SERVER, X64,
         u"Microsoft Windows Server 2019 Datacenter Edition (build 17763), 64-bit", u"dpinst64.exe"},
        {"Server 2022 Datacenter", 10, 0, 20348, SERVER, DATACENTER_SERVER, X64,
         u"Microsoft Windows Server 2022 Datacenter Edition (build 20348), 64-bit", u"dpinst64.exe"},
        {"Server 2025", 10, 0, 26100, SERVER, STANDARD_SERVER, X64,
         u"Microsoft Windows Server 2025 Standard Edition (build 26100), 64-bit", u"dpinst64.exe"},
        {"semi-annual server", 10, 0, 19042, SERVER, STANDARD_SERVER, X64,
         u"Microsoft Windows Server Standard Edition (build 19042), 64-bit", u"dpinst64.exe"},
        {"a server one build past 2022", 10, 0, 20349, SERVER, NO_PRODUCT, X64,
         u"Microsoft Windows Server  (build 20349), 64-bit", u"dpinst64.exe"},
        {"a 10.0 workstation of build 26100 is 11", 10, 0, 26100, WORKSTATION, 164, X64,
         u"Microsoft Windows 11 Pro Education (build 26100), 64-bit", u"dpinst64.exe"},
        {"10.1: no family text", 10, 1, 30000, WORKSTATION, PROFESSIONAL, X64,
         u"Microsoft Professional (build 30000), 64-bit", u"dpinst64.exe"},
        {"11.0 on ARM64", 11, 0, 30000, WORKSTATION, CORE, ARM64,
         u"Microsoft Home (build 30000)", NOT_WRITTEN},
    };
    for (const Hidden& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        Apply({6, 2, c.productType, NO_SUITE, c.architecture, c.productInfoType, NOT_R2, u"", 9200});
        world.facts.nativeMachine = c.architecture == ARM64 ? MACHINE_ARM64 : MACHINE_AMD64;
        HideTrueVersion(c.major, c.minor, c.build);
        EXPECT_EQ(Identify(), SYSTEM_IDENTIFIED);
        EXPECT_EQ(Show(displayName), Show(c.display));
        EXPECT_EQ(Show(commandLine), Show(c.installer == NOT_WRITTEN ? UNTOUCHED : c.installer));
        const sim::CallRecord* edition = FirstOf(sim::Call::GetProductInfo);
        ASSERT_NE(edition, nullptr);
        EXPECT_EQ(edition->osMajor, c.major) << "the edition is asked of the true release";
        EXPECT_EQ(edition->osMinor, c.minor);
    }
}

TEST_F(IdentifySystemTest, Reported62StandsWithoutTheTrueVersion)
{
    // The launcher then cannot tell Windows 8 from a later release hiding as it.
    enum Failure { NO_NTDLL, NO_EXPORT, CALL_FAILS, CALL_FAILS_OTHERWISE };
    for (const Failure failure : {NO_NTDLL, NO_EXPORT, CALL_FAILS, CALL_FAILS_OTHERWISE}) {
        SCOPED_TRACE(failure);
        world = sim::World{};
        Apply({6, 2, WORKSTATION, NO_SUITE, X64, PROFESSIONAL, NOT_R2, u"", 9200});
        HideTrueVersion(10, 0, 22631);
        world.faults.ntdllMissing = failure == NO_NTDLL;
        world.faults.lacksRtlGetVersion = failure == NO_EXPORT;
        // STATUS_INVALID_PARAMETER, and a status that is no error code at all.
        world.faults.rtlGetVersionStatus = failure == CALL_FAILS             ? static_cast<std::int32_t>(0xC000000Du)
                                           : failure == CALL_FAILS_OTHERWISE ? 1
                                                                             : 0;
        EXPECT_EQ(Identify(), SYSTEM_IDENTIFIED);
        EXPECT_EQ(Show(displayName), "Microsoft Windows 8 Professional (build 9200), 64-bit");
        EXPECT_EQ(Show(commandLine), "dpinst64.exe");
        EXPECT_EQ(FirstOf(sim::Call::GetProductInfo)->osMinor, 2u);
    }
}

TEST_F(IdentifySystemTest, SupportGateDecidesOnTheTrueRelease)
{
    world.facts.platformId = os::PLATFORM_WIN32_NT;
    Apply({6, 2, WORKSTATION, NO_SUITE, X64, PROFESSIONAL, NOT_R2, u"", 9200});
    HideTrueVersion(4, 0, 1381);
    EXPECT_EQ(Identify(), SYSTEM_NOT_SUPPORTED);
    EXPECT_EQ(Output(), "") << "the launcher says why";
    EXPECT_EQ(Show(displayName), Show(UNTOUCHED));
}

TEST_F(IdentifySystemTest, CompatibilityModeKeepsTheLineButNotTheInstaller)
{
    // Releases 5.0 and 5.1 never ran on x64 or ARM64: reported there, they come
    // from a compatibility mode, and the installer follows the machine.
    const Case cases[] = {
        {"XP mode on x64", {5, 1, WORKSTATION, NO_SUITE, X64, NO_PRODUCT, NOT_R2, u"Service Pack 3", 2600},
         u"Microsoft Windows XP Professional Service Pack 3 (build 2600)", u"dpinst64.exe"},
        {"2000 mode on x64", {5, 0, SERVER, BLADE, X64, NO_PRODUCT, NOT_R2, u"", 2195},
         u"Microsoft Windows 2000 Server (build 2195)", u"dpinst64.exe"},
        {"XP mode on ARM64", {5, 1, WORKSTATION, PERSONAL, ARM64, NO_PRODUCT, NOT_R2, u"", 2600},
         u"Microsoft Windows XP Home Edition (build 2600)", NOT_WRITTEN},
        {"XP 64-bit on Itanium", {5, 1, WORKSTATION, NO_SUITE, IA64, NO_PRODUCT, NOT_R2, u"", 2600},
         u"Microsoft Windows XP Professional (build 2600)", u"dpinst.exe"},
        {"2000 on x86", {5, 0, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"", 2195},
         u"Microsoft Windows 2000 Professional (build 2195)", u"dpinst.exe"},
    };
    for (const Case& c : cases) ExpectComposed(c);
}

TEST_F(IdentifySystemTest, Release52Families)
{
    const Case cases[] = {
        {"R2 x64 Enterprise, worked example", {5, 2, SERVER, ENTERPRISE, X64, NO_PRODUCT, R2, u"", 3790},
         u"Microsoft Windows Server 2003 R2, Enterprise x64 Edition (build 3790)", NOT_WRITTEN},
        {"R2 wins over the x64 workstation", {5, 2, WORKSTATION, NO_SUITE, X64, NO_PRODUCT, R2, u"", 3790},
         u"Microsoft Windows Server 2003 R2,  (build 3790)", NOT_WRITTEN},
        {"R2 wins over storage and home bits", {5, 2, SERVER, WH_SERVER | STORAGE_SERVER, X86, NO_PRODUCT, R2, u"", 3790},
         u"Microsoft Windows Server 2003 R2, Standard Edition (build 3790)", NOT_WRITTEN},
        {"storage wins over home and x64 workstation", {5, 2, WORKSTATION, WH_SERVER | STORAGE_SERVER, X64, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Storage Server 2003 (build 3790)", NOT_WRITTEN},
        {"storage server edition without separator", {5, 2, SERVER, STORAGE_SERVER, X86, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Storage Server 2003Standard Edition (build 3790)", NOT_WRITTEN},
        {"home server edition without separator", {5, 2, SERVER, WH_SERVER | ENTERPRISE, X86, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Home ServerEnterprise Edition (build 3790)", NOT_WRITTEN},
        {"XP x64", {5, 2, WORKSTATION, NO_SUITE, X64, NO_PRODUCT, NOT_R2, u"Service Pack 2", 3790},
         u"Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)",
         u"dpinst64.exe"},
        {"workstation on Itanium", {5, 2, WORKSTATION, DATACENTER | ENTERPRISE, IA64, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003,  (build 3790)", NOT_WRITTEN},
        {"workstation on x86", {5, 2, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003,  (build 3790)", NOT_WRITTEN},
    };
    for (const Case& c : cases) ExpectComposed(c);
}

TEST_F(IdentifySystemTest, Release52ServerEditions)
{
    const Case cases[] = {
        {"Itanium datacenter wins", {5, 2, SERVER, DATACENTER | ENTERPRISE, IA64, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)",
         NOT_WRITTEN},
        {"Itanium enterprise", {5, 2, SERVER, ENTERPRISE, IA64, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems (build 3790)",
         NOT_WRITTEN},
        {"Itanium without bits: no edition", {5, 2, SERVER, COMPUTE_SERVER | BLADE, IA64, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003,  (build 3790)", NOT_WRITTEN},
        {"x64 datacenter wins", {5, 2, SERVER, DATACENTER | ENTERPRISE, X64, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)", NOT_WRITTEN},
        {"x64 enterprise", {5, 2, DOMAIN_CONTROLLER, ENTERPRISE, X64, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)", NOT_WRITTEN},
        {"x64 standard; blade and compute ignored", {5, 2, SERVER, COMPUTE_SERVER | BLADE, X64, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Standard x64 Edition (build 3790)", NOT_WRITTEN},
        {"compute cluster wins", {5, 2, SERVER, COMPUTE_SERVER | BLADE | DATACENTER | ENTERPRISE, X86, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)", NOT_WRITTEN},
        {"datacenter over enterprise and blade", {5, 2, SERVER, BLADE | DATACENTER | ENTERPRISE, X86, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Datacenter Edition (build 3790)", NOT_WRITTEN},
        {"enterprise over blade", {5, 2, SERVER, BLADE | ENTERPRISE, X86, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Enterprise Edition (build 3790)", NOT_WRITTEN},
        {"web", {5, 2, SERVER, BLADE, X86, NO_PRODUCT, NOT_R2, u"SP2", 3790},
         u"Microsoft Windows Server 2003, Web Edition SP2 (build 3790)", NOT_WRITTEN},
        {"standard on another architecture", {5, 2, SERVER, NO_SUITE, ARM, NO_PRODUCT, NOT_R2, u"", 3790},
         u"Microsoft Windows Server 2003, Standard Edition (build 3790)", NOT_WRITTEN},
    };
    for (const Case& c : cases) ExpectComposed(c);
}

TEST_F(IdentifySystemTest, Releases51And50)
{
    const Case cases[] = {
        {"XP Home", {5, 1, WORKSTATION, PERSONAL, X86, NO_PRODUCT, NOT_R2, u"Service Pack 3", 2600},
         u"Microsoft Windows XP Home Edition Service Pack 3 (build 2600)", u"dpinst.exe"},
        {"XP Professional, product type not tested", {5, 1, SERVER, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"", 2600},
         u"Microsoft Windows XP Professional (build 2600)", u"dpinst.exe"},
        {"2000 Datacenter, worked example", {5, 0, SERVER, DATACENTER, X86, NO_PRODUCT, NOT_R2, u"Service Pack 4", 2195},
         u"Microsoft Windows 2000 Datacenter Server Service Pack 4 (build 2195)", u"dpinst.exe"},
        {"2000 Professional ignores suite bits", {5, 0, WORKSTATION, DATACENTER | ENTERPRISE, X86, NO_PRODUCT, NOT_R2, u"", 2195},
         u"Microsoft Windows 2000 Professional (build 2195)", u"dpinst.exe"},
        {"2000 datacenter over enterprise", {5, 0, DOMAIN_CONTROLLER, DATACENTER | ENTERPRISE, X86, NO_PRODUCT, NOT_R2, u"", 2195},
         u"Microsoft Windows 2000 Datacenter Server (build 2195)", u"dpinst.exe"},
        {"2000 Advanced Server", {5, 0, SERVER, ENTERPRISE, X86, NO_PRODUCT, NOT_R2, u"", 2195},
         u"Microsoft Windows 2000 Advanced Server (build 2195)", u"dpinst.exe"},
        {"2000 Server", {5, 0, SERVER, BLADE, X86, NO_PRODUCT, NOT_R2, u"", 2195},
         u"Microsoft Windows 2000 Server (build 2195)", u"dpinst.exe"},
        {"release 5.3", {5, 3, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"SP1", 4000}, u"Microsoft  SP1 (build 4000)",
         NOT_WRITTEN},
    };
    for (const Case& c : cases) ExpectComposed(c);
}

TEST_F(IdentifySystemTest, ServicePackAndBuildText)
{
    const std::u16string longest(127, u'S');
    const char16_t wide[] = {u'S', u'P', 0x00E9, 0x4E2D, 0};
    const std::u16string withLongest =
        u"Microsoft Windows XP Professional " + longest + u" (build 2600)";
    const std::u16string withWide = u"Microsoft Windows XP Professional " +
                                    std::u16string(wide) + u" (build 2600)";
    const Case cases[] = {
        {"build 0", {5, 1, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"", 0}, u"Microsoft Windows XP Professional (build 0)",
         u"dpinst.exe"},
        {"build from 0x80000000 is negative", {5, 1, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"", 0x80000000u},
         u"Microsoft Windows XP Professional (build -2147483648)", u"dpinst.exe"},
        {"build 0xFFFFFFFF", {5, 1, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"", 0xFFFFFFFFu},
         u"Microsoft Windows XP Professional (build -1)", u"dpinst.exe"},
        {"one-unit service pack", {5, 1, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"A", 2600},
         u"Microsoft Windows XP Professional A (build 2600)", u"dpinst.exe"},
        {"127-unit service pack", {5, 1, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, longest.c_str(), 2600},
         withLongest.c_str(), u"dpinst.exe"},
        {"units above 255 kept", {5, 1, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, wide, 2600}, withWide.c_str(),
         u"dpinst.exe"},
    };
    for (const Case& c : cases) ExpectComposed(c);
}

TEST_F(IdentifySystemTest, ServicePackFieldFilledWithoutTerminator)
{
    // All 128 units of szCSDVersion set, none zero: the text ends at the
    // field, with its first 127 units, and nothing beyond the record is read.
    Apply({5, 1, WORKSTATION, NO_SUITE, X86, NO_PRODUCT, NOT_R2, u"", 2600});
    for (int index = 0; index < 128; ++index) {
        world.facts.servicePack[index] = static_cast<char16_t>(u'a' + index % 26);
    }
    EXPECT_EQ(Identify(), SYSTEM_IDENTIFIED);
    const std::u16string kept(world.facts.servicePack, 127);
    EXPECT_EQ(Show(displayName),
              Show(u"Microsoft Windows XP Professional " + kept + u" (build 2600)"));
}

TEST(FamilyTexts, Release6RowByRow)
{
    struct Row {
        os::DWORD minor;
        const char* workstation;
        const char* server;
    };
    const Row rows[] = {
        {0, "Windows Vista ", "Windows Server 2008 "},
        {1, "Windows 7 ", "Windows Server 2008 R2 "},
        {2, "Windows 8 ", "Windows Server 2012 "},
        {3, "Windows 8.1 ", "Windows Server 2012 R2 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.minor);
        EXPECT_EQ(Show(Release6FamilyText(row.minor, true)), row.workstation);
        EXPECT_EQ(Show(Release6FamilyText(row.minor, false)), row.server);
    }
    for (const os::DWORD minor : {4u, 5u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Release6FamilyText(minor, true), nullptr) << "minor " << minor;
        EXPECT_EQ(Release6FamilyText(minor, false), nullptr) << "minor " << minor;
    }
}

TEST(FamilyTexts, Release10ByBuild)
{
    struct Row {
        os::DWORD build;
        const char* workstation;
        const char* server;
    };
    const Row rows[] = {
        {0, "Windows 10 ", "Windows Server "},
        {10240, "Windows 10 ", "Windows Server "},
        {14392, "Windows 10 ", "Windows Server "},
        {14393, "Windows 10 ", "Windows Server 2016 "},
        {14394, "Windows 10 ", "Windows Server "},
        {17763, "Windows 10 ", "Windows Server 2019 "},
        {20348, "Windows 10 ", "Windows Server 2022 "},
        {21999, "Windows 10 ", "Windows Server "},
        {22000, "Windows 11 ", "Windows Server "},
        {26099, "Windows 11 ", "Windows Server "},
        {26100, "Windows 11 ", "Windows Server 2025 "},
        {26101, "Windows 11 ", "Windows Server "},
        {0xFFFFFFFFu, "Windows 11 ", "Windows Server "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.build);
        EXPECT_EQ(Show(Release10FamilyText(row.build, true)), row.workstation);
        EXPECT_EQ(Show(Release10FamilyText(row.build, false)), row.server);
    }
}

TEST_F(IdentifySystemTest, LongestDisplayTextFits)
{
    const std::u16string longest(127, u'S');
    Apply({6, 1, SERVER, NO_SUITE, X64, ENTERPRISE_SERVER_IA64, NOT_R2, longest.c_str(), 0x80000000u});
    EXPECT_EQ(Identify(), SYSTEM_IDENTIFIED);
    const std::u16string expected = u"Microsoft Windows Server 2008 R2 Enterprise Edition for "
                                    u"Itanium-based Systems " +
                                    longest + u" (build -2147483648), 64-bit";
    EXPECT_EQ(expected.size(), 233u);
    EXPECT_EQ(Show(displayName), Show(expected));
}

TEST_F(IdentifySystemTest, ProductTypeTable)
{
    const char16_t* expected[52] = {};
    expected[1] = u"Ultimate Edition";
    expected[2] = u"Home Basic Edition";
    expected[3] = u"Home Premium Edition";
    expected[4] = u"Enterprise Edition";
    expected[6] = u"Business Edition";
    expected[7] = u"Standard Edition";
    expected[8] = u"Datacenter Edition";
    expected[9] = u"Small Business Server";
    expected[10] = u"Enterprise Edition";
    expected[11] = u"Starter Edition";
    expected[12] = u"Datacenter Edition (core installation)";
    expected[13] = u"Standard Edition (core installation)";
    expected[14] = u"Enterprise Edition (core installation)";
    expected[15] = u"Enterprise Edition for Itanium-based Systems";
    expected[17] = u"Web Server Edition";
    expected[18] = u"Cluster Server Edition";
    expected[25] = u"Small Business Server Premium Edition";
    expected[48] = u"Professional";
    const os::DWORD types[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 30, 40, 47, 48, 49, 50, 51};
    for (os::DWORD type : types) {
        SCOPED_TRACE(type);
        const std::u16string display = u"Microsoft Windows Vista " +
                                       std::u16string(expected[type] ? expected[type] : u"") +
                                       u" (build 6000), 64-bit";
        ExpectComposed({"product type", {6, 0, WORKSTATION, NO_SUITE, X64, type, NOT_R2, u"", 6000}, display.c_str(),
                        u"dpinst64.exe"});
    }
    for (os::DWORD type : {0x100u, 0xABCDu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        ExpectComposed({"product type out of range", {6, 0, WORKSTATION, NO_SUITE, X64, type, NOT_R2, u"", 6000},
                        u"Microsoft Windows Vista  (build 6000), 64-bit", u"dpinst64.exe"});
    }
}

TEST(ProductEditionText, TypesOfWindows8AndLater)
{
    const char* expected[0x100] = {};
    expected[49] = "Professional N";
    expected[98] = "Home N";
    expected[99] = "Home China";
    expected[100] = "Home Single Language";
    expected[101] = "Home";
    expected[121] = "Education";
    expected[122] = "Education N";
    expected[125] = "Enterprise LTSC";
    expected[161] = "Pro for Workstations";
    expected[164] = "Pro Education";
    for (os::DWORD type = 49; type < 0x100; ++type) {
        SCOPED_TRACE(type);
        const char* text = ProductEditionText(type, true);
        EXPECT_EQ(text == nullptr ? "<none>" : Show(text), expected[type] ? expected[type] : "<none>");
        // Releases before 6.2 keep the lines they always had.
        EXPECT_EQ(ProductEditionText(type, false), nullptr);
    }
    for (os::DWORD type = 0; type < 49; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ProductEditionText(type, true), ProductEditionText(type, false));
    }
    EXPECT_EQ(ProductEditionText(0xFFFFFFFFu, true), nullptr);
    EXPECT_EQ(ProductEditionText(0x10000u + 101, true), nullptr);
}

TEST_F(IdentifySystemTest, Windows8TypesOnlyFrom62On)
{
    const Case cases[] = {
        {"7 Professional N keeps its line", {6, 1, WORKSTATION, NO_SUITE, X64, 49, NOT_R2, u"", 7601},
         u"Microsoft Windows 7  (build 7601), 64-bit", u"dpinst64.exe"},
        {"8 Professional N", {6, 2, WORKSTATION, NO_SUITE, X64, 49, NOT_R2, u"", 9200},
         u"Microsoft Windows 8 Professional N (build 9200), 64-bit", u"dpinst64.exe"},
        {"10 Enterprise LTSC", {10, 0, WORKSTATION, NO_SUITE, X64, 125, NOT_R2, u"", 17763},
         u"Microsoft Windows 10 Enterprise LTSC (build 17763), 64-bit", u"dpinst64.exe"},
    };
    for (const Case& c : cases) ExpectComposed(c);
}

TEST_F(IdentifySystemTest, SupportGateRefusesNonNtAndOldReleases)
{
    struct Refused {
        os::DWORD platformId;
        os::DWORD major;
    };
    const Refused refused[] = {{0, 5}, {1, 4}, {1, 6}, {3, 10}, {2, 4}, {2, 3}, {2, 0}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(testing::Message() << "platform " << r.platformId << " major " << r.major);
        world = sim::World{};
        world.facts.platformId = r.platformId;
        world.facts.majorVersion = r.major;
        world.facts.minorVersion = 0;
        EXPECT_EQ(Identify(), SYSTEM_NOT_SUPPORTED);
        EXPECT_EQ(Output(), "") << "the launcher says why";
        EXPECT_EQ(Show(displayName), Show(UNTOUCHED));
        EXPECT_EQ(Show(commandLine), Show(UNTOUCHED));
    }
}

}  // namespace
