// Which platform calls identification makes, with what, and in what order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identify/identify_system.h"
#include "test_support.h"

namespace {

using sim::Call;

class IdentifyCallsTest : public SimulatedWindows {
protected:
    Identification Identify()
    {
        LauncherText displayName;
        LauncherText commandLine = {};
        return IdentifySystem(displayName, commandLine);
    }

    // The export names asked of GetProcAddress, in order.
    std::vector<std::string> LookedUp() const
    {
        std::vector<std::string> names;
        for (int index = 0; index < world.log.count; ++index) {
            if (world.log.calls[index].call == Call::GetProcAddress) {
                names.push_back(world.log.calls[index].exportName);
            }
        }
        return names;
    }
};

TEST_F(IdentifyCallsTest, Release6AsksForTheProductTypeAfterTheArchitecture)
{
    world.facts.majorVersion = 6;
    world.facts.minorVersion = 1;
    Identify();
    const std::vector<Call> expected = {
        Call::GetVersionExW,  Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetNativeSystemInfo, Call::GetModuleHandleW, Call::GetProcAddress,
        Call::IsWow64Process2, Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetProductInfo};
    ASSERT_EQ(Calls(), expected);
    const sim::CallRecord* calls = world.log.calls;
    EXPECT_EQ(Show(calls[1].moduleName), "kernel32.dll");
    EXPECT_EQ(Show(calls[4].moduleName), "kernel32.dll");
    EXPECT_EQ(Show(calls[7].moduleName), "kernel32.dll");
    EXPECT_EQ(LookedUp(),
              (std::vector<std::string>{"GetNativeSystemInfo", "IsWow64Process2", "GetProductInfo"}));
    // Every lookup uses the handle just asked for, not one kept from before.
    EXPECT_NE(calls[2].module, nullptr);
    EXPECT_NE(calls[5].module, nullptr);
    EXPECT_NE(calls[8].module, nullptr);
    const sim::CallRecord& productInfo = calls[9];
    EXPECT_EQ(productInfo.osMajor, 6u);
    EXPECT_EQ(productInfo.osMinor, 1u);
    EXPECT_EQ(productInfo.servicePackMajor, 0u);
    EXPECT_EQ(productInfo.servicePackMinor, 0u);
    EXPECT_TRUE(productInfo.productTypeLocationGiven);
}

TEST_F(IdentifyCallsTest, RecordsReachThePlatformZeroedWhole)
{
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "GetNativeSystemInfo" : "GetSystemInfo");
        world = sim::World{};
        world.faults.lacksGetNativeSystemInfo = !native;
        Identify();
        const sim::CallRecord* version = FirstOf(Call::GetVersionExW);
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->recordSize, 284u) << "dwOSVersionInfoSize of OSVERSIONINFOEXW";
        EXPECT_TRUE(version->recordOtherwiseZero);
        const sim::CallRecord* system =
            FirstOf(native ? Call::GetNativeSystemInfo : Call::GetSystemInfo);
        ASSERT_NE(system, nullptr);
        EXPECT_TRUE(system->recordOtherwiseZero);
    }
}

TEST_F(IdentifyCallsTest, Reported62AsksForTheTrueVersionRightAfterTheArchitecture)
{
    world.facts.majorVersion = 6;
    world.facts.minorVersion = 2;
    world.facts.buildNumber = 9200;
    world.facts.hidesTrueVersion = true;
    world.facts.trueMajorVersion = 10;
    world.facts.trueMinorVersion = 0;
    world.facts.trueBuildNumber = 22631;
    Identify();
    const std::vector<Call> expected = {
        Call::GetVersionExW,  Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetNativeSystemInfo, Call::GetModuleHandleW, Call::GetProcAddress,
        Call::IsWow64Process2, Call::GetModuleHandleW, Call::GetProcAddress,
        Call::RtlGetVersion, Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetProductInfo};
    ASSERT_EQ(Calls(), expected);
    const sim::CallRecord* calls = world.log.calls;
    EXPECT_EQ(Show(calls[7].moduleName), "ntdll.dll");
    EXPECT_EQ(Show(calls[10].moduleName), "kernel32.dll");
    EXPECT_EQ(LookedUp(), (std::vector<std::string>{"GetNativeSystemInfo", "IsWow64Process2",
                                                    "RtlGetVersion", "GetProductInfo"}));
    EXPECT_NE(calls[8].module, nullptr);
    EXPECT_NE(calls[8].module, calls[2].module) << "RtlGetVersion is ntdll's, not kernel32's";
    EXPECT_EQ(calls[9].recordSize, 284u) << "dwOSVersionInfoSize of OSVERSIONINFOEXW";
    EXPECT_TRUE(calls[9].recordOtherwiseZero);
    EXPECT_EQ(calls[12].osMajor, 10u);
    EXPECT_EQ(calls[12].osMinor, 0u);
}

TEST_F(IdentifyCallsTest, Reported62WithoutNtdllGoesOnToTheProductType)
{
    world.facts.majorVersion = 6;
    world.facts.minorVersion = 2;
    world.faults.ntdllMissing = true;
    Identify();
    const std::vector<Call> expected = {
        Call::GetVersionExW,  Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetNativeSystemInfo, Call::GetModuleHandleW, Call::GetProcAddress,
        Call::IsWow64Process2, Call::GetModuleHandleW, Call::GetModuleHandleW,
        Call::GetProcAddress, Call::GetProductInfo};
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(FirstOf(Call::GetProductInfo)->osMinor, 2u);
}

