// The identity check over arbitrary version records: it must read nothing
// outside either record (the fuzzer's sanitizers see every byte), answer the
// same whichever record is the launcher's, and find a match only where the
// record matches itself. A record is also read as the self-start check
// reads another file's: through the simulation, its resource entry stating
// a size that may lie about the data, which then ends where the file's
// mapping ends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/version_record.h"
#include "platform/sim/simulated_version_record.h"
#include "platform/sim/simulated_world.h"

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

// The input's first four bytes as the size the entry states, the rest as
// the record, loaded as data from a file of its own.
void ReadAsAFilesRecord(const std::uint8_t* data, std::size_t size, const VersionRecord& ours)
{
    if (size < 4) return;
    const std::uint32_t stated = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    std::u16string units((size - 4) / 2, u'\0');
    for (std::size_t index = 0; index < units.size(); ++index) {
        units[index] = static_cast<char16_t>(data[4 + 2 * index] | data[5 + 2 * index] << 8);
    }
    sim::World world;
    world.facts.files[0].path = u"C:\\drivers\\dpinst64.exe";
    world.facts.files[0].versionRecord = &units;
    world.facts.files[0].resourceBytes = stated;
    sim::Install(&world);
    const os::HMODULE module = os::LoadLibraryExW(u"C:\\drivers\\dpinst64.exe", nullptr, os::LOAD_AS_DATA_FILE);
    VersionRecord theirs;
    if (FindVersionRecord(module, theirs)) {
        // Read whole: the size stated is no more than what is mapped.
        Require(theirs.count <= units.size());
        const bool same = SameLauncherIdentity(ours, theirs);
        Require(same == SameLauncherIdentity(theirs, ours));
    } else {
        Require(stated > units.size() * 2 || units.empty());
    }
    os::FreeLibrary(module);
    sim::Install(nullptr);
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
    ReadAsAFilesRecord(data, size, ours);
    return 0;
}
