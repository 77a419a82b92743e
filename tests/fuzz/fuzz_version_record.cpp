// The identity check over arbitrary version records: it must read nothing
// outside either record (the fuzzer's sanitizers see every byte), answer the
// same whichever record is the launcher's, and find a match only where the
// record matches itself.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "launcher/version_record.h"
#include "platform/sim/simulated_version_record.h"

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the input's units, so that a read past them is caught.
    std::vector<char16_t> units(size / 2);
    for (std::size_t index = 0; index < units.size(); ++index) {
        units[index] = static_cast<char16_t>(data[2 * index] | data[2 * index + 1] << 8);
    }
    const VersionRecord theirs{units.data(), static_cast<std::uint32_t>(units.size())};
    static const std::vector<char16_t> launcher(sim::LauncherVersionRecord().begin(),
                                                sim::LauncherVersionRecord().end());
    const VersionRecord ours{launcher.data(), static_cast<std::uint32_t>(launcher.size())};

    const bool same = SameLauncherIdentity(ours, theirs);
    Require(same == SameLauncherIdentity(theirs, ours));
    if (same) {
        Require(SameLauncherIdentity(theirs, theirs));
    }
    return 0;
}