TEST_F(IdentifyCallsTest, OnlyAReported62AsksForTheTrueVersion)
{
    struct Release {
        os::DWORD major;
        os::DWORD minor;
    };
    for (const Release& release : {Release{5, 0}, Release{5, 1}, Release{5, 2}, Release{6, 0},
                                   Release{6, 1}, Release{6, 3}, Release{7, 2}, Release{10, 0}}) {
        SCOPED_TRACE(testing::Message() << release.major << "." << release.minor);
        world = sim::World{};
        world.facts.majorVersion = release.major;
        world.facts.minorVersion = release.minor;
        Identify();
        EXPECT_EQ(CountOf(Call::RtlGetVersion), 0);
        for (int index = 0; index < world.log.count; ++index) {
            EXPECT_NE(Show(world.log.calls[index].moduleName), "ntdll.dll");
        }
    }
}

TEST_F(IdentifyCallsTest, EveryReleaseFrom6OnAsksForTheProductType)
{
    struct Release {
        os::DWORD major;
        os::DWORD minor;
    };
    for (const Release& release : {Release{6, 0}, Release{6, 3}, Release{6, 4}, Release{7, 0},
                                   Release{10, 0}, Release{10, 1}, Release{11, 0}}) {
        SCOPED_TRACE(testing::Message() << release.major << "." << release.minor);
        world = sim::World{};
        world.facts.majorVersion = release.major;
        world.facts.minorVersion = release.minor;
        Identify();
        ASSERT_EQ(CountOf(Call::GetProductInfo), 1);
        EXPECT_EQ(FirstOf(Call::GetProductInfo)->osMajor, release.major);
        EXPECT_EQ(FirstOf(Call::GetProductInfo)->osMinor, release.minor);
        EXPECT_EQ(CountOf(Call::GetSystemMetrics), 0);
    }
}

TEST_F(IdentifyCallsTest, Release52AsksForR2ThroughUser32AndNothingElse)
{
    world.facts.majorVersion = 5;
    world.facts.minorVersion = 2;
    world.facts.productType = os::PRODUCT_TYPE_SERVER;
    Identify();
    const std::vector<Call> expected = {
        Call::GetVersionExW,   Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetNativeSystemInfo, Call::GetModuleHandleW, Call::GetProcAddress,
        Call::IsWow64Process2, Call::GetSystemDirectoryW, Call::LoadLibraryW, Call::GetProcAddress,
        Call::GetSystemMetrics};
    ASSERT_EQ(Calls(), expected);
    // The system's own copy, by its full path, as every DLL that is loaded.
    EXPECT_EQ(Show(world.log.calls[8].moduleName), "C:\\Windows\\system32\\user32.dll");
    EXPECT_EQ(LookedUp(),
              (std::vector<std::string>{"GetNativeSystemInfo", "IsWow64Process2", "GetSystemMetrics"}));
    EXPECT_EQ(world.log.calls[10].metric, 89) << "SM_SERVERR2";
}

TEST_F(IdentifyCallsTest, OtherReleases5NeitherAskProductTypeNorR2)
{
    struct Release {
        os::DWORD major;
        os::DWORD minor;
    };
    for (const Release& release : {Release{5, 0}, Release{5, 1}, Release{5, 3}}) {
        SCOPED_TRACE(testing::Message() << release.major << "." << release.minor);
        world = sim::World{};
        world.facts.majorVersion = release.major;
        world.facts.minorVersion = release.minor;
        Identify();
        const std::vector<Call> expected = {Call::GetVersionExW, Call::GetModuleHandleW,
                                            Call::GetProcAddress, Call::GetNativeSystemInfo,
                                            Call::GetModuleHandleW, Call::GetProcAddress,
                                            Call::IsWow64Process2};
        EXPECT_EQ(Calls(), expected);
    }
}

TEST_F(IdentifyCallsTest, RefusedPlatformStillQueriesTheArchitectureFirst)
{
    world.facts.platformId = 1;
    const std::vector<Call> expected = {Call::GetVersionExW, Call::GetModuleHandleW,
                                        Call::GetProcAddress, Call::GetNativeSystemInfo,
                                        Call::GetModuleHandleW, Call::GetProcAddress,
                                        Call::IsWow64Process2};
    EXPECT_EQ(Identify().result, SYSTEM_NOT_SUPPORTED);
    EXPECT_EQ(Calls(), expected) << "it prints nothing: the launcher does";
}

TEST_F(IdentifyCallsTest, MissingGetNativeSystemInfoUsesGetSystemInfo)
{
    // Windows 2000's kernel32 has neither late function.
    world.faults.lacksGetNativeSystemInfo = true;
    world.faults.lacksIsWow64Process2 = true;
    world.facts.majorVersion = 5;
    world.facts.minorVersion = 0;
    Identify();
    const std::vector<Call> expected = {Call::GetVersionExW, Call::GetModuleHandleW,
                                        Call::GetProcAddress, Call::GetSystemInfo,
                                        Call::GetModuleHandleW, Call::GetProcAddress};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(IdentifyCallsTest, FailedVersionQueryAsksForTheErrorAtOnce)
{
    world.faults.versionQueryFails = true;
    world.faults.versionQueryError = 1150;  // ERROR_OLD_WIN_VERSION
    const Identification identified = Identify();
    EXPECT_EQ(identified.result, VERSION_UNKNOWN);
    EXPECT_EQ(identified.error, 1150u);
    const std::vector<Call> expected = {Call::GetVersionExW, Call::GetLastError};
    EXPECT_EQ(Calls(), expected) << "it prints nothing: the launcher does";
}

TEST_F(IdentifyCallsTest, NothingIsKeptBetweenCalls)
{
    world.facts.majorVersion = 6;
    Identify();
    const int first = world.log.count;
    Identify();
    EXPECT_EQ(world.log.count, 2 * first);
    EXPECT_EQ(CountOf(Call::GetVersionExW), 2);
    EXPECT_EQ(CountOf(Call::GetProductInfo), 2);
}

}  // namespace
