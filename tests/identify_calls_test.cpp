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
    void Identify()
    {
        char16_t displayName[256];
        char16_t commandLine[256] = {};
        IdentifySystem(displayName, commandLine);
    }

    // The export names asked of GetProcAddress, in order.
    std::vector<std::string> LookedUp() const
    {
        std::vector<std::string> names;
        for (int index = 0; index < world.callCount; ++index) {
            if (world.calls[index].call == Call::GetProcAddress) {
                names.push_back(world.calls[index].name);
            }
        }
        return names;
    }
};

TEST_F(IdentifyCallsTest, Release6AsksForTheProductTypeAfterTheArchitecture)
{
    world.majorVersion = 6;
    world.minorVersion = 1;
    Identify();
    const std::vector<Call> expected = {
        Call::GetVersionExW,  Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetNativeSystemInfo, Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetProductInfo};
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(world.calls[0].values[0], 284u) << "dwOSVersionInfoSize";
    EXPECT_EQ(Show(world.calls[1].text), "kernel32.dll");
    EXPECT_EQ(Show(world.calls[4].text), "kernel32.dll");
    EXPECT_EQ(LookedUp(), (std::vector<std::string>{"GetNativeSystemInfo", "GetProductInfo"}));
    // Both lookups use the handle just asked for, not one kept from before.
    EXPECT_NE(world.calls[2].values[0], 0u);
    const sim::CallRecord& productInfo = world.calls[6];
    EXPECT_EQ(productInfo.values[0], 6u);
    EXPECT_EQ(productInfo.values[1], 1u);
    EXPECT_EQ(productInfo.values[2], 0u);
    EXPECT_EQ(productInfo.values[3], 0u);
    EXPECT_NE(productInfo.values[4], 0u);
}

TEST_F(IdentifyCallsTest, Release6WithMinor2StillAsksForTheProductType)
{
    world.majorVersion = 6;
    world.minorVersion = 2;
    Identify();
    EXPECT_EQ(CountOf(Call::GetProductInfo), 1);
    EXPECT_EQ(FirstOf(Call::GetProductInfo)->values[1], 2u);
}

TEST_F(IdentifyCallsTest, Release52AsksForR2ThroughUser32AndNothingElse)
{
    world.majorVersion = 5;
    world.minorVersion = 2;
    world.productType = 3;
    Identify();
    const std::vector<Call> expected = {
        Call::GetVersionExW,   Call::GetModuleHandleW, Call::GetProcAddress,
        Call::GetNativeSystemInfo, Call::LoadLibraryW, Call::GetProcAddress,
        Call::GetSystemMetrics};
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(Show(world.calls[4].text), "user32.dll");
    EXPECT_EQ(LookedUp(), (std::vector<std::string>{"GetNativeSystemInfo", "GetSystemMetrics"}));
    EXPECT_EQ(world.calls[6].values[0], 89u) << "SM_SERVERR2";
}

TEST_F(IdentifyCallsTest, OtherReleasesNeitherAskProductTypeNorR2)
{
    struct Release {
        os::DWORD major;
        os::DWORD minor;
    };
    for (const Release& release : {Release{5, 0}, Release{5, 1}, Release{5, 3}, Release{7, 0},
                                   Release{10, 0}}) {
        SCOPED_TRACE(testing::Message() << release.major << "." << release.minor);
        world = sim::World{};
        world.majorVersion = release.major;
        world.minorVersion = release.minor;
        Identify();
        const std::vector<Call> expected = {Call::GetVersionExW, Call::GetModuleHandleW,
                                            Call::GetProcAddress, Call::GetNativeSystemInfo};
        EXPECT_EQ(Calls(), expected);
    }
}

TEST_F(IdentifyCallsTest, RefusedPlatformStillQueriesTheArchitectureFirst)
{
    world.platformId = 1;
    Identify();
    const std::vector<Call> expected = {Call::GetVersionExW, Call::GetModuleHandleW,
                                        Call::GetProcAddress, Call::GetNativeSystemInfo,
                                        Call::WriteStandardOutput};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(IdentifyCallsTest, MissingGetNativeSystemInfoUsesGetSystemInfo)
{
    world.exportsGetNativeSystemInfo = false;
    world.majorVersion = 5;
    world.minorVersion = 0;
    Identify();
    const std::vector<Call> expected = {Call::GetVersionExW, Call::GetModuleHandleW,
                                        Call::GetProcAddress, Call::GetSystemInfo};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(IdentifyCallsTest, FailedVersionQueryAsksForTheErrorAtOnce)
{
    world.versionQueryFails = true;
    Identify();
    const std::vector<Call> expected = {Call::GetVersionExW, Call::GetLastError,
                                        Call::WriteStandardOutput};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(IdentifyCallsTest, NothingIsKeptBetweenCalls)
{
    world.majorVersion = 6;
    Identify();
    const int first = world.callCount;
    Identify();
    EXPECT_EQ(world.callCount, 2 * first);
    EXPECT_EQ(CountOf(Call::GetVersionExW), 2);
    EXPECT_EQ(CountOf(Call::GetProductInfo), 2);
}

}  // namespace
