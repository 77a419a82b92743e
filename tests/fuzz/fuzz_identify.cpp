// Identification over arbitrary platform facts: it must stay inside the
// caller's buffers, leave a terminated display text, and either write an
// installer name or nothing at all.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "identify/identify_system.h"
#include "platform/sim/simulated_world.h"

namespace {

// Each input is turned into a simulated machine, IdentifySystem runs once against it, and the
// result and both output buffers are checked against the same facts. The buffers start full of
// GUARD, so a buffer still equal to 256 guards counts as never written. Facts and faults are drawn
// first, the world is installed only around the call, and the checks then read the world directly.
// Any broken rule ends in abort.
constexpr char16_t GUARD = 0xBEEF;

// Unlike assert, this still checks when NDEBUG is defined, and libFuzzer reports the abort as a
// crash with the input that caused it.
void Require(bool condition)
{
    if (!condition) std::abort();
}

// The prefix must end in a zero unit, which stops the loop; the text needs none, since its size is
// tested before each read.
bool StartsWith(const std::vector<char16_t>& text, const char16_t* prefix)
{
    for (std::size_t index = 0; prefix[index] != 0; ++index) {
        if (index >= text.size() || text[index] != prefix[index]) return false;
    }
    return true;
}

}  // namespace

// The draws share one stream of input bytes, so adding, removing or reordering one changes what
// saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    static sim::World world;
    // The world is static, so without this reset a service pack or fault from an earlier input
    // would carry over and a crash might not reproduce from its input alone.
    world = sim::World{};
    // ConsumeProbability gives 0 once the data runs out, so an empty input takes the failing
    // query.
    world.faults.versionQueryFails = input.ConsumeProbability<float>() < 0.05f;
    world.faults.versionQueryError = input.ConsumeIntegral<std::uint32_t>();
    world.facts.platformId = input.ConsumeBool() ? 2 : input.ConsumeIntegral<std::uint32_t>();
    world.facts.majorVersion = input.ConsumeIntegralInRange<std::uint32_t>(0, 12);
    // Small numbers keep most inputs near the version comparisons; about one in ten is then
    // overwritten with any 32-bit value.
    if (input.ConsumeProbability<float>() < 0.1f) world.facts.majorVersion = input.ConsumeIntegral<std::uint32_t>();
    world.facts.minorVersion = input.ConsumeIntegralInRange<std::uint32_t>(0, 4);
    if (input.ConsumeProbability<float>() < 0.1f) world.facts.minorVersion = input.ConsumeIntegral<std::uint32_t>();
    world.facts.buildNumber = input.ConsumeIntegral<std::uint32_t>();
    // What RtlGetVersion reports when the release hides itself, and how it fails.
    world.facts.hidesTrueVersion = input.ConsumeBool();
    world.facts.trueMajorVersion = input.ConsumeIntegralInRange<std::uint32_t>(0, 12);
    world.facts.trueMinorVersion = input.ConsumeIntegralInRange<std::uint32_t>(0, 4);
    world.facts.trueBuildNumber = input.ConsumeIntegral<std::uint32_t>();
    world.faults.ntdllMissing = input.ConsumeProbability<float>() < 0.1f;
    world.faults.lacksRtlGetVersion = input.ConsumeProbability<float>() < 0.1f;
    world.faults.rtlGetVersionStatus = input.ConsumeProbability<float>() < 0.1f ? input.ConsumeIntegral<std::int32_t>() : 0;
    world.facts.suiteMask = input.ConsumeIntegral<std::uint16_t>();
    world.facts.productType = input.ConsumeIntegral<std::uint8_t>();
    world.faults.lacksGetNativeSystemInfo = input.ConsumeBool();
    // The range has to reach 12, the value the last check treats as ARM64.
    world.facts.nativeArchitecture = input.ConsumeIntegralInRange<std::uint16_t>(0, 12);
    world.facts.processArchitecture = input.ConsumeIntegralInRange<std::uint16_t>(0, 12);
    world.faults.lacksGetProductInfo = input.ConsumeBool();
    world.faults.productInfoFails = input.ConsumeBool();
    world.facts.productInfoType = input.ConsumeIntegralInRange<std::uint32_t>(0, 170);
    world.faults.user32Missing = input.ConsumeBool();
    world.faults.lacksGetSystemMetrics = input.ConsumeBool();
    world.facts.serverR2 = input.ConsumeIntegral<int>();
    world.faults.lacksIsWow64Process2 = input.ConsumeBool();
    world.faults.isWow64Process2Fails = input.ConsumeBool();
    // IMAGE_FILE_MACHINE_I386, _AMD64, _ARM64, or anything.
    const std::uint16_t machines[] = {0x014C, 0x8664, 0xAA64, input.ConsumeIntegral<std::uint16_t>()};
    world.facts.nativeMachine = machines[input.ConsumeIntegralInRange<int>(0, 3)];
    // Up to all 128 units of the field, terminated or not.
    const std::size_t servicePackLength = input.ConsumeIntegralInRange<std::size_t>(0, 128);
    for (std::size_t index = 0; index < servicePackLength; ++index) {
        const char16_t unit = input.ConsumeIntegral<char16_t>();
        // A zero unit would end the text early, so it becomes 's' and the text keeps its drawn
        // length.
        world.facts.servicePack[index] = unit == 0 ? u's' : unit;
    }
    sim::Install(&world);

    LauncherText displayBuffer;
    LauncherText commandBuffer;
    std::fill(std::begin(displayBuffer), std::end(displayBuffer), GUARD);
    std::fill(std::begin(commandBuffer), std::end(commandBuffer), GUARD);
    const Identification identified = IdentifySystem(displayBuffer, commandBuffer);
    sim::Install(nullptr);

    const std::vector<char16_t> displayName(std::begin(displayBuffer), std::end(displayBuffer));
    const std::vector<char16_t> commandLine(std::begin(commandBuffer), std::end(commandBuffer));
    // Vector equality compares sizes too, so 256 must match the length of LauncherText.
    const std::vector<char16_t> untouched(256, GUARD);
    if (identified.result != SYSTEM_IDENTIFIED) {
        Require(identified.result == SYSTEM_NOT_SUPPORTED || identified.result == VERSION_UNKNOWN);
        // A refusal must leave both buffers alone, not even writing a terminator.
        Require(displayName == untouched && commandLine == untouched);
        return 0;
    }
    Require(StartsWith(displayName, u"Microsoft "));
    std::size_t length = 0;
    while (length < 256 && displayName[length] != 0) ++length;
    Require(length < 256);
    // Success without an installer is allowed, and shows as a command buffer still full of guards.
    // Those hold no terminator, so they are not read as a string below.
    const bool noInstaller = commandLine == untouched;
    const std::u16string installer(noInstaller ? u"" : commandLine.data());
    Require(noInstaller || installer == u"dpinst.exe" || installer == u"dpinst64.exe");
    // IsWow64Process2 naming an ARM64 machine.
    const bool arm64 = !world.faults.lacksIsWow64Process2 && !world.faults.isWow64Process2Fails &&
                       world.facts.nativeMachine == 0xAA64;
    // The release identification decided on: the true one where the reported
    // 6.2 was replaced.
    const bool replaced = world.facts.majorVersion == 6 && world.facts.minorVersion == 2 &&
                          world.facts.hidesTrueVersion && !world.faults.ntdllMissing &&
                          !world.faults.lacksRtlGetVersion && world.faults.rtlGetVersionStatus == 0;
    // With 6.2 reported and a true 4.0 obtained, major is 4, so identification must already have
    // refused. If RtlGetVersion returns a nonzero status, the reported 6 stands.
    const std::uint32_t major = replaced ? world.facts.trueMajorVersion : world.facts.majorVersion;
    Require(major >= 5);
    // From 5.0 on, an ARM64 machine never gets an x86 or x64 installer: 5.0 and
    // 5.1 there come from a compatibility mode.
    const std::uint16_t shown = world.faults.lacksGetNativeSystemInfo ? world.facts.processArchitecture
                                                                       : world.facts.nativeArchitecture;
    // Either sign of ARM64 forbids an installer. With machine 0xAA64 but IsWow64Process2 failing,
    // only the shown architecture counts, so 9 there still permits one.
    Require(!(arm64 || shown == 12) || noInstaller);
    return 0;
}
